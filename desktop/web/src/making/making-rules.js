// The making strip's numbers and the sending bar's words. No DOM here: times come in as
// arguments and texts through the caller's lookup `t`.
import { durationWords, timeLeftWords } from '../duration-words.js';

// How far the time shown may run ahead of the last estimate, and how much must stay.
const MAX_AHEAD_S = 180;
const KEEP_S = 30;
// A new estimate this much above the one shown (or more) is shown; a smaller rise is not.
const RISE_SHOWN_S = 300;
const CAP = 0.99;

// Sizes: at least 10⁹ bytes in GB with one decimal, else whole MB (never 0 MB for something).
export function sizeMessage(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  if (b >= 1e9) return ['send-gb', { n: (b / 1e9).toFixed(1) }];
  return ['send-mb', { n: b > 0 ? Math.max(1, Math.round(b / 1e6)) : 0 }];
}

export const sizeWords = (bytes, t) => t(...sizeMessage(bytes));

// The sending bar's words for the recording's `send` record ({ sent, total, etaS } or nothing).
export function sendWords(send, t) {
  const total = Number(send?.total) || 0;
  if (!send || total <= 0) return t('send-preparing');
  const sent = Number(send.sent) || 0;
  const words = t('send-of', { sent: sizeWords(sent, t), total: sizeWords(total, t) });
  const eta = send.etaS;
  return typeof eta === 'number' && Number.isFinite(eta) && sent < total ? `${words} · ${timeLeftWords(eta, t)}` : words;
}

// The sending bar's width, 0.02..1.
export function sendFraction(send) {
  const total = Number(send?.total) || 0;
  if (total <= 0) return 0.02;
  return Math.max(0.02, Math.min(1, (Number(send.sent) || 0) / total));
}

const known = (eta) => typeof eta === 'number' && Number.isFinite(eta);

// One making row's memory across paints: create one per row and give it each paint's job and time.
// paint(job, nowMs) → { bar: 0..1, words: text or null (the time or a message), eta (seconds or
// null), closable }.
export function createStripRow() {
  let jobId = null;
  let signature = null;
  let base = null; // { p, eta, at }
  let shown = null; // { p, eta }

  function extrapolate(now) {
    let p = base.p;
    let eta = base.eta;
    if (known(eta) && eta > 0) {
      const r = Math.min(Math.max(0, (now - base.at) / 1000), MAX_AHEAD_S, Math.max(eta - KEEP_S, 0));
      p += ((1 - p) * r) / eta;
      eta -= r;
    }
    if (shown) {
      p = Math.max(p, shown.p);
      if (known(eta) && known(shown.eta) && eta < shown.eta + RISE_SHOWN_S) eta = Math.min(eta, shown.eta);
    }
    shown = { p, eta: known(eta) ? eta : null };
    return { p: Math.min(p, CAP), eta: shown.eta };
  }

  return {
    paint(row, now) {
      const job = row?.job ?? null;
      if (row?.step === 'sending') return { bar: 0, words: { id: 'making-sending' }, eta: null, closable: true };
      if (row?.step === 'downloading' || job?.state === 'ready') {
        return { bar: 1, words: { id: 'making-downloading' }, eta: null, closable: false };
      }
      const closable = row?.step === 'job';
      if (typeof job?.message === 'string' && job.message.startsWith('Paused')) {
        return { bar: Number(job.progress) || 0, words: { text: job.message }, eta: null, closable, paused: true };
      }
      const id = job?.jobId ?? null;
      if (id !== jobId) {
        jobId = id;
        signature = null;
        base = null;
        shown = null;
      }
      const sig = JSON.stringify([job?.state ?? null, job?.progress ?? null, job?.etaS ?? null]);
      if (sig !== signature || !base) {
        signature = sig;
        base = { p: Math.max(0, Math.min(1, Number(job?.progress) || 0)), eta: known(job?.etaS) ? job.etaS : null, at: now };
      }
      const { p, eta } = extrapolate(now);
      return { bar: p, words: eta === null ? null : { eta }, eta, closable };
    },
  };
}

// A paint's words as text.
export function stripWords(words, t) {
  if (!words) return '';
  if (words.id) return t(words.id);
  if (words.text !== undefined) return words.text;
  return durationWords(words.eta, t);
}
