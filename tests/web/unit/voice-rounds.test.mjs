import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  learnLoadTime, litBars, makingProgress, replyMessage, ringFraction, samplesProgress, wantedRound,
} from '../../../desktop/web/src/chat/voice-rules.js';

const t = (id, args) => (args && Object.keys(args).length ? `${id}(${Object.entries(args).map(([k, v]) => `${k}=${v}`).join(',')})` : id);
const bars = [10, 40, 80];

describe('the coach line before a voice round', () => {
  const voices = {
    chosen: 'v-on',
    list: [
      { id: 'own', name: 'x', status: 'ready' },
      { id: 'v-on', name: 'Mira', status: 'ready' },
      { id: 'v-ready', name: 'Tova', status: 'ready' },
      { id: 'v-making', name: 'Ansel', status: 'making', started: 0, etaS: 2700 },
      { id: 'v-failed', name: 'Rue', status: 'ready', failed: 'the service said no' },
    ],
  };
  const cases = [
    ['a voice being made', { voice: 'v-making' }, ['voice-reply-getting', { name: 'Ansel' }]],
    ['the call voice', { voice: 'v-on' }, ['voice-reply-on', { name: 'Mira' }]],
    ['a ready voice', { voice: 'v-ready' }, ['voice-reply-ready', { name: 'Tova' }]],
    ['her own voice by its catalogue name', { voice: 'own' }, ['voice-reply-ready', { name: 'voice-own' }]],
    ['a failed voice falls through to its samples', { voice: 'v-failed', samples: [bars, [], []] }, ['voice-reply-samples', {}]],
    ['a failed voice without samples is offered again', { voice: 'v-failed', samples: [] }, ['voice-reply-offer', {}]],
    ['samples being made', { wanted: true, samples: [] }, ['voice-reply-making', {}]],
    ['samples to hear', { samples: [[], bars, []] }, ['voice-reply-samples', {}]],
    ['only empty samples', { samples: [[], [], []] }, ['voice-reply-offer', {}]],
    ['nothing yet', { samples: [] }, ['voice-reply-offer', {}]],
  ];
  for (const [name, round, expected] of cases) {
    test(name, () => assert.deepEqual(replyMessage({ round: 1, after: 2, ...round }, voices, t), expected));
  }
});

describe('progress', () => {
  test('samples: 0.03 without a due time, then towards 0.97 by the 480 s', () => {
    assert.deepEqual(samplesProgress(null, 1000), { p: 0.03, remaining: null });
    assert.deepEqual(samplesProgress(1480, 1000), { p: 0, remaining: 480 });
    assert.deepEqual(samplesProgress(1240, 1000), { p: 0.5, remaining: 240 });
    assert.deepEqual(samplesProgress(1010, 1000), { p: 0.97, remaining: 10 });
    assert.deepEqual(samplesProgress(900, 1000), { p: 0.97, remaining: 0 });
  });

  test('a voice being made: from its start and estimate, 0 without an estimate', () => {
    assert.deepEqual(makingProgress({ started: 1000, etaS: 2700 }, 1000 + 675), { p: 0.25, remaining: 2025 });
    assert.deepEqual(makingProgress({ started: 1000, etaS: 2700 }, 9000), { p: 1, remaining: 0 });
    assert.deepEqual(makingProgress({ started: 1000, etaS: 0 }, 1500), { p: 0, remaining: 0 });
  });

  test('bars lit by the progress of the sound', () => {
    assert.deepEqual([litBars(0, 48), litBars(0.5, 48), litBars(0.51, 48), litBars(1.7, 48)], [0, 24, 24, 48]);
  });
});

describe('the ready list\'s loading ring', () => {
  test('90 % at the expected time', () => {
    assert.equal(ringFraction(0, 30), 0);
    assert.ok(Math.abs(ringFraction(30, 30) - 0.9) < 1e-12);
    assert.ok(Math.abs(ringFraction(5, 5) - 0.9) < 1e-12);
    assert.ok(Math.abs(ringFraction(60, 30) - 0.99) < 1e-12);
  });

  test('slow loads teach the expected time, up to 180 s', () => {
    const cases = [[30, 2, 30], [30, 3, 30], [30, 5, 5], [5, 200, 180], [180, 3.5, 3.5]];
    for (const [expected, took, next] of cases) assert.equal(learnLoadTime(expected, took), next, `${expected} after ${took}`);
  });
});

test('the wanted round of a view', () => {
  assert.equal(wantedRound(null), null);
  assert.equal(wantedRound({ voiceRounds: [{ round: 1 }, { round: 2, wanted: true }] }).round, 2);
});
