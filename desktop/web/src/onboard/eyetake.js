// The eye take: 45 seconds in which she looks into the camera, turns her head while still
// looking into it (led by the coach with its stricter settings), follows a dot across the window
// with her eyes and looks at the screen as in a call. The page marks each phase for the backend,
// checks the result and redoes only the part that failed. No DOM and no clock here: the caller
// feeds samples with their run time (seconds) and carries out the returned actions:
//   { do: 'mark', kind, rewind?, dot?, screen? }   eye_take_mark (a failure: markFailed())
//   { do: 'say', id, args? } / { do: 'line', id, args?, move? } / { do: 'flash', ids, seconds, say }
//   { do: 'camera', on }                          the camera marker
//   { do: 'dot', at } / { do: 'dot', from, to, wait, move } / { do: 'dot', hide: true }
//   { do: 'end' }                                 eye_take_end, then check(answer) with its answer
//   { do: 'give-up' }                             eye_take_end and eye_take_keep {false}, errors ignored
//   { do: 'keep', keep } / { do: 'hold', id } / { do: 'later' } (the line, eyes_done 2500 ms later)
//   { do: 'redo', from: 'lead' | 'phase', ids? }  start the take again: from the shot's lead (saying
//                                                 ids, "Once more." and the reason) or at once
//   { do: 'done' }                                the take is kept: the run goes on
import { COACH_SETTINGS, createCoach } from './coach.js';

export const EYE_TIMES = Object.freeze({ camera: 5, wait: 4.5, waitWithReason: 6, dotHold: 0.7, dotMove: 4, call: 6, lead: 4 });
const MOVED_YAW = 10;
const MOVED_PITCH = 8;
const MOVE_TOLD_AFTER = 0.6;
const MOVE_TOLD_GAP = 2.4;
const STILL_CLEARS = 1.5;
const DOT_HEAD_SHARE = 0.35;
const ATTEMPTS = 3;
const LOST_S = 1.5;
const TURN_FLASH_S = 1.5;

// The dot's three legs in fractions of the window's inner width and height.
export const DOT_LEGS = Object.freeze([
  Object.freeze([[0.08, 0.965], [0.92, 0.965]]),
  Object.freeze([[0.92, 0.5], [0.08, 0.5]]),
  Object.freeze([[0.08, 0.1], [0.92, 0.1]]),
]);

// A leg's start and end points in screen coordinates, [[x, y], [x, y]] as the backend reads them:
// the window's screen position, plus its title bar for y, plus the fraction of the inner size.
// win: { x, y, titleBar, width, height, screenWidth, screenHeight }.
export function dotLegOnScreen(leg, win) {
  const point = ([fx, fy]) => [Math.round(win.x + fx * win.width), Math.round(win.y + win.titleBar + fy * win.height)];
  const [from, to] = DOT_LEGS[leg];
  return { dot: [point(from), point(to)], screen: [win.screenWidth, win.screenHeight] };
}

// The words after "Once more." for what failed.
export const EYE_REASONS = Object.freeze({
  cam_open: 'onboard-again-eyes-open',
  turn_open: 'onboard-again-eyes-open',
  screen_open: 'onboard-again-eyes-open',
  cam_spread: 'onboard-again-eyes-camera',
  turn_spread: 'onboard-again-eyes-turn-camera',
  screen_off: 'onboard-again-eyes-dot',
  dot_follow: 'onboard-again-eyes-dot',
  dot_head: 'onboard-again-eyes-still',
  'eyes way': 'onboard-again-eyes-way',
  'eyes more': 'onboard-again-eyes-more',
  'eyes far': 'onboard-again-eyes-far',
  face: 'onboard-again-face',
});

const DOT_ITEMS = ['dot_head', 'dot_follow', 'screen_off', 'screen_open'];
const TURN_ITEMS = ['turn_open', 'turn_spread', 'eyes way', 'eyes far', 'eyes more'];

// The first limit of the shot's check that the answer fails, or null.
export function failingLimit(check, answer) {
  for (const [key, least] of Object.entries(check?.min ?? {})) {
    if (!(Number(answer?.[key]) >= least)) return key;
  }
  for (const [key, most] of Object.entries(check?.max ?? {})) {
    if (!(Number(answer?.[key]) <= most)) return key;
  }
  return null;
}

