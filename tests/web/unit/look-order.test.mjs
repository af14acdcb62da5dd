// The looks bar's arithmetic: new look names and where a dragged tab lands.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clampedLeft, dropIndex, newLookName, settleOffset, shifts } from '../../../desktop/web/src/hub/look-order.js';

const t = (id, args) => (id === 'engine-look-n' ? `Look ${args.n}` : id);
const looks = (...names) => names.map((name, i) => ({ id: `l${i}`, name }));

test('a new look takes the first free "Look n" from the count of looks + 1', () => {
  const cases = [
    [[], 'Look 1'],
    [looks('Default'), 'Look 2'],
    [looks('Look 3', 'Look 4'), 'Look 5'],
    [looks('Default', 'Look 3', 'Look 5'), 'Look 4'],
    [looks('Default', 'look 2'), 'Look 3'], // only the exact name counts
    [looks('Default', ' Look 3'), 'Look 3'],
  ];
  for (const [list, want] of cases) assert.equal(newLookName(list, t), want, JSON.stringify(list));
});

// Default at 0..80, then three 100 px tabs 30 px apart.
const boxes = [
  { left: 0, right: 80 },
  { left: 110, right: 210 },
  { left: 240, right: 340 },
  { left: 370, right: 470 },
];

test('the dragged tab stays between the first movable slot and the last tab\'s right edge', () => {
  assert.equal(clampedLeft(boxes, 3, 1, -1000), 110, 'never over Default');
  assert.equal(clampedLeft(boxes, 1, 1, 1000), 370, 'never past the last tab');
  assert.equal(clampedLeft(boxes, 2, 1, -20), 220);
});

test('the target index follows the dragged edge past the other tabs\' centres', () => {
  const cases = [
    // from, left edge, want
    [3, 110, 1], // as far left as it goes: the first movable slot
    [3, 300, 3], // not yet past tab 2's centre (290)
    [3, 280, 2],
    [1, 110, 1], // back where it was
    [1, 200, 2], // right edge 300 passes tab 2's centre (290)
    [1, 180, 1],
    [1, 370, 3],
    [2, 235, 2],
  ];
  for (const [from, left, want] of cases) assert.equal(dropIndex(boxes, from, 1, left), want, `${from} at ${left}`);
});

test('the tabs passed step one slot aside, and the dragged one settles into its slot', () => {
  assert.deepEqual(shifts(boxes, 3, 1, 30), [0, 130, 130, 0]);
  assert.deepEqual(shifts(boxes, 1, 3, 30), [0, 0, -130, -130]);
  assert.deepEqual(shifts(boxes, 2, 2, 30), [0, 0, 0, 0]);
  assert.equal(settleOffset(boxes, 3, 1), -260);
  assert.equal(settleOffset(boxes, 1, 3), 260);
  assert.equal(settleOffset(boxes, 2, 2), 0);
});
