import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { makeParticles, stepParticles } from '../../../desktop/web/src/places/burst-particles.js';
import { fillCells, listedPlaces, wantedCells } from '../../../desktop/web/src/places/fill-cells.js';

const cells = (entries) => Object.fromEntries(Object.entries(entries).map(([cell, [have, want]]) => [cell, { have, want }]));
const full = { front: [8, 8], left: [4, 4], right: [4, 4], up: [4, 4], down: [4, 4], hands: [4, 4] };

// One known place "p1" with one place-wide entry and two lights, plus a bucket without a place.
const answer = {
  places: [
    {
      id: 'p1', thumb_url: 'https://cdn.example.com/p1.jpg', days: 3,
      cells: cells({ ...full, left: [1, 4] }), missing: ['left'],
      lights: [
        { light: 'even', days: 3, clips: 30, cells: cells(full), missing: [], days_short: ['up'] },
        { light: 'behind', days: 1, clips: 4, cells: cells({ ...full, down: [1, 4], right: [2, 4] }), missing: ['down'], days_short: [] },
      ],
    },
    { id: 'p2', days: 1, cells: cells({ ...full, hands: [0, 4] }), missing: [],
      lights: [{ light: 'even', days: 1, clips: 2, cells: cells({ ...full, front: [2, 8] }), missing: [], days_short: [] }] },
    { id: 'loose', unplaced: true, days: 1, cells: cells(full), missing: ['front'], lights: [] },
  ],
};

describe('fill cells', () => {
  const cases = [
    ['nothing recorded yet: every wanted cell', { ...answer, first: true, cells: ['up', 'front'] }, { id: 'p1', light: 'even', sure: true }, ['front', 'up']],
    ['an unknown place: all six', answer, { id: null, light: 'even', sure: true }, ['front', 'left', 'right', 'up', 'down', 'hands']],
    ['the bucket without a place counts as unknown', answer, { id: 'loose', light: null, sure: true }, ['front', 'left', 'right', 'up', 'down', 'hands']],
    ['no current place at all', answer, null, ['front', 'left', 'right', 'up', 'down', 'hands']],
    ['a known light: short of days counts', answer, { id: 'p1', light: 'even', sure: true }, ['up']],
    ['a known light: missing and below want', answer, { id: 'p1', light: 'behind', sure: true }, ['right', 'down']],
    ['a light never seen here: every cell the place wants', answer, { id: 'p1', light: 'dark_room', sure: true },
      ['front', 'left', 'right', 'up', 'down', 'hands']],
    ['no light known, one light: that light', answer, { id: 'p2', light: null, sure: true }, ['front']],
    ['no light known, two lights: the place itself', answer, { id: 'p1', light: null, sure: true }, ['left']],
    ['only the cells the service wants', { ...answer, cells: ['down', 'right'] }, { id: 'p1', light: 'behind', sure: true }, ['right', 'down']],
  ];
  for (const [name, places, current, expected] of cases) {
    test(name, () => assert.deepEqual(fillCells(places, current), expected));
  }

  test('a light the place never had wants nothing where the place wants nothing', () => {
    const place = { id: 'q', cells: cells({ ...full, hands: [0, 0] }), missing: [], lights: [{ light: 'even', cells: cells(full), missing: [], days_short: [] }] };
    assert.deepEqual(fillCells({ places: [place] }, { id: 'q', light: 'behind', sure: true }), ['front', 'left', 'right', 'up', 'down']);
  });

  test('the listed places leave the bucket out; unknown cell names are ignored', () => {
    assert.deepEqual(listedPlaces(answer).map((p) => p.id), ['p1', 'p2']);
    assert.deepEqual(listedPlaces(null), []);
    assert.deepEqual(wantedCells({ cells: ['nose', 'hands'] }), ['hands']);
    assert.deepEqual(wantedCells({ cells: [] }).length, 6);
  });
});

describe('the deletion burst', () => {
  const seeded = (seed) => () => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return seed / 2 ** 31;
  };
  const box = { cx: 200, cy: 100, left: 150, width: 100 };

  test('the particle table: counts, starts and lives', () => {
    const particles = makeParticles(box, ['#a', '#b', '#c', '#d'], seeded(7));
    const byKind = (kind) => particles.filter((p) => p.kind === kind);
    assert.deepEqual(['flash', 'ring', 'smoke', 'debris', 'spark'].map((k) => byKind(k).length), [1, 1, 24, 36, 40]);
    assert.deepEqual([byKind('flash')[0].life, byKind('flash')[0].size, byKind('ring')[0].life, byKind('ring')[0].size], [14, 140, 30, 220]);
    for (const p of byKind('smoke')) {
      assert.ok(Math.abs(p.x - 200) <= 30 && Math.abs(p.y - 100) <= 8 && p.life >= 60 && p.life <= 90);
      assert.ok(p.size >= 14 && p.size <= 26 && Math.hypot(p.vx, p.vy) <= 2.5 + 1e-9);
    }
    for (const p of byKind('debris')) {
      assert.ok(p.x >= 150 && p.x <= 250 && p.vy < 0, 'across the element, going up');
      assert.ok(p.life >= 50 && p.life <= 80 && Math.abs(p.spin) <= 0.3);
    }
    assert.deepEqual(byKind('debris').slice(0, 5).map((p) => p.colour), ['#a', '#b', '#c', '#d', '#a']);
    for (const p of byKind('spark')) assert.ok(p.life >= 20 && p.life <= 40 && p.x === 200);
  });

  test('debris falls under gravity and every particle dies within its life', () => {
    const particles = makeParticles(box, ['#a'], seeded(3));
    const debris = particles.find((p) => p.kind === 'debris');
    const vy0 = debris.vy;
    stepParticles(particles);
    assert.ok(Math.abs(debris.vy - (vy0 + 0.35)) < 1e-9);
    let frames = 1; // the step above
    do frames++;
    while (stepParticles(particles));
    assert.equal(frames, Math.max(...particles.map((p) => p.life)), 'the last frame is the longest life');
    assert.ok(particles.every((p) => p.age === p.life));
  });
});
