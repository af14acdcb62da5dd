// The three reference photos of a picture run: the question first, then per photo a spoken
// countdown over the live picture, the shutter and its flash, and a review with Retake and Use.
// Everything waits until the look is the one on screen; switching looks closes what is up and
// the run waits for her return (the main window shows the look as waiting).
import { h, setText } from '../dom.js';
import { call, fileSrc, snapshot } from '../frame.js';
import { lang, t } from '../i18n.js';
import { spoken } from './chat-rules.js';
import { createCueClip } from '../onboard/cue-clip.js';
import { runSpeed } from '../onboard/guided-rules.js';

const LINE_MS = 1500;
const COUNT_MS = 900;
const FLASH_MS = 460;
const LINES = { front: 'chat-look-at-camera', left: 'chat-turn-left', right: 'chat-turn-right' };
// The pose clip shown with each photo's countdown.
const MOVES = { front: 'center', left: 'pose-left', right: 'pose-right' };

const speed = () => runSpeed(snapshot());

// hooks: { list (the message list, inert while something is up), stage(), peek(p), setWanted(ids),
// shownLook() }.
export function createPhotoTaker(hooks) {
  let switches = 0;
  let closeUp = null; // closes what is up now
  const waiters = new Map(); // look id → resolvers
  const wanted = new Set();

  const say = (text) => call('say', { text: spoken(text, lang), cue: true }).catch(() => {});
  // A wait of the countdown; a look switch ends it at once.
  const pauses = new Set();
  const pause = (ms) => new Promise((resolve) => {
    const entry = { resolve, timer: setTimeout(() => {
      pauses.delete(entry);
      resolve();
    }, ms / speed()) };
    pauses.add(entry);
  });

  function untilShown(id) {
    if (hooks.shownLook() === id) return Promise.resolve();
    wanted.add(id);
    hooks.setWanted([...wanted]);
    return new Promise((resolve) => {
      if (!waiters.has(id)) waiters.set(id, []);
      waiters.get(id).push(resolve);
    });
  }

  function up(el, onClose) {
    hooks.list.inert = true;
    closeUp = () => {
      closeUp = null;
      hooks.list.inert = false;
      el.remove();
      onClose?.();
    };
  }

  // A choice between buttons in an element over the stage or the list; resolves with the
  // button's key, or "switched" when the look changed.
  function choose(el, buttons, escapeKey) {
    return new Promise((resolve) => {
      const onKey = (event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        done(escapeKey);
      };
      const done = (key) => {
        document.removeEventListener('keydown', onKey, true);
        resolve(key);
        closeUp?.();
      };
      for (const [key, button] of buttons) button.addEventListener('click', () => done(key));
      document.addEventListener('keydown', onKey, true);
      up(el, () => {
        document.removeEventListener('keydown', onKey, true);
        resolve('switched');
      });
      buttons[buttons.length - 1][1].focus();
    });
  }

  return {
    // The look on screen changed: close what is up and let the waiters of the new look go on.
    shown(id) {
      switches += 1;
      closeUp?.();
      for (const entry of pauses) {
        clearTimeout(entry.timer);
        entry.resolve();
      }
      pauses.clear();
      const list = waiters.get(id) ?? [];
      waiters.delete(id);
      if (wanted.delete(id)) hooks.setWanted([...wanted]);
      for (const resolve of list) resolve();
    },
    blocking: () => closeUp !== null,

    // "We will take three pictures now.": true to go ahead, false for not now.
    async ask(id, host) {
      for (;;) {
        await untilShown(id);
        const no = h('button', { type: 'button', class: 'btn' }, t('chat-not-now'));
        const yes = h('button', { type: 'button', class: 'btn primary' }, t('chat-proceed'));
        const el = h('div', { class: 'chat-dialog', role: 'dialog', 'aria-label': t('chat-three-pics') },
          h('p', {}, t('chat-three-pics')), h('div', { class: 'chat-dialog-buttons' }, no, yes));
        host.append(el);
        const key = await choose(el, [['no', no], ['yes', yes]], 'no');
        if (key !== 'switched') return key === 'yes';
      }
    },

    // One photo of the angle; resolves with its picture set, or null when none came; rejects
    // with chat_photo's failure.
    async take(id, angle) {
      for (;;) {
        await untilShown(id);
        const mine = switches;
        const stage = hooks.stage();
        const line = h('p', { class: 'chat-count-line' }, t(LINES[angle]));
        const count = h('p', { class: 'chat-count', 'aria-live': 'polite' });
        const clip = createCueClip('pose');
        const box = h('div', { class: 'chat-countdown', role: 'status', 'data-angle': angle }, clip.el, line, count);
        stage?.append(box);
        up(box);
        clip.set(MOVES[angle]);
        say(t(LINES[angle]));
        await pause(LINE_MS);
        for (const n of [3, 2, 1]) {
          if (mine !== switches) break;
          setText(count, t('chat-count', { n }));
          say(t(`chat-spoken-${n}`));
          await pause(COUNT_MS);
        }
        clip.set(null);
        if (mine !== switches) continue;
        closeUp?.();
        call('shutter', {}).catch(() => {});
        const flash = h('div', { class: 'chat-flash', 'aria-hidden': 'true' });
        stage?.append(flash);
        setTimeout(() => flash.remove(), FLASH_MS);
        const set = await call('chat_photo', { look: id, angle });
        if (!set || typeof set.tile !== 'string') return null;
        if (mine !== switches) continue;
        hooks.peek({ src: fileSrc(String(set.frame ?? set.tile)), pinned: true, fit: 'contain' });
        const retake = h('button', { type: 'button', class: 'btn' }, t('chat-retake'));
        const use = h('button', { type: 'button', class: 'btn primary' }, t('chat-use-photo'));
        const review = h('div', { class: 'chat-review' }, retake, use);
        stage?.append(review);
        const key = await choose(review, [['retake', retake], ['use', use]], 'retake');
        hooks.peek(null);
        if (key === 'use') return set;
      }
    },
  };
}
