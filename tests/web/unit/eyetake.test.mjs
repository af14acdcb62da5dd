import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  DOT_LEGS, EYE_REASONS, createEyeTake, dotLegOnScreen, failingLimit, freshEyeRecord,
} from '../../../desktop/web/src/onboard/eyetake.js';
import { shotNamed } from '../../../desktop/web/src/shots.js';

const shot = shotNamed('fill_eyes');
const win = { x: 100, y: 50, titleBar: 28, width: 1000, height: 600, screenWidth: 1920, screenHeight: 1080 };
const cue = (k) => `shot-fill_eyes-cue-${k}`;
const good = { frames: 400, face: 0.95, cam_open: 0.9, cam_spread: 0.01, turn_open: 0.8, turn_spread: 0.05,
  screen_open: 0.9, screen_off: 0.1, dot_follow: 0.8 };

// She follows what she hears a second later: a turn cue turns her head there, everything else
// brings her back.
// `during(phase, t)` may move her head off the camera; `turning` false makes her ignore turn cues.
function person({ camYaw = 3, camPitch = -2, turning = true, during = () => null } = {}) {
  const poses = { left: [30, 0], right: [-30, 0], up: [0, 20], down: [0, -22] };
  const turnOf = { [cue(1)]: 'left', [cue(3)]: 'right', [cue(5)]: 'up', [cue(7)]: 'down' };
  let pose = [0, 0];
  let next = null; // { at, pose }
  return {
    hear(actions, t) {
      for (const a of actions) {
        if (a.do !== 'say' && !(a.do === 'flash' && a.say)) continue;
        const id = a.ids?.[0] ?? a.id;
        if (!id) continue;
        if (turnOf[id]) next = { at: t + 1, pose: turning ? poses[turnOf[id]] : [0, 0] };
        else if (id.startsWith('shot-') || id === 'onboard-say-good') next = { at: t + 1, pose: [0, 0] };
      }
    },
    sample(phase, t) {
      if (next && t >= next.at) {
        pose = next.pose;
        next = null;
      }
      const off = during(phase, t) ?? [0, 0];
      return { face: true, yaw: camYaw + pose[0] + off[0], pitch: camPitch + pose[1] + off[1], lostMs: 0 };
    },
  };
}

// Runs the take until it ends or asks for a check (answered with `answers` in turn), collecting
// every action with its time; redos start again at once.
function drive(she, answers = [good], { record = freshEyeRecord(), limit = 400 } = {}) {
  const log = [];
  let t = 0;
  let take = createEyeTake(shot, record, { screenOf: () => win });
  const note = (actions) => {
    for (const a of actions) log.push({ t: Math.round(t * 10) / 10, phase: record.phase, ...a });
    she.hear(actions, t);
    return actions;
  };
  note(take.start(t));
  while (t < limit) {
    t += 0.1;
    const actions = note(take.sample(she.sample(record.phase, t), t));
    if (actions.some((a) => a.do === 'give-up')) return { log, record };
    if (!actions.some((a) => a.do === 'end')) continue;
    const result = note(take.check(answers.length > 1 ? answers.shift() : answers[0]));
    if (!result.some((a) => a.do === 'redo')) return { log, record };
    take = createEyeTake(shot, record, { screenOf: () => win });
    note(take.start(t));
  }
  throw new Error('the take never ended');
}

const marks = (log) => log.filter((a) => a.do === 'mark').map((a) => (a.rewind ? `${a.kind}:${a.rewind}` : a.kind));
const last = (log) => log.at(-1);

