import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  amountFor, catalogueMessageIds, controlOf, labelId, SECTIONS, sectionOf, SLIDER_IDS,
} from '../../../desktop/web/src/sliders/catalogue.js';
import { hexToHsv, hsvToHex, isHexColour } from '../../../desktop/web/src/sliders/colour.js';
import { normalizeQuery, normalizeText, osaDistance, scoreText } from '../../../desktop/web/src/sliders/find-score.js';
import { PRESET_KEYS, PRESETS, presetPressed } from '../../../desktop/web/src/sliders/presets.js';
import { formatValue } from '../../../desktop/web/src/sliders/value-format.js';
import {
  chosenVoice, shownValues, VOICE_CONTROLS, VOICE_FIRST, VOICE_MORE, voiceValueCount,
} from '../../../desktop/web/src/sliders/voice-controls.js';

describe('slider catalogue', () => {
  test('78 controls in section order, each id once', () => {
    assert.equal(SLIDER_IDS.length, 78);
    assert.equal(new Set(SLIDER_IDS).size, 78);
    assert.deepEqual(SECTIONS.map((s) => s.key), ['light', 'skin', 'face', 'makeup']);
    assert.equal(sectionOf('skin.retouch.onetouch'), 'light');
    assert.equal(sectionOf('skin.retouch.contrast'), 'skin');
    assert.equal(controlOf('face.eyes.clarity').kind, 'amount');
    assert.equal(controlOf('face.eyes.tail').kind, 'bipolar');
  });

  test('labels, headings and the brows group key', () => {
    assert.equal(labelId('face.eyes.tilt'), 'sl-face-eyes-tilt');
    const face = SECTIONS.find((s) => s.key === 'face');
    assert.deepEqual(face.groups.filter((g) => g.controls.length === 0).map((g) => labelId(g.key)),
      ['sl-part-eyes', 'sl-part-brows', 'sl-part-nose', 'sl-part-mouth']);
    const makeup = SECTIONS.find((s) => s.key === 'makeup');
    assert.deepEqual(makeup.groups.map((g) => g.key), [
      'makeup.style.preset', 'makeup.lips.shade', 'makeup.lips.shine', 'makeup.blush.shade', 'makeup.contour.shade',
      'makeup.contour.highlight', 'makeup.liner.style', 'makeup.lashes.style', 'makeup.brows.shade',
      'makeup.lenses.shade']);
    const ids = catalogueMessageIds();
    for (const id of ['sl-light', 'sl-part-nose', 'sl-makeup-brows-shade', 'sl-shade-burgundy', 'sl-opt-doll', 'sl-shade-own']) {
      assert.ok(ids.includes(id), id);
    }
    assert.ok(!ids.includes('sl-makeup-brows-shape'), 'grouped controls have no label of their own');
  });

  test('the amount that goes with a shade or style', () => {
    const cases = [
      ['makeup.lips.shade', 'makeup.lips.amount'], ['makeup.liner.style', 'makeup.liner.amount'],
      ['makeup.lashes.shade', 'makeup.lashes.amount'], ['makeup.brows.shape', 'makeup.brows.darkness'],
      ['makeup.style.preset', 'makeup.style.amount'], ['makeup.lips.amount', null], ['makeup.lips.shine', null],
      ['light.warmth', null], ['nope', null],
    ];
    for (const [id, amount] of cases) assert.equal(amountFor(id), amount, id);
  });
});

describe('value display', () => {
  test('scaled, rounded, signed and suffixed', () => {
    const cases = [
      ['face.eyes.tilt', 50, '+3.4°'], ['face.brows.angle', -100, '−6.8°'], ['face.eyes.tilt', 0, '0°'],
      ['voice.boxiness', 40, '−2.0 dB'], ['voice.harshness', 100, '−4.5 dB'], ['voice.pitch', 100, '+6.0 st'],
      ['voice.pitch', -50, '−3.0 st'], ['voice.level', 10, '+0.9 dB'], ['voice.resonance', 1, '0.0 st'],
      ['skin.smooth.even', 40, '40%'], ['light.brightness', 14, '+14%'], ['light.brightness', -14, '−14%'],
      ['makeup.lips.amount', 0, '0%'], ['voice.noise', 30, '30%'],
    ];
    for (const [id, v, shown] of cases) assert.equal(formatValue(id, v, 'en'), shown, `${id} ${v}`);
    assert.ok(!formatValue('face.eyes.tilt', -50, 'en').includes('-'), 'no hyphen');
  });

  test('the number in the page language', () => {
    for (const lang of ['ja', 'ko', 'zh-TW']) {
      const number = new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(3.4);
      assert.equal(formatValue('face.eyes.tilt', 50, lang), `+${number}°`);
    }
    assert.equal(formatValue('voice.boxiness', 40, 'ja'), '−2.0 dB');
  });
});