// Whether the answer meets the check's limits on these keys.
function passes(check, answer, keys) {
  const only = (limits) => Object.fromEntries(Object.entries(limits ?? {}).filter(([key]) => keys.includes(key)));
  return failingLimit({ min: only(check?.min), max: only(check?.max) }, answer) === null;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The phase record that survives holds and redos.
export function freshEyeRecord() {
  return { phase: 'camera', index: 0, base: null, camYaw: 0, camPitch: 0, leg: 0, dotTime: 0, movedTime: 0,
    only: null, rewind: null, attempts: 0, reason: null };
}

// shot: the fill_eyes record of the catalogue; record: the phase record (kept by the caller).
export function createEyeTake(shot, record, { screenOf }) {
  const turns = shot.moves.slice(1, 9).filter((move) => move !== 'center');
  const cueId = (k) => `shot-${shot.name}-cue-${k}`;
  const coach = createCoach({ turns, settings: COACH_SETTINGS.eyes, firstCue: 1 });
  let phaseStart = 0;
  let lastT = null;
  const camera = { yaws: [], pitches: [] };
  let lostSince = null;
  let lostShown = false;
  let lostSaid = false;
  let movingSince = null;
  let stillSince = null;
  let movedTold = -Infinity;
  let stillLineShown = false;
  let retryCue = null; // the cue just flashed for a retry: not said again
  let markFailed = false;
  let finished = false;

  const mark = (kind, extra = {}) => ({ do: 'mark', kind, ...extra });
  const reasonIds = (reason) => (reason ? ['onboard-once-more', EYE_REASONS[reason] ?? reason] : []);

  function enter(phase, t) {
    record.phase = phase;
    phaseStart = t;
  }

  function startCamera(out, t) {
    enter('camera', t);
    camera.yaws.length = 0;
    camera.pitches.length = 0;
    out.push(mark('camera', { rewind: 'camera' }), { do: 'camera', on: true }, { do: 'line', id: cueId(0) });
  }

  function startTurns(out, t, reason) {
    enter('turns', t);
    coach.seed(record.index, record.base);
    coach.retry(t);
    const cue = 1 + 2 * record.index;
    if (reason) {
      retryCue = cue;
      out.push({ do: 'flash', ids: [cueId(cue), ...reasonIds(reason)], seconds: EYE_TIMES.lead, say: true });
    } else out.push({ do: 'line', id: cueId(cue) });
  }

  function startWait(out, t, reason) {
    enter('wait', t);
    record.reason = reason ?? null;
    record.leg = 0;
    out.push(mark('wait'), { do: 'dot', at: DOT_LEGS[0][0] },
      { do: 'flash', ids: [cueId(9), ...reasonIds(reason)], seconds: reason ? EYE_TIMES.waitWithReason : EYE_TIMES.wait, say: true });
  }

  function startLeg(out, t, leg) {
    enter('dot', t);
    record.leg = leg;
    const { dot, screen } = dotLegOnScreen(leg, screenOf());
    const [from, to] = DOT_LEGS[leg];
    out.push(mark('dot', { dot, screen }), { do: 'dot', from, to, wait: EYE_TIMES.dotHold, move: EYE_TIMES.dotMove });
  }

  function startCall(out, t) {
    enter('call', t);
    out.push(mark('screen'), { do: 'dot', hide: true }, { do: 'flash', ids: [cueId(10)], seconds: EYE_TIMES.call, say: true });
  }

  function endTake(out) {
    finished = true;
    out.push({ do: 'end' });
  }

  function giveUp(out) {
    finished = true;
    out.push({ do: 'give-up' }, { do: 'later' });
  }

  const dotHeadFailed = () => record.dotTime > 0 && record.movedTime > DOT_HEAD_SHARE * record.dotTime;

  // Faces and the moved time of the dot legs (from 0.7 s in) and the call.
  function watchHead(out, s, t, dt) {
    const counting = record.phase === 'call' || (record.phase === 'dot' && t - phaseStart >= EYE_TIMES.dotHold);
    if (!counting || !s?.face) return;
    record.dotTime += dt;
    const moved = Math.abs(s.yaw - record.camYaw) > MOVED_YAW || Math.abs(s.pitch - record.camPitch) > MOVED_PITCH;
    if (moved) {
      record.movedTime += dt;
      stillSince = null;
      movingSince ??= t;
      if (t - movingSince > MOVE_TOLD_AFTER && t - movedTold >= MOVE_TOLD_GAP) {
        movedTold = t;
        stillLineShown = true;
        out.push({ do: 'say', id: 'onboard-say-eyes-still' }, { do: 'line', id: 'onboard-say-eyes-still', move: 'still' });
      }
    } else {
      movingSince = null;
      stillSince ??= t;
      if (stillLineShown && t - stillSince >= STILL_CLEARS) {
        stillLineShown = false;
        out.push({ do: 'line', id: null });
      }
    }
  }

  function watchLost(out, s, t) {
    if (record.phase === 'turns') return;
    if (s?.face) {
      lostSince = null;
      if (lostShown) {
        lostShown = false;
        out.push({ do: 'line', id: null });
      }
      return;
    }
    lostSince ??= t;
    if (!lostShown && t - lostSince > LOST_S) {
      lostShown = true;
      out.push({ do: 'line', id: 'onboard-coach-lost', move: 'frame' });
      if (!lostSaid) {
        lostSaid = true;
        out.push({ do: 'say', id: 'onboard-say-lost' });
      }
    }
  }

  function turnsStep(out, s, t) {
    const events = coach.feed(s?.face ? { ...s, yaw: s.yaw - record.camYaw } : { face: false, lostMs: s?.lostMs ?? 0 }, t);
    const misses = [];
    for (const e of events) {
      if (e.type === 'cue') {
        if ((e.cue - 1) % 2 === 0) out.push(mark('turn'));
        if (e.cue === retryCue) {
          retryCue = null;
          continue;
        }
        out.push({ do: 'say', id: cueId(e.cue) });
        out.push((e.cue - 1) % 2 === 0
          ? { do: 'flash', ids: [cueId(e.cue)], seconds: TURN_FLASH_S, say: false }
          : { do: 'line', id: cueId(e.cue), move: e.move });
      } else if (e.type === 'say') {
        const id = e.line === 'screen' ? 'onboard-say-eyes-face' : `onboard-say-${e.line}`;
        out.push({ do: 'say', id }, { do: 'line', id, move: e.move });
        if (e.line === 'good' && e.cue !== undefined) out.push({ do: 'line', id: cueId(e.cue), move: e.move });
      } else if (e.type === 'hit') {
        record.index = Math.min(coach.index() + 1, turns.length - 1);
        record.base = coach.base();
      } else if (e.type === 'miss') {
        misses.push(e.why);
      } else if (e.type === 'end') {
        out.push({ do: 'camera', on: false });
        if (record.only === 'turns') endTake(out);
        else startWait(out, t, null);
        return;
      }
    }
    if (!misses.length) return;
    if (record.attempts >= ATTEMPTS) {
      giveUp(out);
      return;
    }
    record.attempts += 1;
    record.base = coach.base();
    const reason = misses.includes('wrong') ? 'eyes way' : misses.includes('far') ? 'eyes far' : 'eyes more';
    out.push(mark('wait', { rewind: 'last' }));
    coach.retry(t);
    retryCue = 1 + 2 * coach.index();
    out.push({ do: 'flash', ids: [cueId(retryCue), ...reasonIds(reason)], seconds: EYE_TIMES.lead, say: true });
  }

  return {
    // The actions that start (or resume) the take at its saved phase, at run time t.
    start(t) {
      const out = [];
      lastT = t;
      if (record.rewind) {
        out.push(mark('wait', { rewind: record.rewind }));
        record.rewind = null;
      }
      const reason = record.reason;
      record.reason = null;
      if (record.phase === 'turns') startTurns(out, t, reason);
      else if (record.phase === 'wait') startWait(out, t, reason);
      else if (record.phase === 'dot') {
        out.push({ do: 'line', id: cueId(9) }, { do: 'say', id: cueId(9) });
        startLeg(out, t, record.leg);
      } else if (record.phase === 'call') startCall(out, t);
      else startCamera(out, t);
      return out;
    },

    // A face sample ({ face, yaw, pitch, lostMs }, or null when none came) at run time t.
    sample(s, t) {
      const out = [];
      if (finished) return out;
      const dt = lastT === null ? 0 : Math.max(0, t - lastT);
      lastT = t;
      watchLost(out, s, t);
      const inPhase = t - phaseStart;
      switch (record.phase) {
        case 'camera':
          if (s?.face) {
            camera.yaws.push(s.yaw);
            camera.pitches.push(s.pitch);
          }
          if (inPhase >= EYE_TIMES.camera) {
            if (camera.yaws.length) {
              record.camYaw = median(camera.yaws);
              record.camPitch = median(camera.pitches);
            }
            if (record.only === 'camera') endTake(out);
            else startTurns(out, t, null);
          }
          break;
        case 'turns':
          turnsStep(out, s, t);
          break;
        case 'wait':
          if (inPhase >= (record.reason ? EYE_TIMES.waitWithReason : EYE_TIMES.wait)) {
            record.reason = null;
            startLeg(out, t, 0);
          }
          break;
        case 'dot':
          watchHead(out, s, t, dt);
          if (inPhase >= EYE_TIMES.dotHold + EYE_TIMES.dotMove) {
            if (record.leg < DOT_LEGS.length - 1) startLeg(out, t, record.leg + 1);
            else if (dotHeadFailed() && record.attempts < ATTEMPTS) {
              record.attempts += 1;
              record.dotTime = 0;
              record.movedTime = 0;
              out.push(mark('wait', { rewind: 'screen' }));
              startWait(out, t, 'dot_head');
            } else startCall(out, t);
          }
          break;
        case 'call':
          watchHead(out, s, t, dt);
          if (inPhase >= EYE_TIMES.call) {
            if (markFailed) {
              finished = true;
              out.push({ do: 'end' }, { do: 'keep', keep: false }, { do: 'hold', id: 'onboard-held-camera' });
            } else endTake(out);
          }
          break;
        default:
          break;
      }
      return out;
    },

    // The answer of eye_take_end (after an 'end' action): keep, redo the failing part, or give up.
    check(answer) {
      const out = [];
      if (!(Number(answer?.frames) >= 5) || !(Number(answer?.face) >= 0.1)) {
        Object.assign(record, freshEyeRecord(), { attempts: record.attempts });
        out.push({ do: 'keep', keep: false }, { do: 'hold', id: 'onboard-held-noface' });
        return out;
      }
      const failing = dotHeadFailed() ? 'dot_head' : failingLimit(shot.check, answer);
      if (!failing) {
        out.push({ do: 'keep', keep: true }, { do: 'done' });
        return out;
      }
      if (record.attempts >= ATTEMPTS) {
        out.push({ do: 'keep', keep: false }, { do: 'later' });
        return out;
      }
      record.attempts += 1;
      const dotPassed = !dotHeadFailed() && passes(shot.check, answer, ['screen_open', 'screen_off', 'dot_follow']);
      const turnPassed = passes(shot.check, answer, ['turn_open', 'turn_spread']);
      record.reason = failing;
      record.dotTime = 0;
      record.movedTime = 0;
      if (DOT_ITEMS.includes(failing)) {
        Object.assign(record, { phase: 'wait', rewind: 'screen', only: null });
        out.push({ do: 'redo', from: 'phase' });
      } else if (TURN_ITEMS.includes(failing)) {
        Object.assign(record, { phase: 'turns', index: 0, rewind: 'turn', only: dotPassed ? 'turns' : null });
        out.push({ do: 'redo', from: 'phase' });
      } else {
        Object.assign(record, { phase: 'camera', index: 0, rewind: 'camera', only: dotPassed && turnPassed ? 'camera' : null });
        record.reason = null;
        out.push({ do: 'redo', from: 'lead', ids: reasonIds(failing) });
      }
      return out;
    },

    markFailed() {
      markFailed = true;
    },
    // The asked turn is "down" (the chin rule does not apply then).
    askedDown: () => record.phase === 'turns' && coach.isDown(),
    // Seconds into the take's 46 (its lead not counted).
    progressSeconds(t) {
      const inPhase = Math.max(0, t - phaseStart);
      switch (record.phase) {
        case 'camera': return Math.min(EYE_TIMES.camera, inPhase);
        case 'turns': return 5 + 20 * coach.progress();
        case 'wait': return 25;
        case 'dot': return 27 + (13 * (record.leg + Math.min(1, inPhase / (EYE_TIMES.dotHold + EYE_TIMES.dotMove)))) / 3;
        case 'call': return 40 + Math.min(EYE_TIMES.call, inPhase);
        default: return 0;
      }
    },
  };
}
