// The call banner on the stage: during a call, what to pick in the call program, or what keeps
// the virtual camera from being offered. Its close button hides it until the call ends.
import { call } from '../frame.js';
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { bannerContent } from './stage-rules.js';

export function buildCallBanner() {
  let closedForCall = false;
  let last = null;
  let action = null;
  const text = h('p', { class: 'banner-text' });
  const button = h('button', { type: 'button', class: 'banner-button', hidden: true, onclick: () => run(action) });
  const link = h('button', {
    type: 'button', class: 'banner-link', hidden: true,
    onclick: () => run(['open_link', { which: 'calls' }]),
  }, t('hub-see-how'));
  const close = h('button', {
    type: 'button', class: 'banner-close', 'aria-label': t('hub-banner-close'), title: t('hub-banner-close'),
    onclick: () => {
      closedForCall = true;
      draw(last);
    },
  }, icon('close'));
  const el = h('div', { class: 'banner', role: 'status', inert: true, 'aria-hidden': 'true' },
    text, h('div', { class: 'banner-actions' }, button, link), close);

  function run(what) {
    if (what) call(what[0], what[1]).catch(() => {});
  }

  function draw(state) {
    if (!state) return;
    last = state;
    if (state.output?.onCall !== true) closedForCall = false;
    const content = bannerContent(state.output, state.micExt, closedForCall);
    const shown = content !== null;
    if (el.classList.contains('in') !== shown) el.classList.toggle('in', shown);
    if (el.inert === shown) el.inert = !shown;
    const hiddenAttr = shown ? null : 'true';
    if (el.getAttribute('aria-hidden') !== hiddenAttr) {
      if (hiddenAttr) el.setAttribute('aria-hidden', hiddenAttr);
      else el.removeAttribute('aria-hidden');
    }
    if (!content) return;
    setText(text, t(...content.text));
    action = content.button?.run ?? null;
    if (button.hidden !== !content.button) button.hidden = !content.button;
    if (content.button) setText(button, t(content.button.label));
    if (link.hidden !== !content.link) link.hidden = !content.link;
  }

  return { el, draw, closedForCall: () => closedForCall };
}
