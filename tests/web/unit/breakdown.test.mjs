import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import {
  LINGER_MS, createHistory, createShowRules, gaugeOf, heldSetOf, readingText, readingWords, sectionOfMetric, smoothPieces,
  smoothed, tweenOverlay,
} from '../../../desktop/web/src/breakdown/breakdown-model.js';
import { LANGUAGES, createMessages } from '../../../desktop/web/src/messages.js';

describe('the face-analysis rules', () => {
  test('sections of metrics; anything unknown is a face metric', () => {
    const cases = [['lighting_balance', 'light'], ['teeth_whiteness', 'skin'], ['facial_contrast', 'skin'],
      ['canthal_tilt', 'face'], ['fwhr', 'face'], ['something_new', 'face']];
    for (const [id, section] of cases) assert.equal(sectionOfMetric(id), section, id);
  });

  test('held sets keep non-zero amount and bipolar sliders only', () => {
    assert.deepEqual(heldSetOf({ sliders: { 'light.brightness': 12, 'skin.dark.circles': 0, 'no.such': 5 } }), { 'light.brightness': 12 });
    assert.equal(heldSetOf({ sliders: { 'skin.dark.circles': 0 } }), null);
    assert.equal(heldSetOf({}), null);
  });

  test('gauge fallbacks and smoothing', () => {
    const cases = [
      [{ status: 'in_range' }, { pos: 0.5, lo: 0.35, hi: 0.65 }],
      [{ status: 'near' }, { pos: 0.72, lo: 0.35, hi: 0.65 }],
      [{ status: 'off' }, { pos: 0.85, lo: 0.35, hi: 0.65 }],
      [{ status: 'off', gauge: { pos: 0.1, target_lo: 0.2, target_hi: 0.3 } }, { pos: 0.1, lo: 0.2, hi: 0.3 }],
    ];
    for (const [metric, gauge] of cases) assert.deepEqual(gaugeOf(metric), gauge);
    assert.equal(smoothed(undefined, 0.8), 0.8);
    assert.ok(Math.abs(smoothed(0.2, 0.8) - 0.47) < 1e-12);
  });

  test('undoing the first of two applied suggestions sharing a slider restores nothing for it; the second restores from before both', () => {
    const history = createHistory();
    let current = { 'light.brightness': 5, 'light.warmth': 1 };
    current = { ...current, ...history.apply('a', { 'light.brightness': 20, 'light.warmth': 10 }, current) };
    current = { ...current, ...history.apply('b', { 'light.brightness': 40 }, current) };
    assert.deepEqual(history.undo('a'), { 'light.warmth': 1 }, 'brightness is handed to b');
    assert.deepEqual(history.undo('b'), { 'light.brightness': 5 });
    assert.deepEqual(history.ids(), []);
  });

  test('look values drop entries that are back where they were or all at 0', () => {
    const history = createHistory();
    history.apply('back', { 'light.brightness': 20 }, { 'light.brightness': 5 });
    history.apply('zero', { 'light.warmth': 10 }, {});
    history.apply('kept', { 'light.saturation': 10 }, {});
    history.sync({ 'light.brightness': 5, 'light.warmth': 0, 'light.saturation': 10 });
    assert.deepEqual(history.ids(), ['kept']);
  });

  test('a metric back in range lingers 4 s, then leaves unless applied; frozen rows neither come nor go', () => {
    const history = createHistory();
    const rules = createShowRules(history);
    const off = (id) => ({ id, status: 'off', sliders: { 'light.brightness': 10 } });
    const ok = (id) => ({ id, status: 'in_range', sliders: { 'light.brightness': 10 } });
    const pick = (metrics, now, extra = {}) => rules.pick(metrics, { now, may: true, frozen: false, shown: new Set(), ...extra });
    assert.deepEqual(pick([off('m'), ok('n')], 0), ['m']);
    assert.deepEqual(pick([ok('m')], LINGER_MS), ['m'], 'still within 4 s');
    assert.deepEqual(pick([ok('m')], LINGER_MS + 1), [], 'gone after 4 s');
    assert.deepEqual(pick([off('m')], 5000), ['m']);
    history.apply('m', rules.heldOf('m'), {});
    assert.deepEqual(pick([ok('m')], 60000), ['m'], 'applied stays');
    assert.deepEqual(pick([ok('m'), off('x')], 61000, { frozen: true, shown: new Set(['m']) }), ['m'], 'no row added while frozen');
    assert.deepEqual(pick([ok('m'), ok('y')], 70000, { frozen: true, shown: new Set(['m', 'y']) }), ['m', 'y'], 'no row removed');
  });

  test('a bad pose adds no suggestion', () => {
    const rules = createShowRules(createHistory());
    const metric = { id: 'm', status: 'off', sliders: { 'light.brightness': 10 } };
    assert.deepEqual(rules.pick([metric], { now: 0, may: false, frozen: false, shown: new Set() }), []);
    assert.equal(rules.heldOf('m'), null);
  });

  test('overlay items tween when the frames match, else jump', () => {
    const before = [{ kind: 'measure', a: [0, 0], b: [1, 1] }];
    const after = [{ kind: 'measure', a: [1, 0], b: [1, 1] }];
    assert.deepEqual(tweenOverlay(before, after)[0].a, [0.45, 0]);
    assert.deepEqual(tweenOverlay([{ kind: 'tag', point: [0, 0], pos: [0, 0] }], after), after, 'another kind jumps');
    const trace = (n) => [{ kind: 'trace', pts: Array.from({ length: n }, (_, i) => [i, 0]) }];
    assert.deepEqual(tweenOverlay(trace(3), trace(4)), trace(4), 'another point count jumps');
  });

  test('smooth traces: control points one sixth of the neighbouring chord away; closed ones wrap', () => {
    const pts = [[0, 0], [6, 0], [6, 6], [0, 6]];
    const open = smoothPieces(pts, false);
    assert.equal(open.length, 3);
    assert.deepEqual(open[1], [[6, 0], [7, 1], [7, 5], [6, 6]]);
    assert.equal(smoothPieces(pts, true).length, 4);
    assert.deepEqual(smoothPieces(pts, true)[3][3], [0, 0]);
  });
});

