// Appearance and colour theme on the page: the root's `data-theme`, its inline colour tokens, and
// what the pre-paint script finds in storage next time ("vz-theme", "vz-palette").
import { BUILTIN_PALETTES, deriveTokens, nextOwnName, resolvePalette } from './palette.js';
import { PALETTE_KEY, THEME_KEY, readStorage, removeStorage, writeStorage } from './storage.js';
import { resolveMode } from './stored-palette.js';

export { BUILTIN_PALETTES, nextOwnName, resolvePalette };

const root = () => document.documentElement;
let systemQuery = null;
let appearance; // the value last applied; undefined before the first
let current = null; // the chosen colour theme
let preview = null; // the colour theme being edited, shown but never stored
let lastSet = null; // token name → value as this module last set it on the root
let lastStored; // the "vz-palette" text as last written (undefined: not read yet)

function systemDark() {
  if (!systemQuery) {
    try {
      systemQuery = matchMedia('(prefers-color-scheme: dark)');
      systemQuery.addEventListener('change', () => {
        if (appearance === 'system') showMode();
      });
    } catch {
      return false;
    }
  }
  return systemQuery.matches;
}

// The tokens on the root when this module first touches them: those of the pre-paint script.
function tokensOnRoot() {
  if (lastSet) return lastSet;
  lastSet = new Map();
  const style = root().style;
  for (let i = 0; i < style.length; i++) {
    const name = style.item(i);
    if (name.startsWith('--')) lastSet.set(name, style.getPropertyValue(name));
  }
  return lastSet;
}

function showMode() {
  const mode = resolveMode(appearance, systemDark());
  if (root().getAttribute('data-theme') === mode) return;
  root().setAttribute('data-theme', mode);
  applyTokens();
}

// The appearance ("light", "dark" or "system"); the same value again changes nothing.
export function applyTheme(value) {
  if (value === appearance) return;
  appearance = value;
  writeStorage(THEME_KEY, value);
  showMode();
}

// The chosen colour theme by id, among the built-ins and the user's own.
export function applyPalette(id, own) {
  current = resolvePalette(id, own);
  applyTokens();
}

// Shows a colour theme while it is edited, without storing it; none goes back to the chosen one.
export function previewPalette(palette) {
  preview = palette ?? null;
  applyTokens();
}

function applyTokens() {
  const tokens = deriveTokens(preview ?? current ?? BUILTIN_PALETTES[0]);
  const mode = root().getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  const wanted = tokens ? tokens[mode] : {};
  const set = tokensOnRoot();
  const style = root().style;
  for (const name of [...set.keys()]) {
    if (!(name in wanted)) {
      style.removeProperty(name);
      set.delete(name);
    }
  }
  for (const [name, value] of Object.entries(wanted)) {
    if (set.get(name) === value) continue;
    style.setProperty(name, value);
    set.set(name, value);
  }
  if (preview) return;
  const text = tokens ? JSON.stringify(tokens) : null;
  if (lastStored === undefined) lastStored = readStorage(PALETTE_KEY);
  if (text === lastStored) return;
  if (text === null) removeStorage(PALETTE_KEY);
  else writeStorage(PALETTE_KEY, text);
  lastStored = text;
}
