// The chat pane's conversation commands: sending (from the default look through a new look),
// editing or taking back her last message, retrying after a coach error, choosing and keeping a
// round's picture, and loading a look's view. Every answer goes to the look it was asked for.
import { errorText } from '../bridge.js';
import { call, callForState, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { newLookName } from '../hub/look-order.js';
import { chatFree, clientId, hasEdits, traitsArg, waitingForKeep } from './chat-rules.js';
import { wantedRound } from './voice-rules.js';

export const DEFAULT_LOOK = 'default';

export function addChatConversation(pane) {
  const { recordOf, current, list, field, send } = pane;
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
      pane.lastDrawn = null;
      pane.draw();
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
    const id = pane.look;
    const rec = recordOf(id);
    try {
      const view = await call('chat_take', { look: id, at });
      take(id, view);
      rec.held = view?.kept ?? view?.chosen ?? null;
    } catch (reason) {
      pane.lastDrawn = null;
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
    if (id === pane.look) pane.draw();
    if (voiceStart && !rec.voicing && wantedRound(view)) pane.makeSamples(id);
  }

  function fail(id, reason) {
    recordOf(id).note = errorText(reason);
    if (id === pane.look) pane.draw();
  }

  async function afterView(id) {
    const view = recordOf(id).view;
    if (view?.stale && hasEdits(view)) await pane.drawPictures(id);
    else if (view?.resides) await pane.sidesOf(id, 'chat_resides');
  }

  async function sendWords(words, pic = null) {
    const id = pane.look;
    const rec = recordOf(id);
    rec.pending = { words, pic };
    rec.note = null;
    rec.failed = false;
    pane.draw();
    animateSend();
    const args = { look: id, words, reference: pic, id: clientId() };
    const tr = traitsArg(pane.traits);
    if (tr) args.traits = tr;
    try {
      const view = await call('chat_send', args);
      rec.pending = null;
      take(id, view);
      await afterView(id);
    } catch (reason) {
      rec.pending = null;
      rec.reference = rec.reference ?? pic;
      if (id === pane.look) {
        if (!field.value) field.value = words;
        pane.drawAttachment();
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
    pane.drawAttachment();
    if ((pane.look ?? DEFAULT_LOOK) === DEFAULT_LOOK) {
      pane.waiting = { words, pic };
      pane.drawForm();
      try {
        await callForState('new_look', { name: newLookName(snapshot()?.looks, t) });
      } catch (reason) {
        pane.waiting = null;
        if (!field.value) field.value = words;
        rec.reference = pic;
        pane.drawAttachment();
        fail(DEFAULT_LOOK, reason);
      }
      return;
    }
    await sendWords(words, pic);
  }

  async function retry() {
    const id = pane.look;
    const rec = recordOf(id);
    const messages = rec.view?.messages ?? [];
    const words = messages.at(-2)?.who === 'her' ? messages.at(-2).text : '';
    rec.view = { ...rec.view, messages: messages.slice(0, -2) };
    rec.pending = { words, pic: null };
    rec.note = null;
    pane.draw();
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
    const id = pane.look;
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
      if (id === pane.look && !field.value) {
        field.value = text;
        field.focus();
        field.select();
        pane.drawForm();
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  async function pick(round, i, choosing) {
    const id = pane.look;
    const rec = recordOf(id);
    if (choosing) {
      rec.held = i;
      pane.draw();
    }
    try {
      const view = await call('chat_pick', { look: id, i, round });
      take(id, view);
      if (choosing) rec.held = i;
      if (id === pane.look) {
        pane.draw();
        list.querySelector('.chat-round.current')?.scrollIntoView?.({ block: 'nearest' });
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  async function keep(i) {
    const id = pane.look;
    try {
      const view = await call('chat_keep', { look: id, i });
      take(id, view);
      recordOf(id).held = view?.kept ?? view?.chosen ?? null;
      if (id === pane.look) {
        pane.draw();
        field.focus();
      }
    } catch (reason) {
      fail(id, reason);
    }
  }

  async function load(id) {
    const rec = recordOf(id);
    const mine = ++rec.gen;
    try {
      const view = await call('chat_get', { look: id });
      if (mine !== rec.gen || rec.drawing) return;
      take(id, view);
      if (id === pane.look && rec.pending === null) await afterView(id);
    } catch (reason) {
      if (mine === rec.gen) fail(id, reason);
    }
  }

  Object.assign(pane, { startEdit, take, fail, afterView, sendWords, sendField, retry, takeBack, pick, keep, load });
}
