import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  BUILTIN_PALETTES, contrast, deriveTokens, ensure, hex, mix, nextOwnName, parse, resolvePalette,
} from '../../../desktop/web/src/palette.js';

const W = '#ffffff';
const K = '#000000';

// The two gradient ends as the top bar shows them.
const barEnds = (bar) => bar.match(/#[0-9a-f]{6}/g);

// Each ensured token meets its ratio against the colours it is read on, or is the toward colour.
function checkContrast(tokens, mode, what = mode) {
  const c = (token) => parse(token);
  const meets = (name, value, others, ratio, toward) => {
    if (value === toward) return;
    for (const other of others) {
      const ratioNow = contrast(c(value), c(other));
      assert.ok(ratioNow >= ratio, `${what} ${name} ${value} on ${other}: ${ratioNow.toFixed(3)} < ${ratio}`);
    }
  };
  const [F2, T2] = barEnds(tokens['--bar']);
  const behind = [tokens['--sheet'], tokens['--field'], F2, T2];
  if (mode === 'light') {
    for (const end of [F2, T2]) meets('bar end', end, ['#1c1b1f'], 8, W);
    meets('--ink', tokens['--ink'], behind, 7, K);
    meets('--ink-2', tokens['--ink-2'], behind, 7, K);
    meets('--muted', tokens['--muted'], behind, 4.5, K);
    meets('--accent', tokens['--accent'], [tokens['--sheet']], 3, K);
    meets('--accent-fill', tokens['--accent-fill'], [tokens['--field']], 4.5, K);
    meets('--focus', tokens['--focus'], [...behind, tokens['--chrome']], 3, K);
  } else {
    for (const end of [F2, T2]) meets('bar end', end, ['#f4f3f6'], 8, '#1c1b1f');
    meets('--ink', tokens['--ink'], behind, 7, W);
    meets('--ink-2', tokens['--ink-2'], behind, 7, W);
    meets('--muted', tokens['--muted'], behind, 4.5, W);
    meets('--accent', tokens['--accent'], [tokens['--sheet'], tokens['--field'], tokens['--on-accent']], 4.5, W);
    assert.equal(tokens['--accent-fill'], tokens['--accent']);
    meets('--focus', tokens['--focus'], [...behind, tokens['--chrome']], 3, W);
  }
}

// A small seeded generator, so a failing random theme can be found again.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let x = Math.imul(s ^ (s >>> 15), 1 | s);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

describe('derived tokens', () => {
  test('contrast holds for every built-in theme but the default, in both modes', () => {
    for (const palette of BUILTIN_PALETTES.slice(1)) {
      const tokens = deriveTokens(palette);
      assert.ok(tokens, palette.id);
      checkContrast(tokens.light, 'light');
      checkContrast(tokens.dark, 'dark');
    }
  });

  test('contrast holds for seeded random themes, including near-black and near-white ones', () => {
    const random = seeded(20261218);
    const colour = () => hex([random() * 255, random() * 255, random() * 255]);
    const extremes = ['#000000', '#ffffff', '#010101', '#fefefe', '#1c1b1f', '#f4f3f6', '#808080'];
    for (let i = 0; i < 300; i++) {
      const pick = () => (random() < 0.15 ? extremes[Math.floor(random() * extremes.length)] : colour());
      const palette = { id: `p${i}`, name: `P${i}`, accent: pick(), from: pick(), to: pick() };
      const tokens = deriveTokens(palette);
      checkContrast(tokens.light, 'light', `light ${JSON.stringify(palette)}`);
      checkContrast(tokens.dark, 'dark', `dark ${JSON.stringify(palette)}`);
    }
  });

  test('an accent that already contrasts is kept exactly', () => {
    let kept = 0;
    for (const palette of BUILTIN_PALETTES.slice(1)) {
      const tokens = deriveTokens(palette);
      if (contrast(parse(palette.accent), parse(tokens.light['--sheet'])) >= 3) {
        assert.equal(tokens.light['--accent'], palette.accent, palette.id);
        kept++;
      }
    }
    assert.ok(kept >= 3, `only ${kept} built-in accents pass on their light sheet`);
    const dark = deriveTokens({ id: 'x', accent: '#ffd0e0', from: '#202020', to: '#303030' }).dark;
    assert.equal(dark['--accent'], '#ffd0e0');
  });

  test('the default theme and malformed colours give no tokens', () => {
    const good = { id: 'mine', name: 'Mine', accent: '#123456', from: '#abcdef', to: '#fedcba' };
    assert.ok(deriveTokens(good));
    assert.ok(deriveTokens({ ...good, accent: '#ABCDEF' }), 'upper-case hex digits are colours too');
    assert.equal(deriveTokens(BUILTIN_PALETTES[0]), null);
    assert.equal(deriveTokens({ ...good, id: 'strawberry' }), null);
    for (const bad of ['#12345', '#1234567', 'red', '#ggg000', '123456', '', null, undefined, 0x123456]) {
      for (const key of ['accent', 'from', 'to']) {
        assert.equal(deriveTokens({ ...good, [key]: bad }), null, `${key} = ${String(bad)}`);
      }
    }
    assert.equal(deriveTokens(null), null);
  });

  test('both modes carry exactly the colour tokens a derived theme overrides', () => {
    const tokens = deriveTokens(BUILTIN_PALETTES[4]);
    const common = ['--chrome', '--sheet', '--field', '--ink', '--ink-2', '--muted', '--faint', '--line', '--hover',
      '--active', '--accent', '--accent-fill', '--focus', '--on-accent', '--glass', '--edge', '--bar'];
    assert.deepEqual(Object.keys(tokens.light), common);
    assert.deepEqual(Object.keys(tokens.dark).sort(), [...common, '--toast'].sort());
    assert.match(tokens.light['--glass'], /^\d{1,3} \d{1,3} \d{1,3}$/);
    assert.match(tokens.dark['--line'], /^rgb\(\d{1,3} \d{1,3} \d{1,3} \/ 10%\)$/);
    assert.match(tokens.dark['--hover'], / \/ 5%\)$/);
    assert.match(tokens.dark['--active'], / \/ 9%\)$/);
    assert.match(tokens.light['--bar'], /^linear-gradient\(100deg, #[0-9a-f]{6}, #[0-9a-f]{6}\)$/);
  });
});

describe('ensure', () => {
  test('tries exactly 50 candidates, w = 1 − 0.02k, then gives the toward colour', () => {
    let tried = 0;
    const others = [[255, 255, 255]];
    others.every = function (fn) {
      tried++;
      return Array.prototype.every.call(this, fn);
    };
    assert.deepEqual(ensure([255, 255, 255], others, 22, [0, 0, 0]), [0, 0, 0]);
    assert.equal(tried, 50);
  });

  test('the last candidate is w = 0.02 exactly as computed from k', () => {
    const white = [255, 255, 255];
    const last = mix(white, [0, 0, 0], 1 - 0.02 * 49);
    const before = mix(white, [0, 0, 0], 1 - 0.02 * 48);
    const ratio = (contrast(last, white) + contrast(before, white)) / 2;
    assert.ok(contrast(before, white) < ratio && contrast(last, white) >= ratio);
    assert.deepEqual(ensure(white, [white], ratio, [0, 0, 0]), last);
  });

  test('a colour that already passes comes back unchanged', () => {
    const c = [10.4, 20, 30];
    assert.deepEqual(ensure(c, [[255, 255, 255]], 4.5, [0, 0, 0]), c);
  });
});

describe('colour themes', () => {
  test('ids resolve to a built-in, then an own theme, then the first built-in', () => {
    const own = [{ id: 'o1', name: 'Mine', accent: '#111111', from: '#222222', to: '#333333' }];
    assert.equal(resolvePalette('lagoon', own).id, 'lagoon');
    assert.equal(resolvePalette('o1', own), own[0]);
    assert.equal(resolvePalette('gone', own).id, 'strawberry');
    assert.equal(resolvePalette('o1', null).id, 'strawberry');
    assert.deepEqual(BUILTIN_PALETTES.map((p) => p.id),
      ['strawberry', 'sunset', 'butter', 'matcha', 'lagoon', 'lavender', 'midnight']);
  });

  test('the next own name is the first palette-mine text no own theme bears', () => {
    const t = (id, { n }) => (n === 1 ? 'My theme' : `My theme ${n}`);
    assert.equal(nextOwnName([], t), 'My theme');
    assert.equal(nextOwnName([{ name: 'My theme' }, { name: 'My theme 3' }], t), 'My theme 2');
    assert.equal(nextOwnName([{ name: 'My theme' }, { name: 'My theme 2' }], t), 'My theme 3');
  });
});
