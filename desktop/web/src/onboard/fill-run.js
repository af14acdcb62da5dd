// A fill run's choices: how long it will take, which shot comes next from the counts of what the
// place still lacks, when a cell is given up, and the words it ends with. No DOM here.
import { CELLS } from '../shots.js';
import { TURNS, turnsOrder } from './coach.js';

export const FILL_SHOT_CAP = 16;
const STRIKES_TO_GIVE_UP = 2;
const FILL_CELLS = ['front', 'left', 'right', 'up', 'down']; // hands has no fill shot
const SHOT_S = 20; // a fill_front shot with its lead
const PER_SHOT = 4;

const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// max(0, want − have − got) of a cell in fill_count's answer.
export const shortBy = (counts, cell) => Math.max(0, n(counts?.[cell]?.want) - n(counts?.[cell]?.have) - n(counts?.[cell]?.got));

// min(1, (have + got + counted in the running shot) / want); 1 when nothing is wanted.
export function cellFraction(counts, cell, running = 0) {
  const want = n(counts?.[cell]?.want);
  if (want <= 0) return 1;
  return Math.min(1, (n(counts[cell].have) + n(counts[cell].got) + running) / want);
}

// The minutes of the intro: 2 when the counts are unknown.
export function fillMinutes(counts) {
  if (!counts) return 2;
  const front = shortBy(counts, 'front');
  const rest = CELLS.filter((cell) => cell !== 'front').reduce((sum, cell) => sum + shortBy(counts, cell), 0);
  const runs = (front > 0 ? Math.ceil(front / PER_SHOT) : 0) + Math.ceil(rest / PER_SHOT);
  return Math.max(1, Math.round((runs * SHOT_S) / 60));
}

// The run's memory: shots played, strikes and given-up cells, the last turn of the last take.
export function createFillRun({ random = Math.random } = {}) {
  let played = 0;
  const strikes = new Map();
  const givenUp = new Set();
  let lastTurn = null;
  let fixed = null; // the list played when the counts are unknown

  const shortCells = (counts) => FILL_CELLS.filter((cell) => shortBy(counts, cell) > 0 && !givenUp.has(cell));

  return {
    played: () => played,
    givenUp: () => [...givenUp],
    // The next shot: { shot: 'fill_front' } or { shot: 'fill_turns', turns }, or { finish: cells still short }.
    next(counts) {
      if (!counts) {
        fixed ??= [
          { shot: 'fill_front' },
          { shot: 'fill_turns', turns: turnsOrder({}, null, random) },
          { shot: 'fill_front' },
          { shot: 'fill_turns', turns: turnsOrder({}, null, random) },
        ];
        return played < fixed.length ? fixed[played] : { finish: [] };
      }
      const short = shortCells(counts);
      if (!short.length || played >= FILL_SHOT_CAP) {
        return { finish: FILL_CELLS.filter((cell) => shortBy(counts, cell) > 0) };
      }
      // The cell that lacks most for what it wants decides; ties go to the first in cell order.
      let pick = short[0];
      for (const cell of short) {
        if (shortBy(counts, cell) / n(counts[cell].want) > shortBy(counts, pick) / n(counts[pick].want)) pick = cell;
      }
      if (pick === 'front') return { shot: 'fill_front' };
      const weights = Object.fromEntries(TURNS.map((turn) => [turn, short.includes(turn) ? shortBy(counts, turn) : 0]));
      const turns = turnsOrder(weights, lastTurn, random);
      return { shot: 'fill_turns', turns };
    },
    // A kept shot of these cells, with the counts before and after it.
    kept(cells, before, after, turns) {
      played += 1;
      if (turns?.length) lastTurn = turns.at(-1);
      if (!before || !after) return;
      for (const cell of cells) {
        if (n(after[cell]?.got) > n(before[cell]?.got)) strikes.delete(cell);
        else this.strike(cell);
      }
    },
    // A shot dropped (missed turns, too little frontal time): its missed cells count a strike.
    dropped(missedCells, turns) {
      played += 1;
      if (turns?.length) lastTurn = turns.at(-1);
      for (const cell of missedCells) this.strike(cell);
    },
    strike(cell) {
      const count = (strikes.get(cell) ?? 0) + 1;
      strikes.set(cell, count);
      if (count >= STRIKES_TO_GIVE_UP) givenUp.add(cell);
    },
  };
}

// The closing line: the cells still short by name, joined by the language's list format.
export function fillShortWords(cells, t, list) {
  return t('onboard-fill-short', { what: list(cells.map((cell) => t(`clips-cell-${cell}`))) });
}
