// The page-wide bridge and store: the only way any screen reaches the app or the state.
import { createBridge } from './bridge.js';
import { createStore } from './store.js';
import { applyPalette, applyTheme } from './theme.js';

const bridge = createBridge(window.__VZ__);
const store = createStore();

export const inApp = bridge.inApp;
export const call = (name, args) => bridge.call(name, args);
export const subscribe = (fn) => bridge.subscribe(fn);
export const onEvent = (name, fn) => bridge.onEvent(name, fn);
export const fileSrc = (path) => bridge.fileSrc(path);

export const snapshot = () => store.get();
export const bind = (fn) => store.bind(fn);
export const redraw = () => store.redraw();

// A new whole snapshot: kept, its appearance and colour theme applied, every screen redrawn.
export function takeState(next) {
  store.set(next);
  applyTheme(next?.settings?.theme);
  applyPalette(next?.settings?.palette, next?.settings?.palettes);
  store.redraw();
  return next;
}

// Calls a command whose answer is the new snapshot (get_state, sign_in, new_look, set_compact,
// apply_sliders_batch) and takes that answer as the state.
export async function callForState(name, args) {
  return takeState(await call(name, args));
}
