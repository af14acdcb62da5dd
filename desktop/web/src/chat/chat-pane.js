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
import { newLookName } from '../hub/look-order.js';
import { chatFree, clientId, placeItems, placeholderId, traitsArg, waitingForKeep } from './chat-rules.js';
import { buildRound, tileName } from './chat-rounds.js';
import './chat.css';

const DEFAULT_LOOK = 'default';
const NEAR_BOTTOM_PX = 24;

function newRecord() {
  return { view: null, gen: 0, pending: null, note: null, drawing: false, failed: false, sidesComing: false,
    again: false, held: null, draft: '', engaged: false };
}

const hasEdits = (view) => Array.isArray(view?.transforms) && view.transforms.length > 0;

export function buildChat({ bind }) {
  const records = new Map();
  let look = null;
  let traits = null;
  let waiting = null; // words to send in the look that new_look makes: { words, from }
  let peek = () => {};
  let lastDrawn = null;

  const recordOf = (id) => {
    if (!records.has(id)) records.set(id, newRecord());
    return records.get(id);
  };
  const current = () => recordOf(look ?? DEFAULT_LOOK);

  const list = h('div', { class: 'chat-list', role: 'log', 'aria-label': t('chat-messages') });
  const field = h('textarea', { class: 'chat-field', rows: 1, 'aria-label': t('chat-field-label') });
  const send = h('button', { type: 'button', class: 'chat-send btn primary', onclick: () => sendField() }, t('chat-send'));
  const form = h('div', { class: 'chat-form' }, field, send);
  const el = h('section', { id: 'describe-pane', class: 'chat', role: 'tabpanel', 'aria-labelledby': 'describe-tab' },
    list, form);

  const engage = () => {
    current().engaged = true;
  };
  field.addEventListener('focus', engage);
  el.addEventListener('pointerdown', engage);
  field.addEventListener('input', () => drawForm());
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
    send.disabled = !free || field.value.trim() === '';
    const id = placeholderId(rec);
    const text = id ? t(id) : '';
    if (field.placeholder !== text) field.placeholder = text;
  }

  function bubble(who, text, extra = {}) {
    return h('div', { class: ['chat-msg', who, extra.err && 'err'], ...(extra.attrs ?? {}) },
      extra.pic ? h('img', { class: 'chat-sent-pic', src: extra.pic, alt: t('chat-picture-alt') }) : null,
      h('p', { class: 'chat-text' }, text), extra.after ?? null);
  }

  const picSrc = (pic) => (typeof pic === 'string' && pic.startsWith('data:image/') ? pic : fileSrc(String(pic)));

  function keepArea(rec) {
    const view = rec.view;
    if (!view) return null;
    const round = view.rounds?.find((r) => r.round === view.on);
    const exists = (i) => (i === 0 ? Boolean(round?.now) : Boolean(round?.pics?.[i - 1]));
    if (waitingForKeep(view)) {
      const hIdx = rec.held !== null && exists(rec.held) ? rec.held : null;
      let label = t('chat-keep');
      if (hIdx > 0) label = t('chat-keep-one', { name: tileName(hIdx) });
      else if (hIdx === 0) {
        const both = exists(1) && exists(2);
        label = both ? t('chat-discard-both') : t('chat-discard-one', { name: tileName(exists(1) ? 1 : 2) });
      }
      const button = h('button', { type: 'button', class: 'btn primary chat-keep', disabled: hIdx === null,
        onclick: () => keep(hIdx) }, label);
      const line = hIdx === 0
        ? h('p', { class: 'chat-keep-line' }, view.backTo !== null && view.backTo !== undefined
          ? t('chat-go-back-to', { name: tileName(Number(view.backTo)) }) : t('chat-start-again'))
        : null;
      return h('div', { class: 'chat-actions' }, button, line);
    }
    if (!hasEdits(view) && !view.undo) return null;
    if (rec.failed) {
      return h('div', { class: 'chat-actions' },
        h('button', { type: 'button', class: 'btn', onclick: () => drawPictures(look) }, t('chat-try-again')));
    }
    if (view.undo) {
      const kept = round?.kept ?? view.kept;
      let words;
      if (view.discarded !== null && view.discarded !== undefined) words = t('chat-went-back', { name: tileName(Number(kept ?? 0)) });
      else {
        const others = [1, 2].filter((i) => exists(i));
        if (kept === 0 && others.length === 2) words = t('chat-both-discarded');
        else if (kept === 0 && others.length === 1) words = t('chat-some-discarded', { names: tileName(others[0]) });
        else words = t('chat-one-kept', { name: tileName(Number(kept ?? 0)) });
      }
      return h('div', { class: 'chat-actions' }, h('p', { class: 'chat-kept-line' }, words, ' ',
        h('button', { type: 'button', class: 'text-link', onclick: () => keep(null) }, t('chat-undo'))));
    }
    return null;
  }

  function draw() {
    const rec = current();
    const view = rec.view;
    const signature = JSON.stringify([look, view, rec.pending, rec.note, rec.drawing, rec.failed, rec.held]);
    drawForm();
    if (signature === lastDrawn) return;
    lastDrawn = signature;
    const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_BOTTOM_PX;
    const messages = Array.isArray(view?.messages) ? view.messages : [];
    const children = [];
    const busy = rec.pending !== null || rec.drawing;
    const choosing = waitingForKeep(view);
    let actionsPlaced = false;
    const actions = busy ? null : keepArea(rec);
    for (const item of placeItems(view)) {
      if (item.kind === 'message') {
        const m = item.message;
        const lastError = item.at === messages.length - 1 && m.who === 'us' && m.err && !busy;
        children.push(bubble(m.who === 'her' ? 'her' : 'us', m.text ?? '', {
          err: m.err, pic: m.pic ? picSrc(m.pic) : null, attrs: { 'data-at': item.at },
          after: lastError ? h('button', { type: 'button', class: 'text-link chat-retry', onclick: () => retry() }, t('chat-try-again')) : null,
        }));
      } else if (item.kind === 'round') {
        const r = item.round;
        const isCurrent = r.round === view.on;
        children.push(buildRound(r, {
          current: isCurrent, choosing: isCurrent && choosing, held: rec.held, kept: view.kept,
          pressable: isCurrent ? choosing && !busy : !busy && !choosing,
          onPick: (i) => pick(r.round, i, isCurrent && choosing),
          peek: (src) => peek(src ? { src, fit: 'contain' } : null),
        }));
        if (isCurrent && actions) {
          children.push(actions);
          actionsPlaced = true;
        }
      }
    }
    if (rec.pending !== null) {
      children.push(bubble('her', rec.pending.words, { pic: rec.pending.pic }));
      children.push(h('div', { class: 'chat-typing', role: 'status', 'aria-label': t('chat-thinking') },
        h('i', {}), h('i', {}), h('i', {})));
    }
    if (rec.note) children.push(bubble('us', rec.note, { err: true }));
    if (actions && !actionsPlaced) children.push(actions);
    list.replaceChildren(...children);
    el.classList.toggle('empty', children.length === 0);
    if (nearBottom) list.scrollTop = list.scrollHeight;
  }

  // ---- commands ----
  // Takes a view for the look it names, when that look's record still wants it.
  function take(id, view) {
    const rec = recordOf(id);
    rec.view = view;
    if (waitingForKeep(view)) rec.held = view.kept ?? view.chosen ?? null;
    else rec.held = view?.kept ?? view?.chosen ?? null;
    if (id === look) draw();
  }

  function fail(id, reason) {
    recordOf(id).note = errorText(reason);
    if (id === look) draw();
  }

  async function afterView(id) {
    const view = recordOf(id).view;
    if (view?.stale && hasEdits(view)) await drawPictures(id);
    else if (view?.resides) await sides(id, 'chat_resides');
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
      if (id === look) {
        if (!field.value) field.value = words;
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
    if (!words || !chatFree(rec)) return;
    field.value = '';
    if ((look ?? DEFAULT_LOOK) === DEFAULT_LOOK) {
      waiting = { words };
      drawForm();
      try {
        await callForState('new_look', { name: newLookName(snapshot()?.looks, t) });
      } catch (reason) {
        waiting = null;
        if (!field.value) field.value = words;
        fail(DEFAULT_LOOK, reason);
      }
      return;
    }
    await sendWords(words);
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
    // Pictures with edits are made from photos of her: the current "as you are" picture, or
    // photos already taken. Taking new photos is not offered here yet: the run ends as failed.
    const photos = Boolean(view?.now?.tile);
    try {
      if (hasEdits(view) && !photos) throw null;
      const answer = await call('chat_pictures', { look: id });
      rec.drawing = false;
      take(id, answer);
      if (answer?.resides) await sides(id, 'chat_sides');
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

  async function sides(id, command) {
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
    look = id;
    const rec = recordOf(id);
    field.value = rec.draft;
    rec.draft = '';
    lastDrawn = null;
    draw();
    if (waiting && id !== DEFAULT_LOOK) {
      const { words } = waiting;
      waiting = null;
      field.value = '';
      sendWords(words);
      return;
    }
    load(id);
  }

  bind((state) => {
    const id = typeof state?.lookId === 'string' ? state.lookId : DEFAULT_LOOK;
    if (id !== look) open(id);
  });

  return {
    el,
    connect(hooks) {
      if (typeof hooks?.peek === 'function') peek = hooks.peek;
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
    closeApprove() {},
    blocking: () => false,
  };
}
