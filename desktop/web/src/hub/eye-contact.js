// The eye-contact switch under the stage: on and off, the popover that asks for saving clips
// first, the progress while the eye model trains (or why it can't), and the options menu with
// Recalibrate.
import { call, snapshot } from '../frame.js';
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { timeLeftWords } from '../duration-words.js';
import { t } from '../i18n.js';
import { closeOverlay, hoverLabel, icon, openPopover, slashedIcon, toast } from '../overlay.js';
import { anchoredMenu, menuOpenFor } from './device-pickers.js';
import { eyeContactOn, eyeContactPress, eyeOptionsShown, needsEyeTake, savingClips } from './stage-rules.js';

const REFRESH_MS = 5000;

export function buildEyeContact({ eyeAskPicture }) {
  const button = h('button', {
    type: 'button', class: 'switch eye-switch', 'aria-pressed': 'false', onclick: () => press(),
  }, slashedIcon('eye'), h('span', { class: 'switch-label' }, t('hub-eye-contact')));
  const bar = h('div', {
    class: 'eyes-bar', role: 'progressbar', 'aria-label': t('hub-eyes-ready'), 'aria-valuemin': '0',
    'aria-valuemax': '100', 'aria-valuenow': '0',
  }, h('div', { class: 'eyes-bar-fill' }));
  const words = h('span', { class: 'eyes-words' });
  const progress = h('div', { class: 'eyes-progress', hidden: true }, bar, words);
  const more = hoverLabel(h('button', {
    type: 'button', class: 'icon-button eyes-more', 'aria-label': t('hub-eyes-more'), 'aria-haspopup': 'menu',
    hidden: true, onclick: () => openOptions(),
  }, icon('down')));
  // A kept take that this install can't train (it lacks the starting weights) says so.
  const untrainable = h('p', { class: 'eyes-untrainable', hidden: true }, t('hub-eyes-untrainable'));
  const el = h('div', { class: 'eye-contact' }, button, more, progress, untrainable);

  // Turning on, then opening the eye recording when no model exists yet.
  async function turnOn() {
    try {
      await call('set_eye_contact', { on: true });
      if (needsEyeTake(snapshot()?.eyes)) await call('eyes_open', {});
    } catch (error) {
      toast(errorText(error));
    }
  }

  function askPopover() {
    openPopover(button, t('hub-eye-contact'), (popover) => {
      popover.classList.add('eyes-ask');
      popover.append(
        h('img', { class: 'eyes-ask-picture', src: eyeAskPicture ?? '', alt: '' }),
        h('h3', { class: 'eyes-ask-title' }, t('hub-eyes-ask')),
        h('p', { class: 'eyes-ask-words' }, t('hub-eyes-ask-words')),
        h('div', { class: 'eyes-ask-buttons' },
          h('button', { type: 'button', class: 'eyes-ask-no', onclick: () => closeOverlay() }, t('hub-eyes-ask-no')),
          h('button', {
            type: 'button', class: 'primary eyes-ask-yes',
            onclick: async () => {
              closeOverlay();
              try {
                await call('set_improve', { on: true });
              } catch (error) {
                toast(errorText(error));
                return;
              }
              await turnOn();
            },
          }, t('hub-eyes-ask-yes'))),
      );
    });
  }

  function press() {
    const state = snapshot();
    if (!state) return;
    const what = eyeContactPress(state);
    if (what === 'off') {
      call('set_eye_contact', { on: false }).catch((error) => toast(errorText(error)));
    } else if (what === 'ask') {
      askPopover();
    } else {
      turnOn();
    }
  }

  function openOptions() {
    if (menuOpenFor(more)) {
      closeOverlay();
      return;
    }
    anchoredMenu(more, [{
      label: t('hub-eyes-redo'),
      run: () => {
        if (savingClips(snapshot()?.settings)) call('eyes_open', {}).catch((error) => toast(errorText(error)));
        else askPopover();
      },
    }]);
  }

  // The progress text: paused, the time left until the deadline, or the percentage.
  let deadline = null;
  let lastEta = null;
  let eyes = null;
  function paintWords() {
    if (!eyes || eyes.training === null || eyes.training === undefined) return;
    let text;
    if (eyes.paused) text = t('hub-eyes-paused');
    else if (deadline !== null) text = timeLeftWords((deadline - Date.now()) / 1000, t);
    else text = `${Math.trunc(eyes.training * 100)}%`;
    setText(words, text);
  }

  let ticker = null;
  function tick(on) {
    if (on && !ticker) ticker = setInterval(paintWords, REFRESH_MS);
    if (!on && ticker) {
      clearInterval(ticker);
      ticker = null;
    }
  }

  function draw(state) {
    const on = eyeContactOn(state);
    const pressed = String(on);
    if (button.getAttribute('aria-pressed') !== pressed) button.setAttribute('aria-pressed', pressed);
    const showMore = eyeOptionsShown(state);
    if (more.hidden !== !showMore) more.hidden = !showMore;

    eyes = state.eyes ?? null;
    const cannot = eyes?.untrainable === true;
    if (untrainable.hidden !== !cannot) untrainable.hidden = !cannot;
    const training = eyes && eyes.training !== null && eyes.training !== undefined;
    if (progress.hidden !== !training) progress.hidden = !training;
    if (!training) {
      deadline = null;
      lastEta = null;
      tick(false);
      return;
    }
    const percent = Math.max(0, Math.min(100, Math.trunc(eyes.training * 100)));
    if (bar.getAttribute('aria-valuenow') !== String(percent)) bar.setAttribute('aria-valuenow', String(percent));
    if (bar.firstChild.style.getPropertyValue('width') !== `${percent}%`) {
      bar.firstChild.style.setProperty('width', `${percent}%`);
    }
    // The deadline counts from the snapshot that brought this estimate.
    const eta = typeof eyes.etaS === 'number' && Number.isFinite(eyes.etaS) ? eyes.etaS : null;
    if (eta !== lastEta) {
      lastEta = eta;
      deadline = eta === null ? null : Date.now() + eta * 1000;
    }
    paintWords();
    tick(!document.hidden);
  }

  return { el, draw, press, isOn: (state) => eyeContactOn(state ?? snapshot()), visibility: (hidden) => tick(!hidden && !progress.hidden) };
}
