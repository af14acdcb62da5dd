// The head-turn coach of a turns take: it waits until she faces the screen, asks for one turn at
// a time, corrects her (further, not so far, the other way, hold it), counts a turn held for its
// hold time and gives a turn up after a while. No DOM and no clock here: every sample comes with
// its time in run seconds.

// Degrees and seconds; `shots` for turns takes in the guided recording, `eyes` for the eye take.
export const COACH_SETTINGS = Object.freeze({
  shots: Object.freeze({
    frontYaw: 12, frontPitch: 10, settle: 0.6, back: 0.4, yaw: 33, pitch: 18, yawMax: 50, pitchMax: 32, downMax: 32,
    hold: 1, wrong: 12, moving: 8, further: 1.8, nudge: 3.2, gap: 2.4, giveUp: 12, backGiveUp: 8,
  }),
  eyes: Object.freeze({
    frontYaw: 8, frontPitch: 6, settle: 0.6, back: 0.4, yaw: 24, pitch: 14, yawMax: 42, pitchMax: 30, downMax: 45,
    hold: 1, wrong: 10, moving: 6, further: 5.5, nudge: 7, gap: 3, giveUp: 18, backGiveUp: 8,
  }),
});

export const TURNS = Object.freeze(['left', 'right', 'up', 'down']);

const LOST_MS = 1500;
const BASE_SAMPLES = 60;
const NEAR_BASE = 20; // pitch within this of the base still seeds it
const OFF_AXIS = 20;
const OFF_AXIS_WAIT = 1.2;
const SCREEN_CALL_WAIT = 1.5;
const SCREEN_CALL_GAP = 4;
const LOST_DOWN_TOO_FAR = 20;

const sideways = (turn) => turn === 'left' || turn === 'right';

// The pitch base: the upper middle of the frontal pitches seen.
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// turns: the asked turns in order, each followed by its way back to the screen; firstCue: the cue
// index of the first turn (its way back is the next index, the next turn the one after).
export function createCoach({ turns, settings = COACH_SETTINGS.shots, firstCue = 0 }) {
  const c = settings;
  let index = 0;
  let phase = 'settle';
  const pitches = [];
  let base = null;
  let phaseStart = null;
  let frontalSince = null;
  let held = 0;
  let peak = 0;
  let opposite = 0;
  let tooFar = false;
  let lastT = null;
  let lastSaid = -Infinity;
  let lastCue = -Infinity;
  let lastScreenCall = -Infinity;
  const told = new Set();

  const turnCue = () => firstCue + 2 * index;
  const backCue = () => firstCue + 2 * index + 1;

  function enter(next, t) {
    phase = next;
    phaseStart = t;
    frontalSince = null;
    held = 0;
    peak = 0;
    opposite = 0;
    tooFar = false;
  }

  // A correction line, when `gap` has passed since the last spoken line.
  function correct(out, t, line, move) {
    if (t - lastSaid < c.gap) return;
    lastSaid = t;
    out.push({ type: 'say', line, move });
  }

  function sayCue(out, t, cue, move) {
    lastCue = t;
    lastSaid = t;
    out.push({ type: 'cue', cue, move });
  }

  // The next pair, or the end.
  function nextPair(out, t, after) {
    index += 1;
    if (index >= turns.length) {
      enter('end', t);
      out.push({ type: 'end' });
      return;
    }
    enter(after, t);
  }

  function go(out, t) {
    enter('go', t);
    sayCue(out, t, turnCue(), turns[index]);
  }

  function whyMissed() {
    if (opposite >= c.wrong && opposite > peak) return 'wrong';
    if (peak < c.moving) return 'still';
    if (tooFar) return 'far';
    return 'short';
  }

  function settleOrBack(out, s, t, frontal) {
    if (frontal) frontalSince ??= t;
    else frontalSince = null;
    const need = phase === 'settle' ? c.settle : c.back;
    const inPhase = t - phaseStart;
    if (frontalSince !== null && t - frontalSince >= need && base !== null) {
      if (phase === 'back') {
        nextPair(out, t, 'go');
        if (phase === 'go') sayCue(out, t, turnCue(), turns[index]);
        return;
      }
      go(out, t);
      return;
    }
    if (phase === 'back' && inPhase >= c.backGiveUp) {
      nextPair(out, t, 'settle');
      return;
    }
    if ((Number(s.lostMs) || 0) > LOST_MS) {
      correct(out, t, 'lost', 'frame');
      return;
    }
    const wait = phase === 'settle' ? SCREEN_CALL_WAIT : c.nudge;
    if (!frontal && s.face && inPhase >= wait && t - lastScreenCall >= SCREEN_CALL_GAP) {
      lastScreenCall = t;
      if (phase === 'back') sayCue(out, t, backCue(), 'center');
      else correct(out, t, 'screen', 'center');
    }
  }

  function going(out, s, t, dt) {
    const turn = turns[index];
    const inPhase = t - phaseStart;
    let holding = false;
    if (!s.face) {
      // The tracker loses a face looking down: a turn down that got going counts as held.
      if (turn === 'down' && peak >= c.moving) holding = true;
      else if (peak >= LOST_DOWN_TOO_FAR) {
        tooFar = true;
        correct(out, t, 'too-far', 'center');
      } else if ((Number(s.lostMs) || 0) > LOST_MS) correct(out, t, 'lost', 'frame');
    } else {
      const a = turn === 'left' ? s.yaw : turn === 'right' ? -s.yaw : turn === 'up' ? s.pitch - base : base - s.pitch;
      const reach = sideways(turn) ? c.yaw : c.pitch;
      const limit = sideways(turn) ? c.yawMax : turn === 'down' ? c.downMax : c.pitchMax;
      peak = Math.max(peak, a);
      opposite = Math.max(opposite, -a);
      const off = sideways(turn) ? Math.abs(s.pitch - base) : Math.abs(s.yaw);
      const cueDue = t - lastCue >= c.nudge;
      if (a > limit) {
        tooFar = true;
        correct(out, t, 'too-far', 'center');
      } else if (a >= reach) holding = true;
      else if (a <= -c.wrong) correct(out, t, 'other-way', turn);
      else if (off >= OFF_AXIS && a < c.moving && inPhase >= OFF_AXIS_WAIT) {
        if (cueDue) sayCue(out, t, turnCue(), turn);
      } else if (a >= c.moving && inPhase >= c.further) correct(out, t, 'further', turn);
      else if (a < c.moving && inPhase >= c.nudge && cueDue) sayCue(out, t, turnCue(), turn);
    }
    if (holding) {
      held += dt;
      if (!told.has('hold')) {
        told.add('hold');
        lastSaid = t;
        out.push({ type: 'say', line: 'hold', move: turn });
      }
      if (held >= c.hold) {
        out.push({ type: 'hit', turn });
        lastSaid = t;
        out.push({ type: 'say', line: 'good', cue: backCue(), move: 'center' });
        enter('back', t);
        return;
      }
    }
    if (inPhase >= c.giveUp) {
      out.push({ type: 'miss', turn, why: whyMissed() });
      sayCue(out, t, backCue(), 'center');
      enter('back', t);
    }
  }

  return {
    // The events of one sample ({ face, yaw, pitch, lostMs }) at run time t (seconds).
    feed(s, t) {
      const out = [];
      if (phase === 'end') return out;
      const dt = lastT === null ? 0 : Math.max(0, t - lastT);
      lastT = t;
      phaseStart ??= t;
      const face = s.face === true;
      if (phase !== 'go' && face && Math.abs(s.yaw) < c.frontYaw && (base === null || Math.abs(s.pitch - base) < NEAR_BASE)) {
        pitches.push(s.pitch);
        if (pitches.length > BASE_SAMPLES) pitches.shift();
        base = median(pitches);
      }
      const frontal = face && base !== null && Math.abs(s.yaw) < c.frontYaw && Math.abs(s.pitch - base) < c.frontPitch;
      if (phase === 'go') going(out, { ...s, face }, t, dt);
      else settleOrBack(out, { ...s, face }, t, frontal);
      return out;
    },
    // The turn asked for now (while going), else null.
    asked: () => (phase === 'go' ? turns[index] : null),
    isDown: () => phase === 'go' && turns[index] === 'down',
    phase: () => phase,
    index: () => index,
    base: () => base,
    progress() {
      if (phase === 'end') return 1;
      const part = phase === 'back' ? 0.75 : phase === 'go' ? Math.min(0.5, held / c.hold / 2) : 0;
      return Math.min(1, (index + part) / turns.length);
    },
    // Resumes at a saved turn with a saved base (the eye take after a hold).
    seed(at, pitchBase) {
      index = Math.max(0, Math.min(turns.length - 1, at | 0));
      if (typeof pitchBase === 'number' && Number.isFinite(pitchBase)) {
        pitches.length = 0;
        pitches.push(pitchBase);
        base = pitchBase;
      }
      enter('settle', lastT);
    },
    // Settles again on the same turn.
    retry(t) {
      lastT = t;
      enter('settle', t);
    },
  };
}

