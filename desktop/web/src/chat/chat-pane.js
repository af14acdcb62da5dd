// The chat pane (the side panel's Describe tab): a conversation per look with the coach. All the
// conversation lives in the backend; the page keeps a working record per look and draws the
// backend's chat view. Here: opening looks, the messages and rounds, sending (from the default
// look through a new look), taking the last message back, retrying after a coach error,
// choosing, keeping and drawing a round's pictures.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call, callForState, fileSrc, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { icon, openMenu } from '../overlay.js';
import { newLookName } from '../hub/look-order.js';
import { actionParts, askNeeds, chatJob, needsSignature } from '../making/action-rules.js';
import { openApproval } from '../making/approval-sheet.js';
import { buildMakingStrip } from '../making/making-strip.js';
import { savingOn } from '../making/saving-rules.js';
import { buildActions } from './chat-actions.js';
import { chatFree, clientId, engagesPane, hasEdits, placeItems, placeholderId, traitsArg, waitingForKeep } from './chat-rules.js';
import { createEntryMarks, messageKey, placeKey, roundKey, tileKey, voiceRoundKey } from './entry-marks.js';
import { ATTACH_TYPES, referenceOf } from './attach.js';
import { buildRound, markEntry } from './chat-rounds.js';
import { createPhotoTaker } from './photo-taker.js';
import { createVoicePlayer } from './voice-player.js';
import { createReadyList } from './voice-ready-list.js';
import { buildVoiceRound } from './voice-round.js';
import { replyMessage, wantedRound } from './voice-rules.js';
import { buildVoiceStrip } from './voice-strip.js';
import './chat.css';

const DEFAULT_LOOK = 'default';
const NEAR_BOTTOM_PX = 24;
const VOICE_POLL_MS = 10000;

function newRecord() {
  return { view: null, gen: 0, pending: null, note: null, drawing: false, failed: false, sidesComing: false,
    again: false, held: null, draft: '', reference: null, shots: null, marks: createEntryMarks(),
    voicing: false, vgen: 0, vbusy: null, needs: null, needsKey: null, sawJob: false };
}

