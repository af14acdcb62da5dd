// Drawing the chat pane from the look's record: the messages, the rounds of pictures and voices,
// her pending words, the coach's note and the action area; a draw with nothing new does nothing.
import { h } from '../dom.js';
import { call, fileSrc } from '../frame.js';
import { t } from '../i18n.js';
import { actionParts, askNeeds, chatJob, needsSignature } from '../making/action-rules.js';
import { savingOn } from '../making/saving-rules.js';
import { buildActions } from './chat-actions.js';
import { placeItems, waitingForKeep } from './chat-rules.js';
import { messageKey, placeKey, roundKey, tileKey, voiceRoundKey } from './entry-marks.js';
import { buildRound, markEntry } from './chat-rounds.js';

const NEAR_BOTTOM_PX = 24;

// What the action area reads of the state.
export const actionState = (state) => [state?.shape?.jobs ?? null, state?.shape?.model ?? null, state?.onboard ?? null,
  state?.settings?.improve ?? null, state?.settings?.improveVoice ?? null, state?.mic ?? null];

export function addChatDrawing(pane) {
  const { current, recordOf, redrawNow, list, el, player, sampleFailures, voiceStrip } = pane;
  function bubble(who, text, extra = {}) {
    const el = h('div', { class: ['chat-msg', who, extra.err && 'err'], ...(extra.attrs ?? {}) },
      extra.pic ? h('img', { class: 'chat-sent-pic', src: extra.pic, alt: t('chat-picture-alt') }) : null,
      h('p', { class: 'chat-text' }, text), extra.after ?? null);
    markEntry(el, 'new', extra.entering);
    return el;
  }

  const picSrc = (pic) => (typeof pic === 'string' && pic.startsWith('data:image/') ? pic : fileSrc(String(pic)));

  // The action area under the current round (or at the end).
  function actionArea(rec) {
    const id = pane.look;
    const view = rec.view;
    if (view && view.kept > 0 && savingOn(pane.lastState)) ensureNeeds(id);
    const parts = actionParts({ view, drawing: rec.drawing, filling: rec.sidesComing, pending: rec.pending !== null,
      failedRun: rec.failed, job: chatJob(pane.lastState?.shape?.jobs, id, view), state: pane.lastState, needs: rec.needs });
    return buildActions(parts, {
      view, held: rec.held, state: pane.lastState, redraw: redrawNow,
      keep: (i) => pane.keep(i),
      retryRun: () => pane.drawPictures(id),
      refill: () => pane.sidesOf(id, 'chat_refill'),
      create: () => pane.createFilter(id),
      record: (job) => call('look_record', { id: job }).catch((reason) => pane.fail(id, reason)),
      retryJob: (job) => call('look_retry', { id: job }).catch((reason) => pane.fail(id, reason)),
      fill: (fill) => call('capture_cells', { cells: fill.cells, fill: true }).catch((reason) => pane.fail(id, reason)),
    });
  }

  // What the kept look still needs, asked again only when its signature changes.
  function ensureNeeds(id) {
    const rec = recordOf(id);
    const key = needsSignature(id, rec.view, pane.lastState, rec.needs?.variety === true, Date.now());
    if (key === rec.needsKey) return;
    rec.needsKey = key;
    askNeeds(call, rec.view).then((needs) => {
      if (rec.needsKey !== key) return;
      rec.needs = needs;
      if (id === pane.look) redrawNow();
    });
  }

  function draw() {
    const rec = current();
    const view = rec.view;
    const signature = JSON.stringify([pane.look, view, rec.pending, rec.note, rec.drawing, rec.sidesComing, rec.failed, rec.held, pane.voices,
      rec.voicing, rec.vbusy, player.playingKey(), [...sampleFailures], rec.needs, actionState(pane.lastState), rec.shots]);
    pane.drawForm();
    voiceStrip.draw(view, pane.voices);
    if (signature === pane.lastDrawn) return;
    pane.lastDrawn = signature;
    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_BOTTOM_PX;
    const messages = Array.isArray(view?.messages) ? view.messages : [];
    const children = [];
    const busy = rec.pending !== null || rec.drawing;
    const choosing = waitingForKeep(view);
    let actionsPlaced = false;
    const actions = actionArea(rec);
    const replies = pane.replyLines(view);
    const marks = rec.marks;
    for (const item of placeItems(view)) {
      if (item.kind === 'message') {
        const m = item.message;
        const lastError = item.at === messages.length - 1 && m.who === 'us' && m.err && !busy;
        const b = bubble(m.who === 'her' ? 'her' : 'us', replies.get(item.at) ?? m.text ?? '', {
          err: m.err, pic: m.pic ? picSrc(m.pic) : null, attrs: { 'data-at': item.at }, entering: marks.fresh(messageKey(item.at, m)),
          after: lastError ? h('button', { type: 'button', class: 'text-link chat-retry', onclick: () => pane.retry() }, t('chat-try-again')) : null,
        });
        if (m.who === 'her') b.querySelector('.chat-text').addEventListener('click', (e) => pane.startEdit(e.currentTarget, item.at, m.text ?? ''));
        children.push(b);
      } else if (item.kind === 'round') {
        const r = item.round;
        const isCurrent = r.round === view.on;
        const roundNew = marks.fresh(roundKey(r.round));
        const group = buildRound(r, {
          current: isCurrent, choosing: isCurrent && choosing, held: rec.held, kept: view.kept,
          pressable: isCurrent ? choosing && !busy : !busy && !choosing,
          filters: view.filters, live: view.live, filling: isCurrent && rec.sidesComing,
          onPick: (i) => pane.pick(r.round, i, isCurrent && choosing),
          onCopy: (i, button) => pane.copyMenu(r.round, i, button),
          peek: (src) => pane.peek(src ? { src, fit: 'contain' } : null),
          marks: (i, set, gone) => {
            const fresh = marks.fresh(tileKey(r.round, i, set));
            return { new: set && roundNew === null ? fresh : null, going: marks.going(placeKey(r.round, i), gone),
              dev: i > 0 && set ? marks.developing(r.round) : null };
          },
        });
        markEntry(group, 'new', roundNew);
        children.push(group);
        if (isCurrent && actions) {
          children.push(actions);
          actionsPlaced = true;
        }
      } else if (item.kind === 'voice') {
        const element = pane.voiceRound(item.round, rec);
        if (element) {
          markEntry(element, 'new', marks.fresh(voiceRoundKey(item.round.round)));
          children.push(element);
        }
      }
    }
    if (rec.drawing && rec.shots?.front) children.push(ghostRound(rec.shots));
    if (rec.pending !== null) {
      // Her words have their own send animation; the message they become is not new again.
      marks.see(messageKey(messages.length, { who: 'her', text: rec.pending.words }));
      children.push(bubble('her', rec.pending.words, { pic: rec.pending.pic }));
      children.push(h('div', { class: 'chat-typing', role: 'status', 'aria-label': t('chat-thinking') },
        h('i', {}), h('i', {}), h('i', {})));
    }
    if (rec.note) children.push(bubble('us', rec.note, { err: true }));
    if (actions && !actionsPlaced) children.push(actions);
    // Once a view or her pending words are on screen, what comes after enters.
    marks.drawn(view !== null || rec.pending !== null);
    list.replaceChildren(...children);
    el.classList.toggle('empty', children.length === 0);
    if (nearBottom) list.scrollTop = list.scrollHeight;
  }

  // The round being made from new photos: the photos taken so far, and ghosts for the variations.
  function ghostRound(shots) {
    const now = { ...shots.front, left: shots.left ?? null, right: shots.right ?? null };
    const el = buildRound({ round: null, now, pics: [null, null] }, { current: false, choosing: false, held: null, pressable: false,
      kept: null, peek: () => {} });
    el.classList.add('ghost');
    el.querySelectorAll('.chat-tile.none').forEach((tile) => tile.classList.add('ghost'));
    return el;
  }

  Object.assign(pane, { draw });
}
