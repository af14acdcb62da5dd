// The chat's action area without the DOM: which look job belongs to the chat, what the area shows
// for the view, the job and the recording, and what the filter still needs. The caller draws the
// parts and passes the commands in.
import { MAIN_SHOTS, fillShotsForCells, runMinutes, shotsForBins } from '../shots.js';
import { fillCells } from '../places/fill-cells.js';
import { hasEdits, waitingForKeep } from '../chat/chat-rules.js';
import { savingOn } from './saving-rules.js';

const given = (v) => v !== null && v !== undefined;

const currentRound = (view) => (Array.isArray(view?.rounds) ? view.rounds : []).find((r) => r.round === view.on) ?? null;

// The job of the chat's look: of the look (or of none); the one making the kept variation of the
// current round when one is kept, else the last.
export function chatJob(jobs, look, view) {
  const mine = (Array.isArray(jobs) ? jobs : []).filter((job) => job && (job.look === look || !given(job.look)));
  const kept = view?.kept;
  if (given(kept) && kept !== 0 && given(view?.on)) {
    return mine.find((job) => Array.isArray(job.makingFor) && job.makingFor[0] === view.on && job.makingFor[1] === kept) ?? null;
  }
  return mine.at(-1) ?? null;
}

// A guided recording is up, recording or sending.
export const recordingBusy = (onboard) => onboard?.pane === 'capture' || onboard?.recording === true || onboard?.uploading === true;

// The parts of the action area, in order: { kind } with
//   'keep' (the keep button), 'kept-line', 'retry-run', 'missing' (refill link),
//   'create-off' (disabled Create filter and the saving-off text), 'variety-sending' { uploading },
//   'fill' { fill }, 'needs-calls', 'create' { ready, etaS, minutes },
//   'sending' { uploading }, 'record' { job }, 'saving-off', 'job-failed' { job }.
// o: { view, drawing, filling, pending, failedRun, job, state, needs }.
export function actionParts(o) {
  const view = o.view;
  if (!view) return [];
  if (!hasEdits(view)) return view.undo && view.kept === 0 ? [{ kind: 'kept-line' }] : [];
  if (o.drawing || o.filling || o.pending) return [];
  if (o.failedRun) return [{ kind: 'retry-run' }];
  const parts = [];
  const round = currentRound(view);
  if (round && !view.stale && [0, 1].some((i) => !round.pics?.[i])) parts.push({ kind: 'missing' });
  const kept = view.kept;
  const filters = Array.isArray(view.filters) ? view.filters : [];
  if (given(kept) && kept > 0 && !view.making && filters.some((f) => f?.round === view.on && f?.i === kept)) return parts;
  const job = o.job;
  const state = o.state;
  if (!view.making || !job || (job.step === 'idle' && state?.shape?.model !== true)) return [...parts, ...keepAndCreate(o)];
  if (job.step === 'recording') {
    if (recordingBusy(state?.onboard)) parts.push({ kind: 'sending', uploading: state.onboard.uploading === true });
    else if (savingOn(state)) parts.push({ kind: 'record', job });
    else parts.push({ kind: 'saving-off' });
  } else if (job.step === 'failed') parts.push({ kind: 'job-failed', job });
  return parts;
}

function keepAndCreate(o) {
  const view = o.view;
  const parts = [];
  const waiting = waitingForKeep(view);
  if (waiting) parts.push({ kind: 'keep' });
  if (view.undo) parts.push({ kind: 'kept-line' });
  if (waiting || !given(view.kept) || view.kept === 0) return parts;
  const state = o.state;
  if (!savingOn(state)) return [...parts, { kind: 'create-off' }];
  const needs = o.needs ?? { ready: true, variety: false, etaS: null, shots: [], short: [] };
  if (needs.variety) {
    if (recordingBusy(state?.onboard)) parts.push({ kind: 'variety-sending', uploading: state.onboard.uploading === true });
    else if (needs.fill?.cells?.length && needs.fill.shots.length) parts.push({ kind: 'fill', fill: needs.fill });
    else parts.push({ kind: 'needs-calls' });
    return parts;
  }
  parts.push({ kind: 'create', ready: needs.ready, etaS: needs.etaS ?? null, minutes: needs.ready ? null : neededMinutes(needs) });
  return parts;
}

// Minutes of her on camera still needed: the named shots, else the main shots that cover the short
// bins, else all main shots.
function neededMinutes(needs) {
  if (Array.isArray(needs.shots) && needs.shots.length) return runMinutes(needs.shots);
  const covering = shotsForBins(needs.short);
  return runMinutes(covering.length ? covering : MAIN_SHOTS);
}

// The signature of a needs request: nothing is asked again while it is unchanged. While a variety
// need is known the minute is part of it, so the places are looked at again each minute.
export function needsSignature(look, view, state, varietyKnown, nowMs) {
  const ob = state?.onboard ?? {};
  return JSON.stringify([look, view?.regions ?? [], view?.hair === true, editWords(view), ob.recorded ?? null,
    ob.uploading ?? null, ob.ended ?? null, state?.shape?.model ?? null, varietyKnown ? Math.floor(nowMs / 60000) : null]);
}

const editWords = (view) => (Array.isArray(view?.transforms) ? view.transforms : []).map((t) => String(t?.text ?? '')).join('; ');

// What the filter still needs, through `call` (failures count as no answer):
// { ready, short, shots, variety, etaS, fill: { cells, shots } | null }.
export async function askNeeds(call, view) {
  const words = editWords(view);
  const regions = Array.isArray(view?.regions) ? view.regions : [];
  const ask = (kind) => call('needs', { kind, regions, words }).catch(() => null);
  const look = regions.length ? await ask('look') : null;
  const hair = view?.hair === true ? await ask('hair') : null;
  const answers = [look, hair].filter((a) => a && typeof a === 'object');
  const short = [...new Set(answers.filter((a) => a.ready !== true).flatMap((a) => (Array.isArray(a.short) ? a.short : [])))];
  let shots = [];
  if (short.length) {
    const named = await call('capture_shots', { bins: short }).catch(() => null);
    shots = Array.isArray(named) ? named.filter((s) => typeof s === 'string') : [];
  }
  const variety = answers.some((a) => a.variety === true);
  let fill = null;
  if (variety) {
    const places = await call('get_places', {}).catch(() => null);
    const current = places ? await call('current_place', {}).catch(() => null) : null;
    const cells = places ? fillCells(places, current) : [];
    fill = { cells, shots: fillShotsForCells(cells) };
  }
  const etaS = typeof look?.etaS === 'number' ? look.etaS : null;
  return { ready: short.length === 0 && !variety, short, shots, variety, etaS, fill };
}
