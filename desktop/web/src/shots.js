// The guided recording's shot catalogue (desktop/web/shots.json, the same file the app embeds) and
// what the page derives from it: main and fill shots, lead times, run lengths and their words, the
// shots for coverage bins and the fill shots for head cells. No DOM here.
import catalogue from '../shots.json' with { type: 'json' };

export const SHOTS = Object.freeze(catalogue.map((shot) => Object.freeze(shot)));

// The seven coverage bins, in the order Settings offers them.
export const BINS = Object.freeze(['talking', 'turns', 'fast', 'hands', 'lookdown', 'lean', 'backlight']);

// The head cells a fill run can fill, in the order fill shots are chosen.
export const CELLS = Object.freeze(['front', 'left', 'right', 'up', 'down', 'hands']);

export const isFillShot = (name) => typeof name === 'string' && name.startsWith('fill_');

export const shotNamed = (name) => SHOTS.find((shot) => shot.name === name) ?? null;

// Every shot of a full run, in catalogue order.
export const MAIN_SHOTS = Object.freeze(SHOTS.filter((shot) => !isFillShot(shot.name)));

// The fill shot that lists the cell, or null (hands has none).
export function fillShotOf(cell) {
  return SHOTS.find((shot) => isFillShot(shot.name) && shot.cells.includes(cell))?.name ?? null;
}

// Seconds of instruction before a shot's first cue: longer for the light shot, which asks her to
// move, shorter for a fill shot.
export function leadSeconds(shot) {
  if (shot.coach?.light) return 7;
  if (isFillShot(shot.name)) return 4;
  return 3.2;
}

const asShot = (shot) => (typeof shot === 'string' ? shotNamed(shot) : shot);

// Seconds of a run of these shots (records or names), lead times included.
export function runSeconds(shots) {
  let total = 0;
  for (const item of shots) {
    const shot = asShot(item);
    if (shot) total += shot.seconds + leadSeconds(shot);
  }
  return total;
}

export const runMinutes = (shots) => Math.max(1, Math.round(runSeconds(shots) / 60));

// "about 40 seconds" below 90 s, else "about n minutes", through the lookup `t`.
export function runWords(shots, t) {
  const seconds = runSeconds(shots);
  if (seconds < 90) return t('shots-run-s', { s: Math.max(10, Math.round(seconds / 10) * 10) });
  return t('shots-run-min', { m: runMinutes(shots) });
}

// Names of the main shots that serve any of the bins, in catalogue order.
export function shotsForBins(bins) {
  const wanted = new Set(Array.isArray(bins) ? bins : []);
  return MAIN_SHOTS.filter((shot) => shot.bins.some((bin) => wanted.has(bin))).map((shot) => shot.name);
}

// The fill shots for these cells: per cell, in cell order, its fill shot; front counts twice.
export function fillShotsForCells(cells) {
  const given = new Set(Array.isArray(cells) ? cells : []);
  const out = [];
  for (const cell of CELLS) {
    if (!given.has(cell)) continue;
    const shot = fillShotOf(cell);
    if (!shot) continue;
    out.push(shot);
    if (cell === 'front') out.push(shot);
  }
  return out;
}

// The message ids of a shot's words; k is the index of the cue in the catalogue.
export const instructionId = (name) => `shot-${name}-instruction`;
export const cueId = (name, k) => `shot-${name}-cue-${k}`;
