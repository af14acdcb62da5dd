// Appearance and colour themes on the page: inline tokens, data-theme and what is stored.
// The system colour scheme is a stand-in query, so a test can switch it.
import '../../../desktop/web/src/style.css';
import { BUILTIN_PALETTES, deriveTokens } from '../../../desktop/web/src/palette.js';

const root = document.documentElement;
const scheme = { matches: false, listeners: [] };
window.matchMedia = (query) => ({
  media: query,
  get matches() {
    return query === '(prefers-color-scheme: dark)' ? scheme.matches : false;
  },
  addEventListener: (type, fn) => type === 'change' && scheme.listeners.push(fn),
  removeEventListener: () => {},
});
const switchScheme = (dark) => {
  scheme.matches = dark;
  for (const fn of scheme.listeners) fn({ matches: dark });
};

// Counts token writes on the root and every storage write.
const spies = { tokens: 0, storage: 0 };
const setProperty = root.style.setProperty.bind(root.style);
const removeProperty = root.style.removeProperty.bind(root.style);
root.style.setProperty = (...args) => { spies.tokens++; return setProperty(...args); };
root.style.removeProperty = (...args) => { spies.tokens++; return removeProperty(...args); };
for (const name of ['setItem', 'removeItem']) {
  const original = Storage.prototype[name];
  Storage.prototype[name] = function (...args) { spies.storage++; return original.apply(this, args); };
}

localStorage.clear();
const { applyPalette, applyTheme, previewPalette } = await import('../../../desktop/web/src/theme.js');

const inlineTokens = () => {
  const out = {};
  for (let i = 0; i < root.style.length; i++) {
    const name = root.style.item(i);
    if (name.startsWith('--')) out[name] = root.style.getPropertyValue(name).trim();
  }
  return out;
};
const lagoon = BUILTIN_PALETTES.find((p) => p.id === 'lagoon');
const own = [{ id: 'own-1', name: 'Mine', accent: '#aa3377', from: '#223344', to: '#ddeeff' }];

test('a derived theme sets its tokens for the mode and stores both modes', () => {
  applyTheme('light');
  applyPalette('lagoon', own);
  const tokens = deriveTokens(lagoon);
  assert.deepEqual(inlineTokens(), tokens.light);
  assert.equal(localStorage.getItem('vz-palette'), JSON.stringify(tokens));
  assert.equal(localStorage.getItem('vz-theme'), 'light');
  assert.equal(root.getAttribute('data-theme'), 'light');
});

test('the same theme twice writes no token and nothing to storage', () => {
  spies.tokens = 0;
  spies.storage = 0;
  applyTheme('light');
  applyPalette('lagoon', own);
  applyPalette('lagoon', own);
  assert.deepEqual(spies, { tokens: 0, storage: 0 });
});

test('under "system" a switch of the system scheme applies the other mode\'s tokens', () => {
  applyTheme('system');
  assert.equal(root.getAttribute('data-theme'), 'light');
  switchScheme(true);
  assert.equal(root.getAttribute('data-theme'), 'dark');
  assert.deepEqual(inlineTokens(), deriveTokens(lagoon).dark);
  switchScheme(false);
  assert.deepEqual(inlineTokens(), deriveTokens(lagoon).light);
  applyTheme('light');
  switchScheme(true);
  assert.equal(root.getAttribute('data-theme'), 'light', 'only under "system"');
  switchScheme(false);
});

test('a preview changes the page and leaves storage alone; ending it restores the chosen theme', () => {
  const stored = localStorage.getItem('vz-palette');
  spies.storage = 0;
  previewPalette(own[0]);
  assert.deepEqual(inlineTokens(), deriveTokens(own[0]).light);
  previewPalette({ ...own[0], accent: '#00ff00' });
  assert.equal(inlineTokens()['--accent'], deriveTokens({ ...own[0], accent: '#00ff00' }).light['--accent']);
  assert.equal(spies.storage, 0);
  previewPalette(null);
  assert.deepEqual(inlineTokens(), deriveTokens(lagoon).light);
  assert.equal(localStorage.getItem('vz-palette'), stored);
});

test('an own theme by id, and an unknown id as the default theme', () => {
  applyPalette('own-1', own);
  assert.deepEqual(inlineTokens(), deriveTokens(own[0]).light);
  applyPalette('gone', own);
  assert.deepEqual(inlineTokens(), {});
});

test('choosing strawberry removes every inline token and "vz-palette"; the stylesheet\'s values show', () => {
  applyPalette('midnight', []);
  assert.ok(Object.keys(inlineTokens()).length > 10);
  applyPalette('strawberry', []);
  assert.deepEqual(inlineTokens(), {});
  assert.equal(localStorage.getItem('vz-palette'), null);
  assert.equal(getComputedStyle(root).getPropertyValue('--sheet').trim(), '#fff7f3');
  applyTheme('dark');
  assert.equal(getComputedStyle(root).getPropertyValue('--sheet').trim(), '#2a201f');
  applyTheme('light');
});

test('an own theme with a malformed colour shows the default tokens', () => {
  applyPalette('bad', [{ id: 'bad', name: 'Bad', accent: 'red', from: '#223344', to: '#ddeeff' }]);
  assert.deepEqual(inlineTokens(), {});
});

test('a palette board: the seven built-in themes in both modes', async () => {
  for (const mode of ['light', 'dark']) {
    applyTheme(mode);
    const board = document.createElement('div');
    board.className = 'palette-board';
    for (const palette of BUILTIN_PALETTES) {
      applyPalette(palette.id, []);
      const cell = document.createElement('div');
      const tokens = inlineTokens();
      const style = getComputedStyle(root);
      for (const name of ['--bar', '--sheet', '--field', '--ink', '--muted', '--accent', '--accent-fill', '--chrome']) {
        cell.style.setProperty(name, tokens[name] ?? style.getPropertyValue(name));
      }
      cell.style.setProperty('background', 'var(--bar), var(--sheet)');
      cell.style.setProperty('color', 'var(--ink)');
      cell.style.setProperty('padding', '8px');
      cell.style.setProperty('margin', '4px');
      cell.append(`${palette.id} `, Object.assign(document.createElement('b'), { textContent: 'accent' }));
      cell.lastChild.style.setProperty('color', 'var(--accent)');
      board.append(cell);
    }
    document.body.append(board);
    applyPalette('strawberry', []);
    await snapshot(`palettes-en-${mode}`);
    board.remove();
  }
  applyTheme('light');
});
