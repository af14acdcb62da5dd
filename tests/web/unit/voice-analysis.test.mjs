import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createSerialQueue } from '../../../desktop/web/src/adjust/serial-queue.js';
import {
  createApplied, gaugePlaces, knownProfile, shownMetrics, voicedFill,
} from '../../../desktop/web/src/adjust/voice-analysis-model.js';

describe('voice analysis', () => {
  test('the bar and the gauge clamps', () => {
    assert.deepEqual([0, 900, 1800, 5000, -5, undefined].map(voicedFill), [0, 0.5, 1, 1, 0, 0]);
    const cases = [
      [{ target_lo: 0.3, target_hi: 0.6, pos: 0.5 }, { from: 30, to: 60, at: 50 }],
      [{ target_lo: 0, target_hi: 0.01, pos: 0 }, { from: 2, to: 4, at: 4 }],
      [{ target_lo: 0.99, target_hi: 1, pos: 1 }, { from: 96, to: 98, at: 96 }],
      [{ target_lo: 0.5, target_hi: 0.4, pos: 0.123456 }, { from: 50, to: 52, at: 12.35 }],
      [{ target_lo: 12 / 34, target_hi: 24 / 34, pos: 0.02 }, { from: 35.29, to: 70.59, at: 4 }],
    ];
    for (const [gauge, places] of cases) assert.deepEqual(gaugePlaces(gauge), places, JSON.stringify(gauge));
    assert.equal(knownProfile('feminine'), 'feminine');
    assert.equal(knownProfile('<b>'), 'neutral');
  });

  test('which metrics show', () => {
    const metrics = [
      { id: 'voice_pitch', status: 'near', sliders: { 'voice.pitch': 12 } },
      { id: 'voice_warmth', status: 'in_range', sliders: {} },
      { id: 'voice_noise', status: 'adjust', sliders: { 'voice.noise': 0 } },
      { id: 'voice_clarity', status: 'adjust', sliders: {} },
      { id: 'voice_boxiness', status: 'in_range', sliders: {} },
    ];
    const applied = createApplied();
    assert.deepEqual(shownMetrics(metrics, applied).map((m) => m.id), ['voice_pitch']);
    applied.apply({ id: 'voice_boxiness', sliders: { 'voice.boxiness': 20 } }, {});
    assert.deepEqual(shownMetrics(metrics, applied).map((m) => m.id), ['voice_pitch', 'voice_boxiness']);
    assert.deepEqual(shownMetrics(undefined, applied), []);
  });

  test('Apply remembers; Undo hands a shared key to the later metric', () => {
    const applied = createApplied();
    const warmth = { id: 'voice_warmth', sliders: { 'voice.warmth': 20, 'voice.body': 10 } };
    const clarity = { id: 'voice_clarity', sliders: { 'voice.presence': 15, 'voice.warmth': 0 } };
    assert.deepEqual(applied.apply(warmth, { 'voice.warmth': 5 }), { 'voice.warmth': 20, 'voice.body': 10 });
    assert.deepEqual(applied.apply(clarity, { 'voice.warmth': 20, 'voice.body': 10 }),
      { 'voice.presence': 15, 'voice.warmth': null });
    // Undoing the first: warmth's own before (5) goes to clarity, which set warmth after it.
    assert.deepEqual(applied.undo('voice_warmth'), { 'voice.body': null });
    assert.deepEqual(applied.ids(), ['voice_clarity']);
    assert.deepEqual(applied.undo('voice_clarity'), { 'voice.presence': null, 'voice.warmth': 5 });
    assert.deepEqual(applied.undo('voice_clarity'), {});
  });

  test('Undo of the later metric restores its own before', () => {
    const applied = createApplied();
    applied.apply({ id: 'a', sliders: { 'voice.pitch': 10 } }, {});
    applied.apply({ id: 'b', sliders: { 'voice.pitch': 30 } }, { 'voice.pitch': 10 });
    assert.deepEqual(applied.undo('b'), { 'voice.pitch': 10 });
    assert.deepEqual(applied.undo('a'), { 'voice.pitch': null });
  });
});

test('the serial queue runs each task after the one before, failed or not', async () => {
  const order = [];
  const enqueue = createSerialQueue();
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const first = enqueue(async () => {
    order.push('1 start');
    await wait(30);
    order.push('1 end');
    throw new Error('one failed');
  });
  const second = enqueue(async () => {
    order.push('2 start');
    await wait(1);
    order.push('2 end');
    return 2;
  });
  await assert.rejects(first, /one failed/);
  assert.equal(await second, 2);
  assert.deepEqual(order, ['1 start', '1 end', '2 start', '2 end']);
});
