import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { ICONS, ICON_NAMES, SLASHED_ICONS, isIconMarkup } from '../../../desktop/web/src/icons.js';
import { placeHoverLabel, placeMenu, placePopover } from '../../../desktop/web/src/placement.js';

const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
const view = { width: 1280, height: 880 };

describe('menu placement', () => {
  const menu = { width: 200, height: 150 };
  const cases = [
    ['room everywhere', { x: 100, y: 100 }, null, { left: 100, top: 100 }],
    ['near the bottom-right corner stays 8 px inside', { x: 1270, y: 870 }, null, { left: 1072, top: 722 }],
    ['flips above its anchor', { x: 1270, y: 850 }, box(1200, 820, 60, 30), { left: 1072, top: 664 }],
    ['keeps below when the anchor leaves no room above', { x: 10, y: 800 }, box(0, 100, 60, 30), { left: 10, top: 722 }],
    ['an anchor changes nothing when it fits below', { x: 10, y: 300 }, box(0, 270, 60, 30), { left: 10, top: 300 }],
  ];
  for (const [name, point, anchor, want] of cases) {
    test(name, () => assert.deepEqual(placeMenu(point, menu, view, anchor), want));
  }
});

describe('popover placement', () => {
  const popover = { width: 260, height: 300 };
  const cases = [
    ['below, right edges lined up', box(900, 40, 32, 32), { up: false, left: false, top: 78, right: 348 }],
    ['up when it does not fit below and there is more room above', box(900, 700, 32, 32),
      { up: true, left: false, top: 394, right: 348 }],
    ['left edges lined up near the window\'s left edge', box(20, 40, 32, 32), { up: false, left: true, top: 78, x: 20 }],
    ['up and left together', box(20, 700, 32, 32), { up: true, left: true, top: 394, x: 20 }],
    ['right edge at least 8 px from the window\'s', box(1260, 40, 32, 32), { up: false, left: false, top: 78, right: 8 }],
  ];
  for (const [name, anchor, want] of cases) {
    test(name, () => assert.deepEqual(placePopover(anchor, popover, view), want));
  }
  test('too tall for below with less room above: below, pushed up to stay 8 px inside', () => {
    assert.deepEqual(placePopover(box(900, 300, 32, 32), { width: 260, height: 600 }, view),
      { up: false, left: false, top: 272, right: 348 });
  });
  test('a popover taller than the window stays 8 px from its top', () => {
    assert.equal(placePopover(box(900, 700, 32, 32), { width: 260, height: 900 }, view).top, 8);
  });
});

describe('hover label placement', () => {
  const label = { width: 80, height: 20 };
  const cases = [
    ['centred under an element left of the middle', box(100, 10, 32, 32), { left: 76, top: 48 }],
    ['right-aligned under an element right of the middle', box(1000, 10, 32, 32), { left: 952, top: 48 }],
    ['kept 8 px from the left edge', box(0, 10, 20, 20), { left: 8, top: 36 }],
    ['kept 8 px from the right edge', box(1270, 10, 20, 20), { left: 1192, top: 36 }],
  ];
  for (const [name, element, want] of cases) {
    test(name, () => assert.deepEqual(placeHoverLabel(element, label, view), want));
  }
});

describe('icons', () => {
  test('the 27 icons by name', () => {
    assert.deepEqual([...ICON_NAMES].sort(), [
      'back', 'camera', 'check', 'clips', 'close', 'collapse', 'copy', 'down', 'dropper', 'edit', 'expand', 'eye',
      'headphones', 'help', 'mic', 'pause', 'picture', 'play', 'plus', 'reset', 'right', 'search', 'settings',
      'trash', 'up', 'upload', 'voice',
    ]);
  });

  test('16 × 16 line drawings with presentation attributes only; play is filled', () => {
    for (const name of ICON_NAMES) {
      for (const markup of [ICONS[name], SLASHED_ICONS[name]]) {
        assert.match(markup, /^<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/);
        assert.doesNotMatch(markup, /style|<script|\bon[a-z]+=|href/i, name);
      }
      assert.equal(ICONS[name].includes('fill="currentColor"'), name === 'play', name);
      assert.ok(SLASHED_ICONS[name].endsWith('<path class="slash" d="M2.5 2.5l11 11"/></svg>'), name);
    }
  });

  test('only the table\'s own markup counts as an icon', () => {
    assert.ok(isIconMarkup(ICONS.trash));
    assert.ok(isIconMarkup(SLASHED_ICONS.eye));
    for (const other of ['<b>hi</b>', ICONS.trash + ' ', ICONS.trash.replace('16', '17'), '', null, undefined, {}]) {
      assert.equal(isIconMarkup(other), false, String(other));
    }
  });
});
