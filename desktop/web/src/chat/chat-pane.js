// The chat pane (the side panel's Describe tab): a conversation per look with the coach. All the
// conversation lives in the backend; the page keeps a working record per look and draws the
// backend's chat view. Here: the pane's shared record of what is open, its parts, opening looks
// and following the state. The parts add their functions to the pane, so each can call the others:
// chat-form.js (the field and the attached picture), chat-draw.js (drawing), chat-conversation.js
// (sending, taking back, retrying, choosing and keeping), chat-pictures.js (a round's pictures and
// the approval sheet), chat-voice-rounds.js (the voice rounds).
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { buildMakingStrip } from '../making/making-strip.js';
import { addChatConversation, DEFAULT_LOOK } from './chat-conversation.js';
import { actionState, addChatDrawing } from './chat-draw.js';
import { addChatForm } from './chat-form.js';
import { addChatPictures } from './chat-pictures.js';
import { chatFree, engagesPane } from './chat-rules.js';
import { addChatVoiceRounds } from './chat-voice-rounds.js';
import { createEntryMarks } from './entry-marks.js';
import { createPhotoTaker } from './photo-taker.js';
import { createVoicePlayer } from './voice-player.js';
import { buildVoiceStrip } from './voice-strip.js';
import './chat.css';

function newRecord() {
  return { view: null, gen: 0, pending: null, note: null, drawing: false, failed: false, sidesComing: false,
    again: false, held: null, draft: '', reference: null, shots: null, marks: createEntryMarks(),
    voicing: false, vgen: 0, vbusy: null, needs: null, needsKey: null, sawJob: false };
}

export function buildChat({ bind }) {
  const pane = {
    records: new Map(),
    look: null,
    traits: null,
    waiting: null, // words to send in the look that new_look makes: { words, pic }
    peek: () => {},
    stageEl: null,
    setWanted: () => {},
    lastDrawn: null,
    voices: null, // the state's voices
    lastState: null,
    approval: null, // the open approval sheet
    approvalGen: 0, // raised by every close, so a sheet still opening stays shut
    // Used (for the placeholder): a focus or pointer press in the pane, or what the state brings.
    engaged: false,
    readyLists: new Map(), // "look/round" → the ready-voice list, kept while the page lives
    sampleFailures: new Map(), // a sample's player key → why it didn't play
  };
  pane.redrawNow = () => {
    pane.lastDrawn = null;
    pane.draw();
  };
  pane.player = createVoicePlayer({ onChange: pane.redrawNow, root: () => pane.list });

  pane.recordOf = (id) => {
    if (!pane.records.has(id)) pane.records.set(id, newRecord());
    return pane.records.get(id);
  };
  pane.current = () => pane.recordOf(pane.look ?? DEFAULT_LOOK);
  const { recordOf, current } = pane;

  const list = h('div', { class: 'chat-list', role: 'log', 'aria-label': t('chat-messages') });
  pane.list = list;
  addChatForm(pane);
  const { field, attachment, form } = pane;
  const strip = buildMakingStrip();
  const voiceStrip = buildVoiceStrip({ onCancel: (round) => pane.cancelVoice(pane.look, round) });
  const photos = createPhotoTaker({ list, stage: () => pane.stageEl, peek: (p) => pane.peek(p),
    setWanted: (ids) => pane.setWanted(ids), shownLook: () => pane.look });
  const el = h('section', { id: 'describe-pane', class: 'chat', role: 'tabpanel', 'aria-labelledby': 'describe-tab' },
    list, strip.el, voiceStrip.el, attachment, form);
  Object.assign(pane, { voiceStrip, photos, el });
  el.addEventListener('pointerdown', pane.engage);

  addChatDrawing(pane);
  addChatConversation(pane);
  addChatPictures(pane);
  addChatVoiceRounds(pane);

  // ---- looks ----
  function open(id) {
    if (pane.look !== null) recordOf(pane.look).draft = field.value;
    // The approval sheet belongs to the look it was opened for.
    pane.closeApprove();
    pane.look = id;
    photos.shown(id);
    const rec = recordOf(id);
    field.value = rec.draft;
    rec.draft = '';
    pane.lastDrawn = null;
    pane.draw();
    pane.drawAttachment();
    if (pane.waiting && id !== DEFAULT_LOOK) {
      const { words, pic } = pane.waiting;
      pane.waiting = null;
      field.value = '';
      pane.sendWords(words, pic);
      return;
    }
    pane.load(id);
  }

  bind((state) => {
    const id = typeof state?.lookId === 'string' ? state.lookId : DEFAULT_LOOK;
    const before = JSON.stringify([pane.voices, actionState(pane.lastState)]);
    if (!pane.engaged && engagesPane(pane.lastState, state, id, recordOf(id).view?.making === true)) {
      pane.engaged = true;
      pane.drawForm();
    }
    pane.lastState = state;
    pane.voices = state?.voices ?? null;
    if (id !== pane.look) open(id);
    strip.draw(state?.shape?.jobs, pane.look);
    if (JSON.stringify([pane.voices, actionState(state)]) !== before) {
      pane.draw();
      // A look made from this chat whose job is gone: the view says what came of it.
      const rec = current();
      const hasJob = (Array.isArray(state?.shape?.jobs) ? state.shape.jobs : []).some((job) => job?.look === pane.look);
      if (rec.view?.making && rec.sawJob && !hasJob) pane.load(pane.look);
      rec.sawJob = hasJob;
    }
  });

  return {
    el,
    // The main window's parts: peek(p) over the live picture, the stage element, setWanted(ids).
    connect(hooks) {
      if (typeof hooks?.peek === 'function') pane.peek = hooks.peek;
      if (hooks?.stage) pane.stageEl = hooks.stage;
      if (typeof hooks?.setWanted === 'function') pane.setWanted = hooks.setWanted;
    },
    type(key) {
      if (field.disabled) return;
      field.focus();
      field.value += key;
      pane.drawForm();
    },
    ask(words, withTraits) {
      if (withTraits) pane.traits = withTraits;
      field.value = String(words ?? '');
      pane.drawForm();
      if (chatFree(current())) pane.sendField();
    },
    setTraits(next) {
      pane.traits = next;
    },
    closeApprove: pane.closeApprove,
    // A picture-taking prompt or the approval sheet is up: typed keys don't go to the field.
    blocking: () => photos.blocking() || Boolean(pane.approval?.isOpen()),
  };
}
