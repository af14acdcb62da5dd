// What the guided run shows: the run section under the stage with its line, progress and buttons,
// the words flashed big over the stage, the scrim that dims the main window, the camera marker and
// the eye take's dot; entering and leaving the run.
import { h, setText } from '../dom.js';
import { lang, t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { createCueClip } from './cue-clip.js';
import { buildFillHeads } from './fill-heads.js';
import { guidedRunning, setDimmed, setGuidedRunning } from './running.js';

const LEAVE_MS = 220;

// Words joined into one line, without spaces in the languages that write none.
export const joined = (parts) => parts.filter(Boolean).join(lang === 'ja' || lang === 'zh-TW' ? '' : ' ');

export function addGuidedView(guide, { page, picture, main, closeSettingsNow }) {
  const { speed, later } = guide;

  const stage = picture ?? page;
  const progressFill = h('div', { class: 'onboard-progress-fill' });
  const progress = h('div', { class: 'onboard-progress', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' },
    progressFill);
  const smallClip = createCueClip('small');
  const line = h('p', { class: 'onboard-line' });
  const sub = h('p', { class: 'onboard-sub' });
  const heads = buildFillHeads();
  const buttons = h('div', { class: 'onboard-buttons' });
  const section = h('section', { class: 'onboard-run', 'aria-label': t('onboard-label'), 'aria-live': 'polite', hidden: true },
    progress, h('div', { class: 'onboard-row' }, smallClip.el, h('div', { class: 'onboard-words' }, line, sub)),
    heads.el, buttons);
  const bigClip = createCueClip('big');
  const flashWhy = h('p', { class: 'onboard-flash-why' });
  const flashWords = h('p', { class: 'onboard-flash-words' });
  const flashBox = h('div', { class: 'onboard-flash', hidden: true }, bigClip.el, flashWhy, flashWords);
  const scrim = h('div', { class: 'onboard-scrim', hidden: true });
  const marker = h('div', { class: 'onboard-camera', hidden: true, 'aria-hidden': 'true' });
  const dot = h('div', { class: 'onboard-dot', hidden: true, 'aria-hidden': 'true' });
  const overStage = [scrim, marker, flashBox];
  let dimmed = [];
  let leaveTimer = null;
  function showLine(r) {
    const coaching = r.coaching;
    line.classList.toggle('coaching', coaching !== null);
    setText(line, coaching?.text ?? r.words);
    smallClip.set(coaching ? coaching.move : r.move);
  }
  function setWords(r, words, move) {
    r.words = words;
    r.move = move ?? null;
    showLine(r);
  }
  function setCoaching(r, text, move) {
    r.coaching = text ? { text, move } : null;
    showLine(r);
  }
  function resetFlash() {
    flashBox.hidden = true;
    flashBox.classList.remove('shrink');
    flashBox.style.transform = '';
    bigClip.set(null);
    scrim.hidden = !guidedRunning();
  }
  // Flashes the words big over the stage for d seconds of run time, then leaves them on the line.
  function flash(r, words, move, why, d) {
    r.flashGen = (r.flashGen ?? 0) + 1;
    const mine = r.flashGen;
    const onLine = joined([why, words]);
    if (d < 0.9) {
      resetFlash();
      setWords(r, onLine, move);
      return;
    }
    flashBox.hidden = false;
    flashBox.classList.remove('shrink');
    flashBox.style.transform = '';
    scrim.hidden = false;
    bigClip.set(move);
    setText(flashWhy, why ?? '');
    flashWhy.hidden = !why;
    setText(flashWords, words);
    const current = () => r.flashGen === mine;
    later(r, Math.min(1.9, d - 0.6), () => {
      if (!current()) return;
      setWords(r, onLine, move);
      if (reducedMotion()) {
        resetFlash();
        return;
      }
      const from = flashWords.getBoundingClientRect();
      const to = line.getBoundingClientRect();
      const scale = (parseFloat(getComputedStyle(line).fontSize) || 1) / (parseFloat(getComputedStyle(flashWords).fontSize) || 1);
      flashBox.style.transform = `translate(${to.left - from.left}px, ${to.top - from.top}px) scale(${scale})`;
      flashBox.classList.add('shrink');
      later(r, 0.6 * speed(), () => {
        if (current()) resetFlash();
      });
    });
  }
  function setProgress(fraction) {
    const value = Math.max(0, Math.min(1, fraction));
    progressFill.style.width = `${(value * 100).toFixed(1)}%`;
    progress.setAttribute('aria-valuenow', String(Math.round(value * 100)));
  }

  // ---- the section ----
  function setStep(step) {
    if (section.dataset.step !== step) section.dataset.step = step;
  }
  function setButtons(...items) {
    buttons.replaceChildren(...items.map(([id, onclick, primary]) =>
      h('button', { type: 'button', class: primary ? 'btn primary' : 'btn', 'data-id': id, onclick }, t(id))));
    return [...buttons.children];
  }
  function place() {
    if (section.hidden) return;
    const box = stage.getBoundingClientRect();
    const host = section.offsetParent?.getBoundingClientRect() ?? { left: 0, top: 0 };
    section.style.left = `${Math.round(box.left - host.left)}px`;
    section.style.top = `${Math.round(box.bottom - host.top + 14)}px`;
    section.style.width = `${Math.round(box.width)}px`;
  }
  const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;

  function enter() {
    clearTimeout(leaveTimer);
    setGuidedRunning(true);
    dimmed = closeSettingsNow?.() ?? [];
    setDimmed(dimmed, true);
    page.classList.add('running');
    page.classList.toggle('eyes-run', guide.state.onboard?.eyes === true);
    for (const el of overStage) if (el.parentNode !== stage) stage.append(el);
    scrim.hidden = false;
    if (section.parentNode !== page) page.append(section);
    if (dot.parentNode !== document.body) document.body.append(dot);
    section.hidden = false;
    section.classList.add('in');
    place();
    resizes?.observe(stage);
    if (main) resizes?.observe(main);
    window.addEventListener('resize', place);
  }
  function leave() {
    setGuidedRunning(false);
    setDimmed(dimmed, false);
    dimmed = [];
    page.classList.remove('running', 'eyes-run');
    resizes?.disconnect();
    window.removeEventListener('resize', place);
    resetFlash();
    scrim.hidden = true;
    marker.hidden = true;
    dot.hidden = true;
    dot.remove();
    section.classList.remove('in');
    const gone = () => {
      section.hidden = true;
      section.remove();
      for (const el of overStage) el.remove();
    };
    if (reducedMotion()) gone();
    else leaveTimer = setTimeout(gone, LEAVE_MS);
  }

  Object.assign(guide, { setWords, setCoaching, resetFlash, flash, setProgress, setStep, setButtons, enter, leave,
    section, sub, heads, marker, dot
  });
}
