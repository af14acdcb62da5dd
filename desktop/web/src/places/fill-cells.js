// Which head cells a recording in the current place should fill, from a places answer and the
// current place. No DOM here.
import { CELLS } from '../shots.js';

const isCell = (cell) => CELLS.includes(cell);

// The cells the service wants at all, in cell order; all six when it names none.
export function wantedCells(answer) {
  const named = Array.isArray(answer?.cells) ? answer.cells.filter(isCell) : [];
  return named.length ? CELLS.filter((cell) => named.includes(cell)) : [...CELLS];
}

// The places a user sees: every place but the buckets of clips without one.
export const listedPlaces = (answer) =>
  (Array.isArray(answer?.places) ? answer.places : []).filter((place) => place && !place.unplaced);

const countsOf = (cells, cell) => cells?.[cell] ?? {};
const wantOf = (cells, cell) => Number(countsOf(cells, cell).want) || 0;

// The entry that decides for the current place: the current light's (an empty one when the place
// has never been seen in that light), its only light, or else the place itself.
function deciding(place, light) {
  const lights = Array.isArray(place.lights) ? place.lights : [];
  if (light) {
    const seen = lights.find((entry) => entry?.light === light);
    if (seen) return seen;
    const cells = {};
    for (const cell of CELLS) cells[cell] = { have: 0, want: wantOf(place.cells, cell) };
    return { light, cells, missing: CELLS.filter((cell) => cells[cell].want > 0), days_short: [] };
  }
  return lights.length === 1 ? lights[0] : place;
}

// `current` is current_place's answer (or null when there is none).
export function fillCells(answer, current) {
  const candidates = wantedCells(answer);
  if (answer?.first) return candidates;
  const place = listedPlaces(answer).find((p) => current?.id != null && p.id === current.id);
  if (!place) return candidates;
  const entry = deciding(place, current?.light ?? null);
  const missing = Array.isArray(entry.missing) ? entry.missing : [];
  const daysShort = Array.isArray(entry.days_short) ? entry.days_short : [];
  return candidates.filter((cell) => {
    if (missing.includes(cell) || daysShort.includes(cell)) return true;
    const counts = countsOf(entry.cells, cell);
    return (Number(counts.have) || 0) < (Number(counts.want) || 0);
  });
}
