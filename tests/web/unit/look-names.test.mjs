// The looks' names as their tabs show them: short, and still telling the looks apart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TAB_NAME_ROOM, tabNames } from '../../../desktop/web/src/hub/look-names.js';

const wedding = 'Wonderful weekend wedding';
const cases = [
  ['short names stay whole', ['Default', 'Morning', 'Evening'], ['Default', 'Morning', 'Evening']],
  ['a long name alone keeps its beginning', ['Evening look for calls with the team'], ['Evening look for call…']],
  ['names that part at the end keep the end', [`${wedding} 1`, `${wedding} 2`],
    ['Wonderful…wedding 1', 'Wonderful…wedding 2']],
  ['names that part in the middle keep the words where they part', [`${wedding} in Paris with Jo`, `${wedding} in Rome with Jo`],
    ['Wonderful…in Paris wi…', 'Wonderful…in Rome wit…']],
  ['names that part early enough keep their beginning', ['Evening look for calls, blue', 'Evening glow for calls, pink'],
    ['Evening look for call…', 'Evening glow for call…']],
  ['wide characters count twice', ['春のメイクアップとても長い名前その一', '春のメイクアップとても長い名前その二'],
    ['春のメイク…名前その一', '春のメイク…名前その二']],
];

test('tab names: cut to the room, apart where the names part', () => {
  for (const [what, names, shown] of cases) {
    const got = tabNames(names);
    assert.deepEqual(got, shown, what);
    for (const name of got) {
      const width = [...name].reduce((sum, ch) => sum + (ch.codePointAt(0) >= 0x2e80 ? 2 : 1), 0);
      assert.ok(width <= TAB_NAME_ROOM, `${name} fits`);
    }
  }
});