// The order of a fill run's turns take: four picks weighted by what each turn still misses
// (weights per turn, all 1 when unknown), never the same turn twice in a row when another has
// weight left. `random` returns 0..1.
export function turnsOrder(weights, previous, random = Math.random) {
  const left = Object.fromEntries(TURNS.map((turn) => [turn, Number(weights?.[turn] ?? 1) || 0]));
  const picks = [];
  let last = previous ?? null;
  for (let n = 0; n < 4; n++) {
    let candidates = TURNS.filter((turn) => left[turn] > 0 && turn !== last);
    if (!candidates.length) candidates = TURNS.filter((turn) => left[turn] > 0);
    if (!candidates.length) candidates = TURNS.filter((turn) => turn !== last);
    const weight = (turn) => Math.max(left[turn], 0.25);
    const total = candidates.reduce((sum, turn) => sum + weight(turn), 0);
    let r = random() * total;
    let pick = candidates[candidates.length - 1];
    for (const turn of candidates) {
      r -= weight(turn);
      if (r < 0) {
        pick = turn;
        break;
      }
    }
    picks.push(pick);
    left[pick] -= 1;
    last = pick;
  }
  return picks;
}

// A turns take of the picks on the shot's own time grid: each pick's cue and its way back keep
// their words (cue indexes into the shot's cues); the cells are the distinct picks.
export function turnsTake(shot, picks) {
  const grid = shot.cues.map(([time]) => time);
  const cueOf = (turn) => shot.moves.indexOf(turn);
  const cues = [];
  const moves = [];
  picks.forEach((turn, i) => {
    const k = cueOf(turn);
    cues.push({ at: grid[2 * i], cue: k, words: shot.cues[k][1] });
    cues.push({ at: grid[2 * i + 1], cue: k + 1, words: shot.cues[k + 1][1] });
    moves.push(turn, 'center');
  });
  return { cues, moves, turns: picks, cells: [...new Set(picks)] };
}
