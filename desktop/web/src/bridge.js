// The page's way to the app over the shell's bridge object (`window.__VZ__`). No DOM here: the
// bridge object and the two shim loaders come in as arguments.
export const OUTSIDE_APP = 'the page runs in the Vesmor app';

// A rejection as the text a user may read: the message of an Error (or of anything carrying a
// text `message`), a text as it is, anything else as JSON; never "[object Object]".
function rejectionText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  if (error === undefined) return 'undefined';
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The text shown in a toast or under a form field, without a leading "Error: ".
export function errorText(error) {
  return rejectionText(error).replace(/^Error: /, '');
}

const defaultShims = {
  core: () => import('./shims/core.js'),
  event: () => import('./shims/event.js'),
};

// `call(name, args)` resolves with the command's answer or rejects with its error text;
// `subscribe(fn)` feeds fn every `state` snapshot and resolves with the function that stops it;
// `onEvent(name, fn)` calls fn (without arguments) on each such event; `fileSrc(path)` is the
// vzframe address of a file once the command shim is in. Outside the app every call rejects
// with OUTSIDE_APP and the event operations do nothing.
export function createBridge(vz, shims = defaultShims) {
  if (!vz) {
    const outside = Promise.reject(new Error(OUTSIDE_APP));
    outside.catch(() => {});
    return {
      inApp: false,
      ready: outside,
      call: () => outside,
      subscribe: () => outside,
      onEvent: () => {},
      fileSrc: () => '',
    };
  }
  let core = null;
  let coreLoading = null;
  let eventLoading = null;
  const coreShim = () =>
    (coreLoading ??= shims.core().then((module) => {
      core = module;
      return module;
    }));
  const eventShim = () => (eventLoading ??= shims.event());

  async function call(name, args) {
    const shim = await coreShim();
    try {
      return await shim.invoke(name, args);
    } catch (error) {
      throw rejectionText(error);
    }
  }

  async function listen(event, fn) {
    const shim = await eventShim();
    const stop = await shim.listen(event, (message) => fn(message.payload));
    return () => shim.unlisten(stop);
  }

  return {
    inApp: true,
    ready: Promise.resolve(),
    call,
    subscribe: (fn) => listen('state', fn),
    onEvent: (name, fn) => {
      listen(name, () => fn()).catch(() => {});
    },
    fileSrc: (path) => (core ? core.convertFileSrc(path, 'vzframe') : vz.frameUrl(path)),
  };
}
