// The guided recording's decisions that need no page: the speed of its clock, which shots are
// turns takes, whether a first cue repeats the instruction, the first sentence of a held text,
// what a shot's summary means, and the words after "Once more.". No DOM here.
import { failingLimit } from './eyetake.js';
import { TURNS } from './coach.js';

// The time factor of every wait of a run (1 when unset or 0).
export function runSpeed(state) {
  const speed = Number(state?.onboard?.speed);
  return speed > 0 ? speed : 1;
}

// A tracked face whose bottom is below 0.97 of the frame: the chin is out of the picture.
export const chinOut = (s) => s?.face === true && Number(s.cy) + Number(s.size) / 2 > 0.97;

// A shot's moves of even length, every second one "center" and the others plain turns.
export function isTurnsTake(moves) {
  if (!Array.isArray(moves) || moves.length === 0 || moves.length % 2 !== 0) return false;
  return moves.every((move, i) => (i % 2 === 1 ? move === 'center' : TURNS.includes(move)));
}

// A fill shot that fills only the front cell: its frontal time is counted and checked.
export const isFrontOnly = (shot) => shot.name.startsWith('fill_') && shot.cells.length === 1 && shot.cells[0] === 'front';

const wordsOf = (text) => new Set(String(text).toLowerCase().match(/[a-z']+/g) ?? []);

// Whether the first cue repeats the instruction: the distinct words both share are at least 0.6
// of all distinct words of the two (English texts).
export function cueRepeatsInstruction(cue, instruction) {
  const a = wordsOf(cue);
  const b = wordsOf(instruction);
  const all = new Set([...a, ...b]);
  if (all.size === 0) return false;
  let shared = 0;
  for (const word of a) if (b.has(word)) shared += 1;
  return shared / all.size >= 0.6;
}

// The text up to and with its first sentence end.
export function firstSentence(text) {
  const value = String(text ?? '');
  const end = value.search(/[.!?。！？]/);
  return end < 0 ? value : value.slice(0, end + 1);
}

// The words after "Once more." for a failing metric or a missed take, or null.
export const AGAIN_IDS = Object.freeze({
  face: 'onboard-again-face', frontal: 'onboard-again-frontal', yaw_hi: 'onboard-again-yaw', yaw_lo: 'onboard-again-yaw',
  turn: 'onboard-again-turn', down: 'onboard-again-down', lean: 'onboard-again-lean', way: 'onboard-again-way',
  far: 'onboard-again-far',
});

// What a recorded shot's summary means: { hold: id } (dropped, the run holds), { redo: reason }
// (dropped, a second attempt follows) or { keep: true }.
export function judgeSummary(shot, summary, attempt) {
  if (!(Number(summary?.frames) >= 5) || !(Number(summary?.face) >= 0.1)) return { hold: 'onboard-held-noface' };
  if (Number(summary?.chin) > 0.25) return { hold: 'onboard-held-chin' };
  const failing = failingLimit(shot.check, summary);
  if (failing && attempt < 2) return { redo: failing };
  return { keep: true };
}

// The reason of a turns take's misses ({ turn, why } each).
export function missReason(misses) {
  if (misses.some((m) => m.why === 'wrong' || m.why === 'still')) return 'way';
  if (misses.some((m) => m.why === 'far')) return 'far';
  if (misses.every((m) => m.turn === 'down')) return 'down';
  return 'yaw_hi';
}

// Whether the frontal part is cut after shot k of the list: a frontal shot followed by one that is
// not, or the last, unless the routine is "guided" or it was cut already.
export function cutAfter(shots, k, onboard) {
  if (onboard?.routine === 'guided' || onboard?.cut === true) return false;
  if (!shots[k]?.frontal) return false;
  return k + 1 >= shots.length || !shots[k + 1]?.frontal;
}

// Front-only fill shots: the base is the median pitch of the last 80 samples facing the screen
// sideways; a sample is frontal when |yaw| < 20 and its pitch within 15 of the base.
export function createFrontalClock() {
  const pitches = [];
  let frontal = 0;
  return {
    add(sample, dt) {
      if (!sample?.face || !(Math.abs(sample.yaw) < 20)) return false;
      pitches.push(sample.pitch);
      if (pitches.length > 80) pitches.shift();
      const base = [...pitches].sort((a, b) => a - b)[Math.floor(pitches.length / 2)];
      const isFrontal = Math.abs(sample.pitch - base) < 15;
      if (isFrontal) frontal += dt;
      return isFrontal;
    },
    seconds: () => frontal,
  };
}
