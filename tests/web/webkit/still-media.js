// Keeps media elements from loading: under fake timers a guided run swaps its demonstration clips
// many times a real second, and the engine's media pipeline stalls the page now and then when it
// is torn down and rebuilt that fast. The address a clip would play is kept as data-src.
(() => {
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true,
    get() {
      return this.dataset.src ?? '';
    },
    set(value) {
      this.dataset.src = String(value);
    },
  });
  HTMLMediaElement.prototype.play = function () {
    return Promise.resolve();
  };
})();