export function buildChat({ bind }) {
  const records = new Map();
  let look = null;
  let traits = null;
  let waiting = null; // words to send in the look that new_look makes: { words, pic }
  let peek = () => {};
  let stageEl = null;
  let setWanted = () => {};
  let lastDrawn = null;
  let voices = null; // the state's voices
  let lastState = null;
  let approval = null; // the open approval sheet
  let approvalGen = 0; // raised by every close, so a sheet still opening stays shut
  // Used (for the placeholder): a focus or pointer press in the pane, or what the state brings.
  let engaged = false;
  // What the action area reads of the state.
  const actionState = (state) => [state?.shape?.jobs ?? null, state?.shape?.model ?? null, state?.onboard ?? null,
    state?.settings?.improve ?? null, state?.settings?.improveVoice ?? null, state?.mic ?? null];
  const readyLists = new Map(); // "look/round" → the ready-voice list, kept while the page lives
  const sampleFailures = new Map(); // a sample's player key → why it didn't play
  const redrawNow = () => {
    lastDrawn = null;
    draw();
  };
  const player = createVoicePlayer({ onChange: redrawNow, root: () => list });

  const recordOf = (id) => {
    if (!records.has(id)) records.set(id, newRecord());
    return records.get(id);
  };
  const current = () => recordOf(look ?? DEFAULT_LOOK);

  const list = h('div', { class: 'chat-list', role: 'log', 'aria-label': t('chat-messages') });
  const field = h('textarea', { class: 'chat-field', rows: 1, 'aria-label': t('chat-field-label') });
  const send = h('button', { type: 'button', class: 'chat-send btn primary', onclick: () => sendField() }, t('chat-send'));
  const chooser = h('input', { type: 'file', accept: ATTACH_TYPES.join(','), hidden: true, onchange: () => {
    const file = chooser.files?.[0];
    chooser.value = '';
    if (file) attach(file);
  } });
  const attachButton = h('button', { type: 'button', class: 'chat-attach', 'aria-label': t('chat-attach'), title: t('chat-attach'),
    onclick: () => chooser.click() }, '+');
  const attachment = h('div', { class: 'chat-attachment', hidden: true });
  const form = h('div', { class: 'chat-form' }, attachButton, chooser, field, send);
  const strip = buildMakingStrip();
  const voiceStrip = buildVoiceStrip({ onCancel: (round) => cancelVoice(look, round) });
  const photos = createPhotoTaker({ list, stage: () => stageEl, peek: (p) => peek(p), setWanted: (ids) => setWanted(ids),
    shownLook: () => look });
  const el = h('section', { id: 'describe-pane', class: 'chat', role: 'tabpanel', 'aria-labelledby': 'describe-tab' },
    list, strip.el, voiceStrip.el, attachment, form);

  const engage = () => {
    engaged = true;
  };
  field.addEventListener('focus', engage);
  el.addEventListener('pointerdown', engage);
  field.addEventListener('input', () => drawForm());
  field.addEventListener('paste', (event) => {
    const item = [...(event.clipboardData?.items ?? [])].find((i) => i.kind === 'file' && i.type.startsWith('image/'));
    const file = item?.getAsFile();
    if (!file) return;
    event.preventDefault();
    attach(file);
  });

  // ---- the attached picture ----
  async function attach(file) {
    const id = look;
    try {
      const data = await referenceOf(file);
      recordOf(id).reference = data;
    } catch {
      recordOf(id).note = t('chat-reference-bad');
    }
    if (id === look) {
      drawAttachment();
      draw();
    }
  }

  function drawAttachment() {
    const data = current().reference;
    attachment.hidden = !data;
    attachment.replaceChildren(...(data ? [h('img', { class: 'chat-attached', src: data, alt: t('chat-picture-alt') }),
      h('button', { type: 'button', class: 'chat-attach-remove', 'aria-label': t('chat-attach-remove'), title: t('chat-attach-remove'),
        onclick: () => {
          current().reference = null;
          drawAttachment();
          drawForm();
        } }, icon('close'))] : []));
  }
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendField();
    } else if (event.key === 'Escape' && field.value) {
      event.preventDefault();
      field.value = '';
      drawForm();
    } else if ((event.metaKey || event.ctrlKey) && !event.shiftKey && event.key.toLowerCase() === 'z' && field.value === ''
      && chatFree(current())) {
      event.preventDefault();
      takeBack();
    }
  });

  // ---- drawing ----
  function drawForm() {
    const rec = current();
    const free = chatFree(rec);
    field.disabled = !free;
    attachButton.disabled = !free;
    send.disabled = !free || (field.value.trim() === '' && !rec.reference);
    const id = placeholderId({ ...rec, engaged });
    const text = id ? t(id) : '';
    if (field.placeholder !== text) field.placeholder = text;
  }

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
    const id = look;
    const view = rec.view;
    if (view && view.kept > 0 && savingOn(lastState)) ensureNeeds(id);
    const parts = actionParts({ view, drawing: rec.drawing, filling: rec.sidesComing, pending: rec.pending !== null,
      failedRun: rec.failed, job: chatJob(lastState?.shape?.jobs, id, view), state: lastState, needs: rec.needs });
    return buildActions(parts, {
      view, held: rec.held, state: lastState, redraw: redrawNow,
      keep: (i) => keep(i),
      retryRun: () => drawPictures(id),
      refill: () => sidesOf(id, 'chat_refill'),
      create: () => createFilter(id),
      record: (job) => call('look_record', { id: job }).catch((reason) => fail(id, reason)),
      retryJob: (job) => call('look_retry', { id: job }).catch((reason) => fail(id, reason)),
      fill: (fill) => call('capture_cells', { cells: fill.cells, fill: true }).catch((reason) => fail(id, reason)),
    });
  }

  // What the kept look still needs, asked again only when its signature changes.
  function ensureNeeds(id) {
    const rec = recordOf(id);
    const key = needsSignature(id, rec.view, lastState, rec.needs?.variety === true, Date.now());
    if (key === rec.needsKey) return;
    rec.needsKey = key;
    askNeeds(call, rec.view).then((needs) => {
      if (rec.needsKey !== key) return;
      rec.needs = needs;
      if (id === look) redrawNow();
    });
  }

  function closeApprove() {
    approvalGen++;
    approval?.close();
    approval = null;
  }

  // The sheet belongs to the look it was asked for; a close while it opens keeps it shut.
  async function createFilter(id) {
    closeApprove();
    const mine = approvalGen;
    const sheet = await openApproval({ look: id, make: () => makeLook(id) });
    if (mine !== approvalGen || id !== look) sheet.close();
    else approval = sheet;
  }

  async function makeLook(id) {
    const rec = recordOf(id);
    const short = rec.needs && !rec.needs.ready && rec.needs.short.length ? rec.needs.short : null;
    try {
      const view = await call('chat_make', { look: id, short });
      take(id, view);
      rec.held = null;
      if (id === look) redrawNow();
    } catch (reason) {
      fail(id, reason);
    }
  }

  function draw() {
    const rec = current();
    const view = rec.view;
    const signature = JSON.stringify([look, view, rec.pending, rec.note, rec.drawing, rec.sidesComing, rec.failed, rec.held, voices,
      rec.voicing, rec.vbusy, player.playingKey(), [...sampleFailures], rec.needs, actionState(lastState), rec.shots]);
    drawForm();
    voiceStrip.draw(view, voices);
    if (signature === lastDrawn) return;
    lastDrawn = signature;
    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_BOTTOM_PX;
    const messages = Array.isArray(view?.messages) ? view.messages : [];
    const children = [];
    const busy = rec.pending !== null || rec.drawing;
    const choosing = waitingForKeep(view);
    let actionsPlaced = false;
    const actions = actionArea(rec);
    const replies = replyLines(view);
    const marks = rec.marks;
    for (const item of placeItems(view)) {
      if (item.kind === 'message') {
        const m = item.message;
        const lastError = item.at === messages.length - 1 && m.who === 'us' && m.err && !busy;
        const b = bubble(m.who === 'her' ? 'her' : 'us', replies.get(item.at) ?? m.text ?? '', {
          err: m.err, pic: m.pic ? picSrc(m.pic) : null, attrs: { 'data-at': item.at }, entering: marks.fresh(messageKey(item.at, m)),
          after: lastError ? h('button', { type: 'button', class: 'text-link chat-retry', onclick: () => retry() }, t('chat-try-again')) : null,
        });
        if (m.who === 'her') b.querySelector('.chat-text').addEventListener('click', (e) => startEdit(e.currentTarget, item.at, m.text ?? ''));
        children.push(b);
      } else if (item.kind === 'round') {
        const r = item.round;
        const isCurrent = r.round === view.on;
        const roundNew = marks.fresh(roundKey(r.round));
        const group = buildRound(r, {
          current: isCurrent, choosing: isCurrent && choosing, held: rec.held, kept: view.kept,
          pressable: isCurrent ? choosing && !busy : !busy && !choosing,
          filters: view.filters, live: view.live, filling: isCurrent && rec.sidesComing,
          onPick: (i) => pick(r.round, i, isCurrent && choosing),
          onCopy: (i, button) => copyMenu(r.round, i, button),
          peek: (src) => peek(src ? { src, fit: 'contain' } : null),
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
        const element = voiceRound(item.round, rec);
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

  // ---- a made filter in another look ----
  function copyMenu(round, i, button) {
    const id = look;
    const copy = (to) => call('chat_copy', { look: id, round, i, to }).catch((reason) => fail(id, reason));
    const others = (Array.isArray(lastState?.looks) ? lastState.looks : []).filter((l) => l?.id !== DEFAULT_LOOK && l?.id !== id);
    const box = button.getBoundingClientRect();
    openMenu({ x: box.left, y: box.bottom }, [
      { label: t('chat-use-in-new'), run: () => copy(null) },
      ...others.map((l) => ({ label: t('chat-use-in', { name: String(l.name ?? '') }), run: () => copy(l.id) })),
    ], null, button);
  }

  // ---- voice rounds ----
  // The coach's line before each voice round (the message at its `after` − 1), by position.
  function replyLines(view) {
    const out = new Map();
    const messages = Array.isArray(view?.messages) ? view.messages : [];
    for (const round of Array.isArray(view?.voiceRounds) ? view.voiceRounds : []) {
      const at = (Number(round?.after) || 0) - 1;
      if (messages[at]?.who === 'us') out.set(at, t(...replyMessage(round, voices, t)));
    }
    return out;
  }

  function voiceRound(round, rec) {
    const id = look;
    const listKey = `${id}/${round.round}`;
    const readyList = () => {
      let ready = readyLists.get(listKey);
      if (!ready) {
        ready = createReadyList({ player, about: round.about ?? '', busy: () => recordOf(id).vbusy !== null,
          use: (voice) => useReady(id, round.round, voice) });
        readyLists.set(listKey, ready);
      } else ready.update(round);
      return ready.el;
    };
    return buildVoiceRound(round, {
      look: id, voices, busy: rec.vbusy === round.round || rec.voicing, playing: player.playingKey(), readyList,
      make: (r) => makeSamples(id, r), use: (r, i) => useSample(id, r, i), remake: (r) => createVoice(id, r),
      choose: (voice) => call('choose_voice', { id: voice }).catch((reason) => fail(id, reason)),
      sampleFailed: (key) => sampleFailures.get(key) ?? null,
      hear: (key, r, i) => {
        sampleFailures.delete(key);
        player.play(key, () => call('chat_voice_sample', { look: id, round: r, i })).catch((reason) => {
          sampleFailures.set(key, errorText(reason));
          redrawNow();
        });
      },
    });
  }

  const voiceRoundOf = (rec, round) => rec.view?.voiceRounds?.find((r) => r.round === round) ?? null;

  // One samples request per look at a time; `round` null asks for the wanted ones.
  async function makeSamples(id, round = null) {
    const rec = recordOf(id);
    if (rec.voicing) return;
    rec.voicing = true;
    const mine = ++rec.vgen;
    const shown = round === null ? null : voiceRoundOf(rec, round);
    if (shown) {
      shown.wanted = true;
      shown.failed = null;
    }
    if (id === look) draw();
    // While they are made, the view's due times are copied in every 10 s.
    const poll = setInterval(async () => {
      try {
        const fresh = await call('chat_get', { look: id });
        if (mine !== rec.vgen) return;
        for (const r of fresh?.voiceRounds ?? []) {
          const own = voiceRoundOf(rec, r.round);
          if (own) own.until = r.until;
        }
        if (id === look) redrawNow();
      } catch {
        // The next poll or the answer brings it.
      }
    }, VOICE_POLL_MS);
    let ok = true;
    let view = null;
    let error = null;
    try {
      view = await call('chat_voice_samples', { look: id, round });
    } catch {
      ok = false;
      try {
        view = await call('chat_get', { look: id });
      } catch (reason) {
        error = reason;
      }
    }
    clearInterval(poll);
    if (mine !== rec.vgen) return;
    rec.voicing = false;
    if (view) take(id, view, { voiceStart: false });
    else fail(id, error);
    if (ok && wantedRound(rec.view)) makeSamples(id);
  }

  async function useSample(id, round, i) {
    const rec = recordOf(id);
    if (rec.voicing || rec.vbusy !== null) return;
    const shown = voiceRoundOf(rec, round);
    if (shown) shown.picked = i;
    rec.vbusy = round;
    if (id === look) draw();
    try {
      const view = await call('chat_voice_pick', { look: id, round, i });
      rec.vbusy = null;
      take(id, view);
      if (voiceRoundOf(rec, round)?.picked === i && id === look) await createVoice(id, round);
    } catch (reason) {
      rec.vbusy = null;
      fail(id, reason);
    }
  }

  async function createVoice(id, round) {
    const rec = recordOf(id);
    rec.vbusy = round;
    if (id === look) redrawNow();
    try {
      const view = await call('chat_voice_create', { look: id, round, name: t('voice-made') });
      rec.vbusy = null;
      take(id, view);
    } catch (reason) {
      rec.vbusy = null;
      fail(id, reason);
    }
  }

  async function useReady(id, round, voice) {
    const rec = recordOf(id);
    if (rec.vbusy !== null) return;
    rec.vbusy = round;
    if (id === look) redrawNow();
    try {
      const view = await call('chat_voice_ready', { look: id, round, id: String(voice.id), name: String(voice.name ?? '') });
      rec.vbusy = null;
      take(id, view);
    } catch (reason) {
      rec.vbusy = null;
      fail(id, reason);
    }
  }

  // Stopping a round's samples drops the running request's answer.
  async function cancelVoice(id, round) {
    const rec = recordOf(id);
    if (voiceRoundOf(rec, round)?.wanted) {
      rec.vgen++;
      rec.voicing = false;
    }
    try {
      take(id, await call('chat_voice_cancel', { look: id, round }), { voiceStart: false });
    } catch (reason) {
      fail(id, reason);
    }
  }

  // ---- editing one of her messages ----
  function startEdit(text, at, old) {
    if (!chatFree(current()) || text.isContentEditable) return;
    text.contentEditable = 'plaintext-only';
    if (text.contentEditable !== 'plaintext-only') text.contentEditable = 'true';
    text.classList.add('editing');
    list.querySelectorAll('.chat-msg').forEach((msg) => {
      if (Number(msg.dataset.at) > at) msg.classList.add('taking');
    });
    const cancel = () => {
      text.removeEventListener('blur', cancel);
      lastDrawn = null;
      draw();
    };
    text.addEventListener('blur', cancel);
    text.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        text.blur();
      } else if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        const words = text.textContent.trim();
        if (!words || words === old) return;
        text.removeEventListener('blur', cancel);
        edit(at, words);
      }
    });
    text.focus();
  }

  async function edit(at, words) {
    const id = look;
    const rec = recordOf(id);
    try {
      const view = await call('chat_take', { look: id, at });
      take(id, view);
      rec.held = view?.kept ?? view?.chosen ?? null;
    } catch (reason) {
      lastDrawn = null;
      fail(id, reason);
      return;
    }
    await sendWords(words);
  }

  // ---- commands ----
  // Takes a view for the look it names, when that look's record still wants it.
  // A view with a wanted voice round starts making its samples, unless told otherwise.
  function take(id, view, { voiceStart = true } = {}) {
    const rec = recordOf(id);
    rec.view = view;
    if (waitingForKeep(view)) rec.held = view.kept ?? view.chosen ?? null;
    else rec.held = view?.kept ?? view?.chosen ?? null;
    if (id === look) draw();
    if (voiceStart && !rec.voicing && wantedRound(view)) makeSamples(id);
  }

  function fail(id, reason) {
    recordOf(id).note = errorText(reason);
    if (id === look) draw();
  }

  async function afterView(id) {
    const view = recordOf(id).view;
    if (view?.stale && hasEdits(view)) await drawPictures(id);
    else if (view?.resides) await sidesOf(id, 'chat_resides');
  }

  async function sendWords(words, pic = null) {
    const id = look;
    const rec = recordOf(id);
    rec.pending = { words, pic };
    rec.note = null;
    rec.failed = false;
    draw();
    animateSend();
    const args = { look: id, words, reference: pic, id: clientId() };
    const tr = traitsArg(traits);
    if (tr) args.traits = tr;
    try {
      const view = await call('chat_send', args);
      rec.pending = null;
      take(id, view);
      await afterView(id);
    } catch (reason) {
      rec.pending = null;
      rec.reference = rec.reference ?? pic;
      if (id === look) {
        if (!field.value) field.value = words;
        drawAttachment();
      } else rec.draft = rec.draft || words;
      fail(id, reason);
    }
  }

  function animateSend() {
    if (reducedMotion()) return;
    const mine = list.querySelector('.chat-msg.her:last-of-type');
    mine?.animate?.([{ transform: 'translateY(24px)', opacity: 0 }, { transform: 'none', opacity: 1 }],
      { duration: 420, easing: 'cubic-bezier(.2, .7, .2, 1)' });
    send.animate?.([{ transform: 'none' }, { transform: 'translateY(2px)' }, { transform: 'none' }], { duration: 260 });
  }

  async function sendField() {
    const words = field.value.trim();
    const rec = current();
    const pic = rec.reference ?? null;
    if ((!words && !pic) || !chatFree(rec)) return;
    field.value = '';
    rec.reference = null;
    drawAttachment();
    if ((look ?? DEFAULT_LOOK) === DEFAULT_LOOK) {
      waiting = { words, pic };
      drawForm();
      try {
        await callForState('new_look', { name: newLookName(snapshot()?.looks, t) });
      } catch (reason) {
        waiting = null;
        if (!field.value) field.value = words;
        rec.reference = pic;
        drawAttachment();
        fail(DEFAULT_LOOK, reason);
      }
      return;
    }
    await sendWords(words, pic);
  }

  async function retry() {
    const id = look;
    const rec = recordOf(id);
    const messages = rec.view?.messages ?? [];
    const words = messages.at(-2)?.who === 'her' ? messages.at(-2).text : '';
    rec.view = { ...rec.view, messages: messages.slice(0, -2) };
    rec.pending = { words, pic: null };
    rec.note = null;
    draw();
    try {
      const view = await call('chat_retry', { look: id, id: clientId() });
      rec.pending = null;
      take(id, view);
      await afterView(id);
    } catch {
      rec.pending = null;
      await load(id);
    }
  }

  async function takeBack() {
    const id = look;
    const rec = recordOf(id);
    const messages = rec.view?.messages ?? [];
    let at = -1;
    messages.forEach((m, i) => {
      if (m.who === 'her') at = i;
    });
    if (at < 0) return;
    const text = messages[at].text ?? '';
    try {
      take(id, await call('chat_take', { look: id, at }));
      if (id === look && !field.value) {
        field.value = text;
        field.focus();
        field.select();
        drawForm();
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  async function pick(round, i, choosing) {
    const id = look;
    const rec = recordOf(id);
    if (choosing) {
      rec.held = i;
      draw();
    }
    try {
      const view = await call('chat_pick', { look: id, i, round });
      take(id, view);
      if (choosing) rec.held = i;
      if (id === look) {
        draw();
        list.querySelector('.chat-round.current')?.scrollIntoView?.({ block: 'nearest' });
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  async function keep(i) {
    const id = look;
    try {
      const view = await call('chat_keep', { look: id, i });
      take(id, view);
      recordOf(id).held = view?.kept ?? view?.chosen ?? null;
      if (id === look) {
        draw();
        field.focus();
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  // One picture run at a time per look; a request during a run runs it once more afterwards.
  async function drawPictures(id) {
    const rec = recordOf(id);
    if (rec.drawing) {
      rec.again = true;
      return;
    }
    rec.drawing = true;
    rec.failed = false;
    rec.note = null;
    if (id === look) draw();
    const view = rec.view;
    try {
      let sides = false;
      let answer;
      // Pictures with edits are made from photos of her: the current "as you are" picture, the
      // photos of a failed run, or three new ones.
      if (hasEdits(view) && !view?.now?.tile && !rec.shots?.front) {
        if (!(await photos.ask(id, el))) throw null;
        const front = await photos.take(id, 'front');
        if (!front) throw null;
        rec.shots = { front };
        if (id === look) draw();
        const pictures = call('chat_pictures', { look: id });
        pictures.catch(() => {});
        for (const angle of ['left', 'right']) {
          const set = await photos.take(id, angle).catch(() => null);
          if (set) {
            rec.shots = { ...rec.shots, [angle]: set };
            sides = true;
            if (id === look) draw();
          }
        }
        answer = await pictures;
      } else {
        answer = await call('chat_pictures', { look: id });
      }
      rec.drawing = false;
      rec.shots = null;
      // Pictures without sides to come are in: their variations develop.
      if (!sides) rec.marks.arrive(answer?.on);
      take(id, answer);
      if (sides) await sidesOf(id, 'chat_sides');
      else if (answer?.resides) await sidesOf(id, 'chat_resides');
    } catch (reason) {
      rec.drawing = false;
      rec.failed = true;
      if (reason !== null) rec.note = errorText(reason);
      if (id === look) draw();
    }
    if (rec.again) {
      rec.again = false;
      if (rec.view?.stale && !rec.failed) await drawPictures(id);
    }
  }

  async function sidesOf(id, command) {
    const rec = recordOf(id);
    rec.sidesComing = true;
    if (id === look) draw();
    try {
      take(id, await call(command, { look: id }));
    } catch (reason) {
      rec.note = errorText(reason);
    }
    rec.sidesComing = false;
    if (id === look) draw();
  }

  async function load(id) {
    const rec = recordOf(id);
    const mine = ++rec.gen;
    try {
      const view = await call('chat_get', { look: id });
      if (mine !== rec.gen || rec.drawing) return;
      take(id, view);
      if (id === look && rec.pending === null) await afterView(id);
    } catch (reason) {
      if (mine === rec.gen) fail(id, reason);
    }
  }

  // ---- looks ----
  function open(id) {
    if (look !== null) recordOf(look).draft = field.value;
    // The approval sheet belongs to the look it was opened for.
    closeApprove();
    look = id;
    photos.shown(id);
    const rec = recordOf(id);
    field.value = rec.draft;
    rec.draft = '';
    lastDrawn = null;
    draw();
    drawAttachment();
    if (waiting && id !== DEFAULT_LOOK) {
      const { words, pic } = waiting;
      waiting = null;
      field.value = '';
      sendWords(words, pic);
      return;
    }
    load(id);
  }

  bind((state) => {
    const id = typeof state?.lookId === 'string' ? state.lookId : DEFAULT_LOOK;
    const before = JSON.stringify([voices, actionState(lastState)]);
    if (!engaged && engagesPane(lastState, state, id, recordOf(id).view?.making === true)) {
      engaged = true;
      drawForm();
    }
    lastState = state;
    voices = state?.voices ?? null;
    if (id !== look) open(id);
    strip.draw(state?.shape?.jobs, look);
    if (JSON.stringify([voices, actionState(state)]) !== before) {
      draw();
      // A look made from this chat whose job is gone: the view says what came of it.
      const rec = current();
      const hasJob = (Array.isArray(state?.shape?.jobs) ? state.shape.jobs : []).some((job) => job?.look === look);
      if (rec.view?.making && rec.sawJob && !hasJob) load(look);
      rec.sawJob = hasJob;
    }
  });

  return {
    el,
    // The main window's parts: peek(p) over the live picture, the stage element, setWanted(ids).
    connect(hooks) {
      if (typeof hooks?.peek === 'function') peek = hooks.peek;
      if (hooks?.stage) stageEl = hooks.stage;
      if (typeof hooks?.setWanted === 'function') setWanted = hooks.setWanted;
    },
    type(key) {
      if (field.disabled) return;
      field.focus();
      field.value += key;
      drawForm();
    },
    ask(words, withTraits) {
      if (withTraits) traits = withTraits;
      field.value = String(words ?? '');
      drawForm();
      if (chatFree(current())) sendField();
    },
    setTraits(next) {
      traits = next;
    },
    closeApprove,
    // A picture-taking prompt or the approval sheet is up: typed keys don't go to the field.
    blocking: () => photos.blocking() || Boolean(approval?.isOpen()),
  };
}
