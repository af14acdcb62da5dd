// A stand-in for the shell's bridge object, injected before any page script: `window.__VZ__` has
// exactly the members of the real one (invoke, listen, frameUrl, __dispatch) and behaves alike.
// Tests script it through `window.__VZ_STUB__`:
//   answer(cmd, value | (args) => value, { delay })   a command's answer (a fresh copy each call)
//   fail(cmd, text, { delay })                         a command's error text
//   emitState(snapshot), emit(event, payload)          backend events, as the shell delivers them
//   calls                                              every { cmd, args } in order
// An unscripted command rejects with "Command {name} not found", as the shell does. Delays run on
// the page's setTimeout, so fake timers drive them.
(() => {
  const scripts = new Map();
  const calls = [];
  const listeners = new Map();
  let nextId = 1;

  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const later = (delay, fn) => (delay > 0 ? new Promise((r) => setTimeout(r, delay)).then(fn) : Promise.resolve().then(fn));

  const invoke = (name, args) => {
    const cmd = String(name);
    const sent = args === undefined ? {} : copy(args);
    calls.push({ cmd, args: sent });
    const script = scripts.get(cmd);
    if (!script) return Promise.reject(`Command ${cmd} not found`);
    return later(script.delay, () => {
      if (script.error !== undefined) return Promise.reject(script.error);
      const value = typeof script.value === 'function' ? script.value(sent) : script.value;
      return copy(value);
    });
  };

  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Map());
    const id = nextId++;
    listeners.get(event).set(id, fn);
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    };
  };

  const dispatch = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = payloadText === '' ? null : JSON.parse(payloadText);
    for (const fn of [...set.values()]) {
      try {
        fn(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const frameUrl = (path) =>
    'vzframe://localhost/' + String(path).replace(/^\/+/, '').split('/').map(encodeURIComponent).join('/');

  Object.defineProperty(window, '__VZ__', {
    value: Object.freeze({ invoke, listen, frameUrl, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });

  window.__VZ_STUB__ = {
    calls,
    answer(cmd, value, { delay = 0 } = {}) {
      scripts.set(cmd, { value, delay });
    },
    fail(cmd, text, { delay = 0 } = {}) {
      scripts.set(cmd, { error: text, delay });
    },
    forget(cmd) {
      scripts.delete(cmd);
    },
    emit(event, payload) {
      dispatch(event, payload === undefined || payload === null ? '' : JSON.stringify(payload));
    },
    emitState(snapshot) {
      this.emit('state', snapshot);
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
  };
})();
