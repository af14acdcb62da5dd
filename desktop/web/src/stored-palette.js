// Reading the stored colour-theme tokens ("vz-palette"): JSON of {"light": {...}, "dark": {...}}.
// Anything malformed gives no tokens; keys without "--" and values that are not text are left out.
export function storedTokens(text, mode) {
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return [];
  }
  const set = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored[mode] : null;
  if (!set || typeof set !== 'object' || Array.isArray(set)) return [];
  return Object.entries(set).filter(([key, value]) => key.startsWith('--') && typeof value === 'string');
}

// The mode an appearance resolves to: "system" follows the system scheme, anything unknown is light.
export function resolveMode(appearance, systemDark) {
  if (appearance === 'system') return systemDark ? 'dark' : 'light';
  return appearance === 'dark' ? 'dark' : 'light';
}
