// Local storage with every access guarded: a storage that throws counts as empty.
const store = () => globalThis.localStorage;

export function readStorage(key) {
  try {
    return store().getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    store().setItem(key, String(value));
  } catch {}
}

export function removeStorage(key) {
  try {
    store().removeItem(key);
  } catch {}
}

// The page's keys.
export const THEME_KEY = 'vz-theme';
export const PALETTE_KEY = 'vz-palette';
export const SIDE_TAB_KEY = 'vz-side-tab';
export const SAVING_OFF_SEEN_KEY = 'vz.savingOffSeen';
export const ANALYSIS_PROFILE_KEY = 'vesmor.analysisProfile';
