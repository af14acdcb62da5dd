import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { shotNamed, SHOTS } from '../../../desktop/web/src/shots.js';
import {
  createFrontalClock, cueRepeatsInstruction, cutAfter, firstSentence, isTurnsTake, judgeSummary, missReason, runSpeed,
} from '../../../desktop/web/src/onboard/guided-rules.js';

describe('a shot summary', () => {
  const good = { frames: 300, face: 1, chin: 0, frontal: 1 };
  const cases = [
    ['4 frames', 'still', { ...good, frames: 4 }, 1, { hold: 'onboard-held-noface' }],
    ['no summary at all', 'still', null, 1, { hold: 'onboard-held-noface' }],
    ['a face in 5 % of the frames', 'still', { ...good, face: 0.05 }, 2, { hold: 'onboard-held-noface' }],
    ['the chin out a third of the time', 'still', { ...good, chin: 0.3 }, 1, { hold: 'onboard-held-chin' }],
    ['the first min limit that fails', 'still', { ...good, face: 0.5, frontal: 0.1 }, 1, { redo: 'face' }],
    ['a metric the answer lacks fails', 'still', { frames: 300, face: 1, chin: 0 }, 1, { redo: 'frontal' }],
    ['a max limit', 'head_fast', { ...good, face: 1, turn: 90, yaw_hi: 30, yaw_lo: -10 }, 1, { redo: 'yaw_lo' }],
    ['a failing second attempt is kept', 'still', { ...good, frontal: 0.1 }, 2, { keep: true }],
    ['all limits met', 'head_fast', { ...good, turn: 90, yaw_hi: 30, yaw_lo: -30 }, 1, { keep: true }],
  ];
  for (const [name, shot, summary, attempt, verdict] of cases) {
    test(name, () => assert.deepEqual(judgeSummary(shotNamed(shot), summary, attempt), verdict));
  }
});

test('first cues that repeat their instruction: only those of the still and the eye shots', () => {
  const repeating = SHOTS.filter((shot) => shot.cues.length && cueRepeatsInstruction(shot.cues[0][1], shot.instruction))
    .map((shot) => shot.name);
  assert.deepEqual(repeating, ['still', 'fill_eyes']);
  assert.equal(cueRepeatsInstruction('', ''), false);
});

test('the first sentence of a held text, in four scripts', () => {
  const cases = [
    ['The camera stopped. That shot starts over when you go on.', 'The camera stopped.'],
    ['Paused! Go on when ready.', 'Paused!'],
    ['カメラが止まりました。続けると撮り直します。', 'カメラが止まりました。'],
    ['相機停止了！繼續時會重拍。', '相機停止了！'],
    ['No end at all', 'No end at all'],
  ];
  for (const [text, first] of cases) assert.equal(firstSentence(text), first);
});

test('turns takes: only the fill turns shot and reordered takes of plain turns', () => {
  assert.deepEqual(SHOTS.filter((shot) => isTurnsTake(shot.moves)).map((shot) => shot.name), ['fill_turns']);
  assert.equal(isTurnsTake(['down', 'center', 'left', 'center']), true);
  assert.equal(isTurnsTake(['down', 'center', 'left']), false);
  assert.equal(isTurnsTake(['tilt-left', 'center']), false);
});

test('the reason of a take with misses', () => {
  const cases = [
    [[{ turn: 'left', why: 'short' }, { turn: 'up', why: 'wrong' }], 'way'],
    [[{ turn: 'left', why: 'still' }], 'way'],
    [[{ turn: 'left', why: 'far' }, { turn: 'down', why: 'short' }], 'far'],
    [[{ turn: 'down', why: 'short' }, { turn: 'down', why: 'short' }], 'down'],
    [[{ turn: 'right', why: 'short' }], 'yaw_hi'],
  ];
  for (const [misses, reason] of cases) assert.equal(missReason(misses), reason);
});

test('the frontal part is cut after the last frontal shot of a first recording only', () => {
  const list = ['still', 'neutral_talk', 'expressions', 'head_turns_slow', 'free_talk'].map(shotNamed);
  const cuts = (onboard) => list.map((_, k) => cutAfter(list, k, onboard));
  assert.deepEqual(cuts({ routine: 'onboard' }), [false, false, true, false, false]);
  assert.deepEqual(cuts({ routine: 'guided' }), [false, false, false, false, false]);
  assert.deepEqual(cuts({ routine: 'onboard', cut: true }), [false, false, false, false, false]);
  assert.equal(cutAfter([shotNamed('still')], 0, { routine: 'onboard' }), true, 'a frontal last shot');
});

test('frontal time: the pitch base follows the samples facing the screen sideways', () => {
  const clock = createFrontalClock();
  const sample = (yaw, pitch) => ({ face: true, yaw, pitch });
  for (let i = 0; i < 20; i++) clock.add(sample(2, -8), 0.1); // looking a little down all along
  assert.equal(Math.round(clock.seconds() * 10) / 10, 2);
  assert.equal(clock.add(sample(30, -8), 0.1), false, 'turned away');
  assert.equal(clock.add({ face: false }, 0.1), false, 'no face');
  assert.equal(clock.add(sample(0, 12), 0.1), false, 'far off the base');
  assert.equal(clock.add(sample(0, -1), 0.1), true, 'within 15 of the base');
});

test('the run speed', () => {
  for (const [speed, factor] of [[2, 2], [0, 1], [undefined, 1], [-1, 1], ['x', 1], [0.5, 0.5]]) {
    assert.equal(runSpeed({ onboard: { speed } }), factor);
  }
});
