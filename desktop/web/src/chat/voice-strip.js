// The voice rows of the strip above the chat field: the three samples of a wanted round (due 480 s
// after asking) and a voice being made from a round (its started time plus its estimate), each with
// a close button that stops it. The rows repaint every 5 s.
import { setHidden } from '../adjust/draw-helpers.js';
import { h } from '../dom.js';
import { durationWords } from '../duration-words.js';
import { t } from '../i18n.js';
import { buildProgressRow } from '../making/making-strip.js';
import { makingProgress, samplesProgress, voiceName, voiceOf } from './voice-rules.js';

const TICK_MS = 5000;

// The rows a view wants: [{ key, label, round, paint(nowS) → { p, remaining } }].
function wantedRows(view, voices) {
  const out = [];
  for (const round of Array.isArray(view?.voiceRounds) ? view.voiceRounds : []) {
    if (round?.wanted) {
      out.push({ key: `s/${round.round}`, label: t('voice-strip-samples'), round: round.round,
        paint: (nowS) => samplesProgress(round.until, nowS) });
      continue;
    }
    const voice = voiceOf(voices, round?.voice);
    if (voice && voice.status === 'making' && !voice.failed && !voice.held) {
      out.push({ key: `v/${round.round}`, label: voiceName(voice, t), round: round.round,
        paint: (nowS) => makingProgress(voice, nowS) });
    }
  }
  return out;
}

// onCancel(round): its close button was pressed.
export function buildVoiceStrip({ onCancel }) {
  const el = h('div', { class: 'making-strip voice-strip', hidden: true });
  const rows = new Map(); // key → { view, want }
  let ticker = null;

  const paint = (row) => {
    const { p, remaining } = row.want.paint(Date.now() / 1000);
    row.view.paint(p, remaining === null ? '' : durationWords(remaining, t));
  };

  function draw(view, voices) {
    const wanted = wantedRows(view, voices);
    const keys = new Set(wanted.map((w) => w.key));
    for (const [key, row] of rows) {
      if (!keys.has(key)) {
        row.view.el.remove();
        rows.delete(key);
      }
    }
    for (const want of wanted) {
      let row = rows.get(want.key);
      if (!row || row.label !== want.label) {
        row?.view.el.remove();
        row = { label: want.label, want };
        row.view = buildProgressRow({ label: want.label, aria: t('voice-creating-aria'), close: t('voice-cancel'),
          onClose: () => onCancel(row.want.round) });
        rows.set(want.key, row);
        el.append(row.view.el);
      }
      row.want = want;
      paint(row);
    }
    setHidden(el, rows.size === 0);
    if (rows.size && !ticker) {
      ticker = setInterval(() => rows.forEach(paint), TICK_MS);
    } else if (!rows.size && ticker) {
      clearInterval(ticker);
      ticker = null;
    }
  }

  return { el, draw };
}
