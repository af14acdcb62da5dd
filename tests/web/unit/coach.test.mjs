import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { COACH_SETTINGS, createCoach, turnsOrder, turnsTake } from '../../../desktop/web/src/onboard/coach.js';
import { shotNamed } from '../../../desktop/web/src/shots.js';
import { run, script } from '../support/face-script.mjs';

const lines = (events, line) => events.filter((e) => e.type === 'say' && e.line === line);
const ofType = (events, type) => events.filter((e) => e.type === type);
const seeded = (seed) => () => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed / 2 ** 31;
};

describe('the head-turn coach', () => {
  test('settles on the screen, asks the turn, counts it held for a second, brings her back, ends', () => {
    const coach = createCoach({ turns: ['left', 'up'] });
    const events = run(coach, script([
      { s: 1, yaw: 0, pitch: 4 }, // settle: 0.6 s frontal
      { s: 1, yaw: [0, 40] }, { s: 1.5, yaw: 40 }, // the turn, held
      { s: 1, yaw: [40, 0] }, { s: 0.6, yaw: 0 }, // back
      { s: 1, pitch: [4, 30] }, { s: 1.5, pitch: 30 }, // up from the base of 4
      { s: 1, pitch: [30, 4] }, { s: 0.6, pitch: 4 },
    ]));
    assert.deepEqual(ofType(events, 'cue').map((e) => [e.cue, e.move]), [[0, 'left'], [2, 'up']]);
    assert.deepEqual(ofType(events, 'hit').map((e) => e.turn), ['left', 'up']);
    assert.equal(lines(events, 'hold').length, 1, '"hold" once in the take');
    assert.deepEqual(lines(events, 'good').map((e) => [e.cue, e.move]), [[1, 'center'], [3, 'center']]);
    assert.equal(ofType(events, 'end').length, 1);
    assert.equal(coach.base(), 4);
    assert.equal(coach.progress(), 1);
    assert.deepEqual(coach.feed({ face: true, yaw: 0, pitch: 0 }, 99), [], 'nothing after the end');
  });

  test('progress: the pair done, half while holding, three quarters on the way back', () => {
    const coach = createCoach({ turns: ['left', 'right'] });
    run(coach, script([{ s: 0.7, yaw: 0 }]));
    assert.equal(coach.phase(), 'go');
    assert.equal(coach.progress(), 0);
    run(coach, script([{ s: 0.6, yaw: 40 }], { start: 0.7 }));
    assert.ok(coach.progress() > 0.1 && coach.progress() < 0.25, String(coach.progress()));
    run(coach, script([{ s: 0.6, yaw: 40 }], { start: 1.3 }));
    assert.equal(coach.phase(), 'back');
    assert.equal(coach.progress(), 0.75 / 2);
  });

  for (const [name, settings, wrong, gap] of [['shots', COACH_SETTINGS.shots, 12, 2.4], ['eye take', COACH_SETTINGS.eyes, 10, 3]]) {
    test(`${name}: the other way beyond ${wrong}° is said at most every ${gap} s`, () => {
      const coach = createCoach({ turns: ['left'], settings });
      const events = run(coach, script([{ s: 1, yaw: 0 }, { s: 0.3, yaw: [0, -(wrong + 1)] }, { s: 8, yaw: -(wrong + 1) }]));
      const said = lines(events, 'other-way');
      assert.ok(said.length >= 2);
      for (let i = 1; i < said.length; i++) assert.ok(said[i].t - said[i - 1].t >= gap - 1e-9);
      assert.ok(said[1].t - said[0].t < gap + 0.15, 'again as soon as the gap allows');
      const near = createCoach({ turns: ['left'], settings });
      assert.equal(lines(run(near, script([{ s: 1, yaw: 0 }, { s: 5, yaw: -(wrong - 1) }])), 'other-way').length, 0);
    });
  }

  test('looking down until the face is lost counts once the peak reached the moving amount', () => {
    const lostDown = (peak) => {
      const coach = createCoach({ turns: ['down'] });
      return run(coach, script([{ s: 1, pitch: 0 }, { s: 0.5, pitch: [0, -peak] }, { s: 2, face: false }]));
    };
    assert.deepEqual(ofType(lostDown(9), 'hit').map((e) => e.turn), ['down']);
    assert.equal(ofType(lostDown(5), 'hit').length, 0, 'below the moving amount');
  });

  test('a lost face in a sideways turn after a big peak is too far; a small one is lost', () => {
    const coach = createCoach({ turns: ['left'] });
    const far = run(coach, script([{ s: 1, yaw: 0 }, { s: 0.5, yaw: [0, 25] }, { s: 2, face: false }]));
    assert.equal(lines(far, 'too-far')[0].move, 'center');
    const other = createCoach({ turns: ['left'] });
    const lost = run(other, script([{ s: 1, yaw: 0 }, { s: 0.3, yaw: [0, 5] }, { s: 2, face: false }]));
    assert.equal(lines(lost, 'lost')[0].move, 'frame');
    assert.ok(lines(lost, 'lost')[0].t >= 1.3 + 1.5);
  });

  for (const [name, settings, giveUp] of [['shots', COACH_SETTINGS.shots, 12], ['eye take', COACH_SETTINGS.eyes, 18]]) {
    test(`${name}: a turn not held within ${giveUp} s is a miss with its reason; the next turn follows`, () => {
      const cases = [
        ['still', [{ s: giveUp + 0.5, yaw: 2 }]],
        ['wrong', [{ s: giveUp + 0.5, yaw: -20 }]],
        ['short', [{ s: giveUp + 0.5, yaw: 15 }]],
        ['far', [{ s: 0.3, yaw: 60 }, { s: giveUp, yaw: 15 }]],
      ];
      for (const [why, turn] of cases) {
        const coach = createCoach({ turns: ['left', 'right'], settings });
        const events = run(coach, script([{ s: 1, yaw: 0 }, ...turn, { s: 1, yaw: 0 }]));
        const miss = ofType(events, 'miss');
        assert.deepEqual(miss.map((e) => [e.turn, e.why]), [['left', why]], why);
        const askedAt = ofType(events, 'cue')[0].t;
        assert.ok(Math.abs(miss[0].t - askedAt - giveUp) < 0.15, `${why}: missed after ${giveUp} s`);
        const order = ofType(events, 'cue').map((e) => e.cue).filter((cue, i, all) => cue !== all[i - 1]);
        assert.deepEqual(order, [0, 1, 2], `${why}: back, then the next turn`);
      }
    });
  }

  test('further after a while of moving, the cue again when she does nothing', () => {
    const coach = createCoach({ turns: ['right'] });
    const events = run(coach, script([{ s: 1, yaw: 0 }, { s: 4, yaw: -15 }]));
    assert.ok(lines(events, 'further').length >= 1);
    assert.ok(lines(events, 'further')[0].t - ofType(events, 'cue')[0].t >= 1.8 - 1e-9);
    const idle = createCoach({ turns: ['right'] });
    const cues = ofType(run(idle, script([{ s: 1, yaw: 0 }, { s: 7, yaw: 1 }])), 'cue');
    assert.deepEqual(cues.map((e) => e.cue), [0, 0, 0]);
    assert.ok(cues[1].t - cues[0].t >= 3.2 - 1e-9);
  });

  test('off to the screen while settling: "screen", at most every 4 s', () => {
    const coach = createCoach({ turns: ['left'] });
    const events = run(coach, script([{ s: 0.2, yaw: 0 }, { s: 9, yaw: 30 }]));
    const said = lines(events, 'screen');
    assert.equal(said.length, 2);
    assert.ok(said[1].t - said[0].t >= 4 - 1e-9);
    assert.equal(said[0].move, 'center');
  });

  test('seeded at a saved turn and base; retry settles again on the same turn', () => {
    const coach = createCoach({ turns: ['left', 'right', 'up', 'down'], settings: COACH_SETTINGS.eyes, firstCue: 1 });
    coach.seed(2, 5);
    const events = run(coach, script([{ s: 0.7, yaw: 0, pitch: 5 }]));
    assert.deepEqual(ofType(events, 'cue').map((e) => [e.cue, e.move]), [[5, 'up']]);
    assert.equal(coach.asked(), 'up');
    coach.retry(0.8);
    assert.equal(coach.phase(), 'settle');
    assert.equal(coach.asked(), null);
    const again = run(coach, script([{ s: 0.8, yaw: 0, pitch: 5 }], { start: 0.9 }));
    assert.deepEqual(ofType(again, 'cue').map((e) => e.cue), [5]);
    assert.equal(coach.base(), 5);
  });
});

