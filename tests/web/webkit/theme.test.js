// Appearance and colour themes on the page: inline tokens, data-theme and what is stored.
// The system colour scheme is a stand-in query, so a test can switch it.
import '../../../desktop/web/src/style.css';
import { BUILTIN_PALETTES, contrast, deriveTokens, parse } from '../../../desktop/web/src/palette.js';
import '../../../desktop/web/src/settings/settings.css';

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

// A computed colour ("rgb(…)" or "rgba(…)") laid over `below` (channels), as the screen shows it.
const shown = (css, below) => {
  const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number);
  return [r, g, b].map((v, i) => a * v + (1 - a) * below[i]);
};

test('focus rings contrast 3:1 with the page, the bars and the fields; check boxes are the theme\'s, in every theme and mode', () => {
  const probe = document.createElement('div');
  probe.style.cssText = 'position: fixed; width: 10px; height: 10px; outline: 2px solid var(--focus)';
  const row = document.createElement('label');
  row.className = 'set-row';
  const box = document.createElement('input');
  box.type = 'checkbox';
  row.append(box);
  document.body.append(probe, row);
  const failures = [];
  for (const mode of ['light', 'dark']) {
    applyTheme(mode);
    for (const palette of BUILTIN_PALETTES) {
      applyPalette(palette.id, []);
      const style = getComputedStyle(root);
      const token = (name) => {
        probe.style.backgroundColor = `var(${name})`;
        return shown(getComputedStyle(probe).backgroundColor, [0, 0, 0]);
      };
      const backs = { sheet: token('--sheet'), chrome: token('--chrome'), field: token('--field') };
      for (const [i, colour] of (style.getPropertyValue('--bar').match(/#[0-9a-f]{6}/gi) ?? []).entries()) {
        backs[`bar ${i}`] = parse(colour);
      }
      for (const [name, back] of Object.entries(backs)) {
        const ratio = contrast(shown(getComputedStyle(probe).outlineColor, back), back);
        if (ratio < 3) failures.push(`${palette.id} ${mode}: the ring on ${name} ${ratio.toFixed(2)}:1`);
      }
      // The unchecked box is the field's colour with a visible edge, not the engine's white square.
      box.checked = false;
      const boxStyle = getComputedStyle(box);
      const fill = shown(boxStyle.backgroundColor, backs.sheet);
      if (contrast(fill, backs.field) > 1.05) failures.push(`${palette.id} ${mode}: the box is filled ${boxStyle.backgroundColor}`);
      const edge = contrast(shown(boxStyle.borderTopColor, backs.field), backs.field);
      if (edge < 3) failures.push(`${palette.id} ${mode}: the box's edge ${edge.toFixed(2)}:1`);
      box.checked = true;
      if (contrast(shown(getComputedStyle(box).backgroundColor, backs.sheet), backs.field) < 3) {
        failures.push(`${palette.id} ${mode}: a checked box doesn't stand out`);
      }
    }
  }
  probe.remove();
  row.remove();
  applyPalette('strawberry', []);
  applyTheme('light');
  assert.deepEqual(failures, []);
});

test('a palette board: the seven built-in themes in both modes', async () => {
  const set = (el, props) => {
    for (const [name, value] of Object.entries(props)) el.style.setProperty(name, value);
    return el;
  };
  const swatches = ['--chrome', '--sheet', '--field', '--line', '--faint', '--muted', '--ink-2', '--ink', '--accent',
    '--accent-fill', '--on-accent', '--toast'];
  for (const mode of ['light', 'dark']) {
    applyTheme(mode);
    const board = set(document.createElement('div'), {
      position: 'fixed', inset: '0', overflow: 'auto', padding: '12px', background: 'var(--sheet)', 'z-index': '100',
    });
    for (const palette of BUILTIN_PALETTES) {
      applyPalette(palette.id, []);
      const style = getComputedStyle(root);
      const value = (name) => style.getPropertyValue(name).trim();
      const row = set(document.createElement('div'), {
        display: 'flex', 'align-items': 'center', gap: '6px', margin: '0 0 8px', padding: '8px', 'border-radius': '10px',
        background: `${value('--bar')}, ${value('--chrome')}`, color: value('--ink'), font: '13px var(--font)',
      });
      const name = set(document.createElement('b'), { width: '90px' });
      name.textContent = palette.id;
      row.append(name);
      for (const token of swatches) {
        const chip = set(document.createElement('span'), {
          display: 'inline-block', width: '68px', height: '34px', 'white-space': 'nowrap', 'border-radius': '6px', background: value(token),
          border: '1px solid rgb(128 128 128 / 40%)', color: value(token === '--accent-fill' ? '--on-accent' : '--ink'),
          font: '9px var(--mono)', 'text-align': 'center', 'line-height': '34px',
        });
        chip.textContent = token.slice(2);
        row.append(chip);
      }
      board.append(row);
    }
    applyPalette('strawberry', []);
    document.body.append(board);
    await snapshot(`palettes-en-${mode}`);
    board.remove();
  }
  applyTheme('light');
});
