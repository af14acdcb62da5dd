// The page's slider ids, presets and voice controls are the backend's: held against the dump of
// the backend's own tables ($VZ_BACKEND_TABLES, a program that prints them).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { SLIDER_IDS } from '../../../desktop/web/src/sliders/catalogue.js';
import { PRESETS } from '../../../desktop/web/src/sliders/presets.js';
import { VOICE_CONTROLS } from '../../../desktop/web/src/sliders/voice-controls.js';

const dump = JSON.parse(execFileSync(process.env.VZ_BACKEND_TABLES, { encoding: 'utf8' }));

test('the slider ids, in order', () => {
  assert.deepEqual(SLIDER_IDS, dump.sliderIds);
});

test('the ten presets, in order, with their values', () => {
  assert.equal(dump.presets.length, 10);
  assert.deepEqual(PRESETS.map((p) => ({ id: p.id, values: p.values })), dump.presets);
  // Key order too: the backend applies the entries in this order.
  assert.deepEqual(PRESETS.map((p) => Object.keys(p.values)), dump.presets.map((p) => Object.keys(p.values)));
});

test('the voice controls and their kinds', () => {
  assert.deepEqual(Object.fromEntries(VOICE_CONTROLS.map((c) => [c.name, c.kind])), dump.voiceControls);
  assert.equal(VOICE_CONTROLS.length, Object.keys(dump.voiceControls).length);
});
