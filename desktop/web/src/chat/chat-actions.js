// The chat's action area under the current round, drawn from the parts the action rules chose: the
// keep button and the kept line, the retry links, Create filter with what it takes, the recording a
// filter needs, and the job's own steps.
import { h } from '../dom.js';
import { durationWords } from '../duration-words.js';
import { t } from '../i18n.js';
import { savingOffText } from '../making/saving.js';
import { buildSendingBar } from '../making/sending-bar.js';
import { runWords } from '../shots.js';
import { tileName } from './chat-rounds.js';

const given = (v) => v !== null && v !== undefined;

function keepButton(view, held, o) {
  const round = view.rounds?.find((r) => r.round === view.on);
  const exists = (i) => (i === 0 ? Boolean(round?.now) : Boolean(round?.pics?.[i - 1]));
  const hIdx = given(held) && exists(held) ? held : null;
  let label = t('chat-keep');
  if (hIdx > 0) label = t('chat-keep-one', { name: tileName(hIdx) });
  else if (hIdx === 0) {
    const both = exists(1) && exists(2);
    label = both ? t('chat-discard-both') : t('chat-discard-one', { name: tileName(exists(1) ? 1 : 2) });
  }
  const button = h('button', { type: 'button', class: 'btn primary chat-keep', disabled: hIdx === null,
    onclick: () => o.keep(hIdx) }, label);
  const line = hIdx === 0
    ? h('p', { class: 'chat-keep-line' }, given(view.backTo) ? t('chat-go-back-to', { name: tileName(Number(view.backTo)) })
      : t('chat-start-again'))
    : null;
  return [button, line];
}

function keptLine(view, o) {
  const round = view.rounds?.find((r) => r.round === view.on);
  const kept = round?.kept ?? view.kept;
  let words;
  if (given(view.discarded)) words = t('chat-went-back', { name: tileName(Number(kept ?? 0)) });
  else {
    const others = [1, 2].filter((i) => Boolean(round?.pics?.[i - 1]));
    if (kept === 0 && others.length === 2) words = t('chat-both-discarded');
    else if (kept === 0 && others.length === 1) words = t('chat-some-discarded', { names: tileName(others[0]) });
    else words = t('chat-one-kept', { name: tileName(Number(kept ?? 0)) });
  }
  return h('p', { class: 'chat-kept-line' }, words, ' ',
    h('button', { type: 'button', class: 'text-link', onclick: () => o.keep(null) }, t('chat-undo')));
}

const takesText = (etaS) => t('chat-takes', { time: given(etaS) ? durationWords(etaS, t) : t('chat-about-hour') });
const createButton = (o, disabled) => h('button', { type: 'button', class: 'btn primary chat-create', disabled,
  onclick: () => o.create() }, t('chat-create-filter'));
const recordingLine = (uploading, sendingId, afterId, state) => (uploading
  ? [buildSendingBar(state?.onboard?.send), h('p', { class: 'chat-action-line' }, t(sendingId))]
  : [h('p', { class: 'chat-action-line' }, t(afterId))]);

// parts: from actionParts; o: { view, held, state, keep(i), retryRun(), refill(), create(), record(id),
// retryJob(id), fill(fill), redraw() }. Returns the area, or null when it has nothing.
export function buildActions(parts, o) {
  if (!parts.length) return null;
  const view = o.view;
  const out = [];
  for (const part of parts) {
    switch (part.kind) {
      case 'keep':
        out.push(...keepButton(view, o.held, o));
        break;
      case 'kept-line':
        out.push(keptLine(view, o));
        break;
      case 'retry-run':
        out.push(h('button', { type: 'button', class: 'btn chat-retry-run', onclick: () => o.retryRun() }, t('chat-try-again')));
        break;
      case 'missing':
        out.push(h('p', { class: 'chat-action-line chat-missing' }, t('chat-some-missing'), ' ',
          h('button', { type: 'button', class: 'text-link chat-refill', onclick: () => o.refill() }, t('chat-try-again'))));
        break;
      case 'create-off':
        out.push(createButton(o, true), savingOffText('chat-saving-off', o.state, o.redraw));
        break;
      case 'variety-sending':
        out.push(...recordingLine(part.uploading, 'chat-sending-filter', 'chat-after-recording-filter', o.state));
        break;
      case 'fill':
        out.push(h('div', { class: 'chat-needs' }, h('p', { class: 'chat-needs-title' }, t('chat-needs-title')),
          h('p', { class: 'chat-action-line' }, t('chat-needs-run', { run: runWords(part.fill.shots, t) })),
          h('button', { type: 'button', class: 'btn primary chat-record', onclick: () => o.fill(part.fill) }, t('chat-record-now'))));
        break;
      case 'needs-calls':
        out.push(createButton(o, true), h('p', { class: 'chat-action-line' }, t('chat-needs-calls')));
        break;
      case 'create':
        out.push(createButton(o, false), h('p', { class: 'chat-action-line chat-takes' }, part.ready
          ? t('chat-takes-end', { takes: takesText(part.etaS) })
          : t('chat-takes-after', { takes: takesText(part.etaS), minutes: part.minutes })));
        break;
      case 'sending':
        out.push(...recordingLine(part.uploading, 'chat-sending-starts', 'chat-starts-after-recording', o.state));
        break;
      case 'record':
        out.push(h('p', { class: 'chat-action-line' }, part.job.note ? String(part.job.note) : t('chat-first-record')),
          h('button', { type: 'button', class: 'btn primary chat-record', onclick: () => o.record(part.job.id) }, t('chat-record-now')));
        break;
      case 'saving-off':
        out.push(savingOffText('chat-saving-off', o.state, o.redraw));
        break;
      case 'job-failed':
        out.push(h('p', { class: 'chat-action-line' }, part.job.error ? String(part.job.error) : t('chat-making-didnt-work')),
          h('button', { type: 'button', class: 'btn chat-retry-job', onclick: () => o.retryJob(part.job.id) }, t('chat-try-again')));
        break;
      default:
        break;
    }
  }
  return h('div', { class: 'chat-actions' }, ...out);
}
