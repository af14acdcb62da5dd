import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { createMessages, LANGUAGES } from '../../../desktop/web/src/messages.js';
import { cellFraction, createFillRun, fillMinutes, fillShortWords, shortBy } from '../../../desktop/web/src/onboard/fill-run.js';

const locales = new URL('../../../desktop/web/locales/', import.meta.url);
const catalogue = (lang) => fs.readdirSync(new URL(`${lang}/`, locales)).filter((f) => f.endsWith('.ftl'))
  .map((f) => ({ path: `${lang}/${f}`, text: fs.readFileSync(new URL(`${lang}/${f}`, locales), 'utf8') }));
const seeded = (seed) => () => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed / 2 ** 31;
};
const counts = (entries) => Object.fromEntries(Object.entries(entries).map(([cell, [want, have, got]]) => [cell, { want, have, got }]));

describe('a fill run', () => {
  test('shortfall, fractions and the intro minutes', () => {
    const c = counts({ front: [8, 2, 1], left: [4, 4, 0], right: [4, 1, 0], up: [4, 0, 0], down: [0, 0, 0], hands: [4, 3, 0] });
    assert.deepEqual(['front', 'left', 'right', 'up', 'down', 'hands'].map((cell) => shortBy(c, cell)), [5, 0, 3, 4, 0, 1]);
    assert.equal(cellFraction(c, 'front'), 3 / 8);
    assert.equal(cellFraction(c, 'front', 10), 1);
    assert.equal(cellFraction(c, 'down'), 1, 'nothing wanted counts as full');
    // front: ceil(5 / 4) = 2 runs; the rest 8: 2 runs; 4 × 20 s = 80 s → 1 minute.
    assert.equal(fillMinutes(c), 1);
    assert.equal(fillMinutes(counts({ front: [40, 0, 0], left: [20, 0, 0] })), 5, '10 + 5 shots of 20 s');
    assert.equal(fillMinutes(null), 2, 'unknown counts');
    assert.equal(fillMinutes(counts({ front: [1, 1, 0] })), 1, 'at least one minute');
  });

  test('the cell lacking most for its want decides; ties go to the first; turns weighted by what they lack', () => {
    const run = createFillRun({ random: seeded(3) });
    assert.deepEqual(run.next(counts({ front: [8, 0, 0], left: [4, 0, 0] })), { shot: 'fill_front' }, 'a tie: front first');
    const next = run.next(counts({ front: [8, 4, 0], left: [4, 0, 0], up: [4, 2, 0] }));
    assert.equal(next.shot, 'fill_turns');
    assert.equal(next.turns.length, 4);
    assert.ok(next.turns.every((turn) => ['left', 'up'].includes(turn)), 'only the short turns');
  });

  test('a cell that gains nothing in two kept shots is given up and named at the finish, in every language', () => {
    const run = createFillRun({ random: seeded(1) });
    let now = counts({ front: [8, 7, 0], left: [4, 0, 0] });
    const gainless = (cells) => {
      const before = now;
      run.kept(cells, before, now, ['left']);
    };
    assert.equal(run.next(now).shot, 'fill_turns');
    gainless(['left']);
    assert.deepEqual(run.givenUp(), []);
    gainless(['left']);
    assert.deepEqual(run.givenUp(), ['left']);
    assert.deepEqual(run.next(now), { shot: 'fill_front' }, 'the given-up cell is no longer chosen');
    now = counts({ front: [8, 7, 1], left: [4, 0, 0] });
    run.kept(['front'], counts({ front: [8, 7, 0], left: [4, 0, 0] }), now);
    assert.deepEqual(run.next(now), { finish: ['left'] });
    const en = createMessages('en', { en: catalogue('en') });
    assert.equal(fillShortWords(['left'], en.t, en.list),
      "That's all for now. It still needs you turned to your left here, so record again any time to finish.");
    assert.equal(fillShortWords(['left', 'up', 'down'], en.t, en.list).includes('turned to your left, looking up and looking down'), true);
    for (const lang of LANGUAGES) {
      const faults = [];
      const m = createMessages(lang, { en: catalogue('en'), [lang]: catalogue(lang) }, (line) => faults.push(line));
      const words = fillShortWords(['left', 'up'], m.t, m.list);
      assert.ok(words.includes(m.t('clips-cell-left')) && words.includes(m.t('clips-cell-up')), lang);
      assert.deepEqual(faults, [], lang);
    }
  });

  test('a gain resets the strikes; a dropped shot strikes its missed cells', () => {
    const run = createFillRun();
    const before = counts({ up: [4, 0, 0] });
    run.kept(['up'], before, before);
    run.kept(['up'], before, counts({ up: [4, 0, 1] }));
    run.kept(['up'], before, before);
    assert.deepEqual(run.givenUp(), [], 'a gain in between');
    run.dropped(['up']);
    assert.deepEqual(run.givenUp(), ['up']);
  });

  test('sixteen fill shots end the run even with cells still short', () => {
    const run = createFillRun();
    const c = counts({ front: [80, 0, 0] });
    for (let i = 0; i < 16; i++) {
      assert.equal(run.next(c).shot, 'fill_front', `shot ${i + 1}`);
      run.kept(['front'], counts({ front: [80, 0, i] }), counts({ front: [80, 0, i + 1] }));
    }
    assert.deepEqual(run.next(c), { finish: ['front'] });
  });

  test('without counts: front, turns, front, turns, then the end', () => {
    const run = createFillRun({ random: seeded(7) });
    const shots = [];
    for (;;) {
      const next = run.next(null);
      if (next.finish) break;
      shots.push(next.shot);
      run.kept([], null, null, next.turns);
    }
    assert.deepEqual(shots, ['fill_front', 'fill_turns', 'fill_front', 'fill_turns']);
  });
});