describe('the turns take of a fill run', () => {
  test('four picks, weighted, never the same twice in a row while others have weight', () => {
    for (let seed = 1; seed < 20; seed++) {
      const picks = turnsOrder({ left: 2, up: 2, right: 0, down: 0 }, null, seeded(seed));
      assert.equal(picks.length, 4);
      for (let i = 1; i < picks.length; i++) assert.notEqual(picks[i], picks[i - 1], String(seed));
      assert.deepEqual([...picks].sort(), ['left', 'left', 'up', 'up'], String(seed));
    }
    // Only one turn short: it again, and once it has none left, any other.
    const alone = turnsOrder({ left: 3, right: 0, up: 0, down: 0 }, null, seeded(1));
    assert.deepEqual(alone.slice(0, 3), ['left', 'left', 'left']);
    assert.notEqual(alone[3], 'left');
    const first = turnsOrder({ left: 1, right: 1, up: 1, down: 1 }, 'left', seeded(5));
    assert.notEqual(first[0], 'left', 'not the previous take\'s last');
    assert.deepEqual([...first].sort(), ['down', 'left', 'right', 'up'], 'each once when all weigh 1');
    // The same seed gives the same order.
    assert.deepEqual(turnsOrder({}, null, seeded(9)), turnsOrder({}, null, seeded(9)));
  });

  test('the take keeps the shot\'s time grid and each pick\'s own words', () => {
    const shot = shotNamed('fill_turns');
    const take = turnsTake(shot, ['down', 'left', 'down', 'right']);
    assert.deepEqual(take.cues.map((c) => c.at), [1.2, 3, 6.2, 8, 11.2, 13, 16.2, 18]);
    assert.deepEqual(take.cues.map((c) => c.cue), [6, 7, 0, 1, 6, 7, 4, 5]);
    assert.equal(take.cues[0].words, shot.cues[6][1]);
    assert.deepEqual(take.cells, ['down', 'left', 'right']);
    assert.deepEqual(take.moves, ['down', 'center', 'left', 'center', 'down', 'center', 'right', 'center']);
  });
});
