// Runs inline before the first paint: the stored appearance and colour-theme tokens, every step
// guarded so that a storage failure leaves the system scheme and the stylesheet's tokens.
import { resolveMode, storedTokens } from './stored-palette.js';

const root = document.documentElement;
const read = (key) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
let systemDark = false;
try {
  systemDark = matchMedia('(prefers-color-scheme: dark)').matches;
} catch {}
const stored = read('vz-theme');
const mode = resolveMode(stored === 'light' || stored === 'dark' ? stored : 'system', systemDark);
try {
  root.setAttribute('data-theme', mode);
} catch {}
try {
  for (const [key, value] of storedTokens(read('vz-palette'), mode)) root.style.setProperty(key, value);
} catch {}