describe('presets', () => {
  const statement = PRESETS.find((p) => p.id === 'statement-lip');

  test('ten presets over 29 keys, four with makeup chips', () => {
    assert.equal(PRESETS.length, 10);
    assert.equal(PRESET_KEYS.length, 29);
    assert.deepEqual(PRESETS.filter((p) => p.makeup).map((p) => p.id),
      ['soft-glam', 'statement-lip', 'winged-liner', 'evening-glam']);
  });

  test('a chip is pressed by its values alone', () => {
    assert.ok(presetPressed(statement, { ...statement.values }));
    assert.ok(presetPressed(statement, { ...statement.values, 'skin.smooth.pores': 50 }), 'keys outside the presets count not');
    assert.ok(!presetPressed(statement, { ...statement.values, 'makeup.blush.amount': 10 }));
    assert.ok(!presetPressed(statement, { ...statement.values, 'makeup.lips.amount': 81 }));
    assert.ok(presetPressed(statement, { ...statement.values, 'light.brightness': 0 }), 'a 0 counts as absent');
    assert.equal(PRESETS.filter((p) => presetPressed(p, {})).length, 0);
  });
});

describe('find scoring', () => {
  const score = (text, query) => scoreText(normalizeText(text).text, normalizeQuery(query));

  test('substring, word start, whole text and length', () => {
    assert.deepEqual(score('Brightness', 'bright'), { score: 100 + 20 - 0.5, start: 0, length: 6 });
    assert.equal(score('Brightness', 'brightness').score, 100 + 20 + 30 - 0.5);
    assert.equal(score('Skin lightness', 'ight').score, 100 - 0.7);
    assert.deepEqual(score('Lift shadows', 'shad'), { score: 120 - 0.6, start: 5, length: 4 });
    assert.equal(score('(eye) tilt', 'eye').start, 1, 'after punctuation is a word start');
    assert.equal(score('x'.repeat(400) + ' tilt', 'tilt').score, 120 - 10, 'the penalty stops at 200');
    assert.equal(score('  Eye   tilt ', 'EYE  TILT ').score, 120 + 30 - 0.4, 'white space collapsed, query trimmed');
  });

  test('fuzzy over runs of words', () => {
    const found = score('Brightness', 'brihgt');
    assert.ok(found, 'a transposition finds it');
    assert.equal(found.score, 50 * (1 - 2 / 7) - 0.5);
    assert.equal(score('Lift mouth corners', 'mouht corner').start, 5);
    assert.equal(score('Brightness', 'bx'), null, 'no fuzzy match under 3 characters');
    assert.equal(score('Brightness', 'xyz'), null);
    assert.equal(score('Tilt', 'tlit').score, 50 * 0.75 - 0.2);
    assert.equal(osaDistance('ca', 'abc'), 3, 'optimal string alignment, not full Damerau');
    assert.equal(osaDistance('bright', 'brihgt'), 1);
  });

  test('normalize keeps a map back into the text', () => {
    const { text, map } = normalizeText('A  b\tC');
    assert.equal(text, 'a b c');
    assert.deepEqual(map, [0, 1, 3, 4, 5, 6]);
  });
});

describe('voice controls', () => {
  test('seventeen controls; first six and the disclosure hold all', () => {
    assert.equal(VOICE_CONTROLS.length, 17);
    assert.deepEqual([...VOICE_FIRST, ...VOICE_MORE].sort(), VOICE_CONTROLS.map((c) => c.name).sort());
  });

  test('shown values: the look without voice keys, plus the chosen voice', () => {
    const snapshot = {
      values: { 'light.warmth': 10, 'voice.pitch': 99, 'hair.hairline.amount': 100 },
      voices: { chosen: 'b', list: [{ id: 'a', values: { 'voice.pitch': 5 } }, { id: 'b', values: { 'voice.air': -3, 'voice.target': 'x' } }] },
    };
    assert.deepEqual(shownValues(snapshot), { 'light.warmth': 10, 'hair.hairline.amount': 100, 'voice.air': -3 });
    assert.equal(voiceValueCount(snapshot), 1);
    assert.equal(chosenVoice({ ...snapshot, voices: { ...snapshot.voices, chosen: 'gone' } }).id, 'a');
    assert.equal(chosenVoice({ voices: { chosen: 'a', list: [] } }), null);
    assert.deepEqual(shownValues({}), {});
  });
});

describe('colours', () => {
  test('HSV and "#rrggbb"', () => {
    assert.equal(hsvToHex(0, 1, 1), '#ff0000');
    assert.equal(hsvToHex(120, 1, 1), '#00ff00');
    assert.equal(hsvToHex(240, 0.5, 1), '#8080ff');
    assert.equal(hsvToHex(-120, 1, 1), '#0000ff');
    for (const colour of ['#b3202e', '#1e1b1a', '#ffffff', '#000000', '#5c86b8']) {
      const { h, s, v } = hexToHsv(colour);
      assert.equal(hsvToHex(h, s, v), colour);
    }
    for (const bad of ['#fff', 'b3202e', '#b3202e ', '#gggggg', null, 7, '#b3202e00']) {
      assert.equal(isHexColour(bad), false, String(bad));
      assert.equal(hexToHsv(bad), null);
    }
    assert.ok(isHexColour('#B3202E'));
  });
});
