// Makes WebGL unavailable to the page (every canvas answers null for a WebGL context).
(() => {
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    if (/webgl/i.test(String(kind))) return null;
    return getContext.call(this, kind, ...rest);
  };
})();