describe('the eye take', () => {
  test('a full take marks every phase in order and is kept', () => {
    const { log, record } = drive(person());
    assert.deepEqual(marks(log), ['camera:camera', 'turn', 'turn', 'turn', 'turn', 'wait', 'dot', 'dot', 'dot', 'screen']);
    assert.equal(record.camYaw, 3);
    assert.equal(record.camPitch, -2);
    assert.deepEqual(log.filter((a) => a.do === 'keep').map((a) => a.keep), [true]);
    assert.equal(last(log).do, 'done');
    const camera = log.find((a) => a.do === 'camera' && a.on === false);
    assert.ok(camera && camera.t < log.find((a) => a.kind === 'wait').t + 0.01, 'the camera marker goes before the dot');
    // The dot: 0.7 s still, 4 s moving, the next leg 4.7 s later; the call 6 s.
    const legs = log.filter((a) => a.do === 'mark' && a.kind === 'dot').map((a) => a.t);
    assert.ok(Math.abs(legs[1] - legs[0] - 4.7) < 0.11 && Math.abs(legs[2] - legs[1] - 4.7) < 0.11);
    const call = log.find((a) => a.kind === 'screen').t;
    assert.ok(Math.abs(log.find((a) => a.do === 'end').t - call - 6) < 0.11);
    assert.ok(Math.abs(legs[0] - log.find((a) => a.kind === 'wait').t - 4.5) < 0.11, 'the wait lasts 4.5 s');
  });

  test('the dot legs in screen coordinates: window position, title bar, inner size', () => {
    const cases = [
      [0, [[180, 657], [1020, 657]]],
      [1, [[1020, 378], [180, 378]]],
      [2, [[180, 138], [1020, 138]]],
    ];
    for (const [leg, dot] of cases) assert.deepEqual(dotLegOnScreen(leg, win), { dot, screen: [1920, 1080] });
    const { log } = drive(person());
    assert.deepEqual(log.filter((a) => a.kind === 'dot').map((a) => a.dot), cases.map(([, dot]) => dot));
    assert.deepEqual(log.filter((a) => a.do === 'dot' && a.from).map((a) => [a.from, a.to]), DOT_LEGS.map((l) => [...l]));
  });

  test('a head moving for more than 35 % of the dot time repeats the dot part, three attempts in all', () => {
    const restless = person({ during: (phase, t) => (phase === 'dot' && t % 2 < 1.2 ? [15, 0] : null) });
    const { log, record } = drive(restless);
    assert.deepEqual(marks(log).filter((m) => m.startsWith('wait')), ['wait', 'wait:screen', 'wait', 'wait:screen', 'wait',
      'wait:screen', 'wait']);
    assert.equal(record.attempts, 3);
    const reasons = log.filter((a) => a.do === 'flash' && a.ids.includes('onboard-again-eyes-still'));
    assert.equal(reasons.length, 3);
    assert.equal(reasons[0].seconds, 6, 'the wait with a reason lasts 6 s');
    assert.ok(log.some((a) => a.do === 'line' && a.id === 'onboard-say-eyes-still' && a.move === 'still'));
    // The fourth time the check says the head moved and no attempt is left.
    assert.deepEqual(log.filter((a) => a.do === 'keep').map((a) => a.keep), [false]);
    assert.equal(last(log).do, 'later');
    const calm = person({ during: (phase, t) => (phase === 'dot' && t % 2 < 0.4 ? [15, 0] : null) });
    assert.deepEqual(drive(calm).log.filter((a) => a.do === 'keep').map((a) => a.keep), [true], 'a little movement passes');
  });

  test('failing only its turn metrics redoes only the turns and ends', () => {
    const { log, record } = drive(person(), [{ ...good, turn_spread: 0.2 }, good]);
    const after = log.slice(log.findIndex((a) => a.do === 'redo'));
    assert.deepEqual(marks(after), ['wait:turn', 'turn', 'turn', 'turn', 'turn']);
    assert.ok(after.some((a) => a.do === 'flash' && a.ids.includes('onboard-again-eyes-turn-camera')));
    assert.equal(record.only, 'turns');
    assert.deepEqual(log.filter((a) => a.do === 'keep').map((a) => a.keep), [true]);
  });

  test('the failing part decides what is redone', () => {
    const cases = [
      ['dot_follow', { dot_follow: 0.1 }, 'wait', 'screen', null, 'phase'],
      ['screen_open', { screen_open: 0.1 }, 'wait', 'screen', null, 'phase'],
      ['turn_open with the dot failing too', { turn_open: 0.1, dot_follow: 0.1 }, 'turns', 'turn', null, 'phase'],
      ['cam_spread alone', { cam_spread: 0.5 }, 'camera', 'camera', 'camera', 'lead'],
      ['cam_open with the turns failing too', { cam_open: 0.1, turn_spread: 0.5 }, 'camera', 'camera', null, 'lead'],
    ];
    for (const [name, patch, phase, rewind, only, from] of cases) {
      const record = freshEyeRecord();
      const take = createEyeTake(shot, record, { screenOf: () => win });
      take.start(0);
      const out = take.check({ ...good, ...patch });
      assert.deepEqual([record.phase, record.rewind, record.only, out.at(-1).from, record.attempts],
        [phase, rewind, only, from, 1], name);
      assert.equal(createEyeTake(shot, record, { screenOf: () => win }).start(0)[0].rewind, rewind, `${name}: the rewind is sent first`);
    }
  });

  test('too few frames or too little face: not kept, the record starts over, held with its text', () => {
    for (const answer of [{ ...good, frames: 4 }, { ...good, face: 0.05 }]) {
      const record = { ...freshEyeRecord(), phase: 'dot', leg: 2, attempts: 1 };
      const out = createEyeTake(shot, record, { screenOf: () => win }).check(answer);
      assert.deepEqual(out, [{ do: 'keep', keep: false }, { do: 'hold', id: 'onboard-held-noface' }]);
      assert.equal(record.phase, 'camera');
    }
  });

  test('turns never made give up after three attempts: not kept, "another time"', () => {
    const { log, record } = drive(person({ turning: false }), [good], { limit: 200 });
    assert.equal(record.attempts, 3);
    assert.deepEqual(marks(log).filter((m) => m === 'wait:last').length, 3);
    const retries = log.filter((a) => a.do === 'flash' && a.ids[1] === 'onboard-once-more');
    assert.deepEqual(retries.map((a) => a.ids), Array(3).fill([cue(1), 'onboard-once-more', 'onboard-again-eyes-more']));
    assert.deepEqual(log.slice(-2).map((a) => a.do), ['give-up', 'later']);
  });

  test('a failed mark ends the take unkept, held with the camera text', () => {
    const record = { ...freshEyeRecord(), phase: 'call' };
    const take = createEyeTake(shot, record, { screenOf: () => win });
    take.start(0);
    take.markFailed();
    let out = [];
    for (let t = 0.1; t < 6.2 && !out.length; t += 0.1) out = take.sample({ face: true, yaw: 0, pitch: 0 }, t).filter((a) => a.do !== 'line');
    assert.deepEqual(out, [{ do: 'end' }, { do: 'keep', keep: false }, { do: 'hold', id: 'onboard-held-camera' }]);
  });

  test('progress over the 46 s: camera, turns, wait, dot legs, call', () => {
    const record = freshEyeRecord();
    const take = createEyeTake(shot, record, { screenOf: () => win });
    take.start(0);
    assert.equal(take.progressSeconds(2), 2);
    Object.assign(record, { phase: 'wait' });
    assert.equal(take.progressSeconds(0), 25);
    const dot = { ...freshEyeRecord(), phase: 'dot', leg: 1 };
    const dotTake = createEyeTake(shot, dot, { screenOf: () => win });
    dotTake.start(10);
    assert.ok(Math.abs(dotTake.progressSeconds(10 + 4.7 / 2) - (27 + 13 * 1.5 / 3)) < 1e-9);
    const call = { ...freshEyeRecord(), phase: 'call' };
    const callTake = createEyeTake(shot, call, { screenOf: () => win });
    callTake.start(0);
    assert.equal(callTake.progressSeconds(9), 46);
  });

  test('the reasons and the first failing limit', () => {
    const ids = {
      cam_open: 'onboard-again-eyes-open', turn_open: 'onboard-again-eyes-open', screen_open: 'onboard-again-eyes-open',
      cam_spread: 'onboard-again-eyes-camera', turn_spread: 'onboard-again-eyes-turn-camera',
      screen_off: 'onboard-again-eyes-dot', dot_follow: 'onboard-again-eyes-dot', dot_head: 'onboard-again-eyes-still',
      'eyes way': 'onboard-again-eyes-way', 'eyes more': 'onboard-again-eyes-more', 'eyes far': 'onboard-again-eyes-far',
      face: 'onboard-again-face',
    };
    assert.deepEqual({ ...EYE_REASONS }, ids);
    assert.equal(failingLimit(shot.check, good), null);
    assert.equal(failingLimit(shot.check, { ...good, dot_follow: 0.1, cam_spread: 0.5 }), 'dot_follow', 'lower limits first');
    assert.equal(failingLimit(shot.check, { ...good, cam_spread: 0.5 }), 'cam_spread');
    assert.equal(failingLimit(shot.check, { ...good, face: undefined }), 'face', 'a missing value fails');
  });
});