describe('the face-analysis readings in each language', () => {
  const hub = (lang) => ({ path: `${lang}/hub.ftl`, text: fs.readFileSync(new URL(`../../../desktop/web/locales/${lang}/hub.ftl`, import.meta.url), 'utf8') });
  const catalogues = Object.fromEntries(LANGUAGES.map((lang) => [lang, [hub(lang)]]));
  const reading = (lang, text) => {
    const m = createMessages(lang, catalogues, () => {});
    return readingText(text, m.t, m.has);
  };

  test('words become the catalogue\'s; numbers, signs and measurement symbols stay', () => {
    const cases = [
      ['en', '78% exp · +6% wb · 7% glare', '78% exposure · +6% white balance · 7% glare'],
      ['zh-TW', '78% exp · +6% wb · 7% glare', '78% 曝光 · +6% 白平衡 · 7% 反光'],
      ['ja', '68–84% exp · ±6% wb · <8% uneven', '68–84% 露出 · ±6% ホワイトバランス · <8% ムラ'],
      ['ko', '1.92 W:H · 43% jaw · +2.0°', '1.92 W:H · 43% 턱 · +2.0°'],
      ['zh-TW', '95.0%+ in cluster', '95.0%+ 於群組內'],
      ['zh-TW', '91.2% (high malar)', '91.2% (高顴骨)'],
      ['ja', '<4.5% under-eye · <5.0% fold', '<4.5% 目の下 · <5.0% しわ'],
      ['ko', 'k 0.85 · Δ2.1° CT/ET · 74% brow', 'k 0.85 · Δ2.1° CT/ET · 74% 눈썹 간격'],
      ['en', '12 widgets', '12 widgets'], // a word the catalogues don't have stays as the app sent it
      ['en', null, ''],
    ];
    for (const [lang, text, want] of cases) assert.equal(reading(lang, text), want, `${lang}: ${text}`);
  });

  test('a reading in ja, ko or zh-TW keeps no English word', () => {
    const texts = ['0.0% show · 1.05× brow', '+3.1° · 12% arch', '+1° to +5° · 40–50% arch', '6.2% relief (+1.05× set)',
      '121° (2.10 : 1 taper)', '1 : 1.62 · 1.05× width', '1.02× IC · 27% zygo · 47% br', '+18 (sharp)', '−35 soft .. +35 sharp',
      '−4 (balanced)', '14.5% contrast · 93% even', '81%+ white', '62% exp · −9% wb · 12% shadow'];
    for (const lang of ['ja', 'ko', 'zh-TW']) {
      for (const text of texts) assert.deepEqual(readingWords(reading(lang, text)), [], `${lang}: ${text}`);
    }
  });
});
