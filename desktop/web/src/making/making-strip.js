// The making strip above the chat field: one progress row per look being made for the shown look
// (or for no look), with the time left and a cancel button that asks before it stops.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { setAttr, setHidden, setStyle, toggleClass } from '../adjust/draw-helpers.js';
import { createStripRow, stripWords } from './making-rules.js';
import './making.css';

const TICK_MS = 5000;
const CONFIRM_MS = 4000;
const STEPS = ['sending', 'job', 'downloading'];

// A progress row: label, bar, time and close button. paint(p, text, instant).
export function buildProgressRow({ label, aria, close, onClose }) {
  const fill = h('span', { class: 'pr-fill' });
  const bar = h('div', { class: 'pr-bar', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-label': aria }, fill);
  const time = h('span', { class: 'pr-time' });
  const button = h('button', { type: 'button', class: 'pr-close', 'aria-label': close, title: close, onclick: () => onClose() },
    icon('close'));
  const el = h('div', { class: 'pr-row' }, h('span', { class: 'pr-label' }, label), bar, time, button);
  return {
    el, time, button,
    paint(p, text, instant = false) {
      const value = Math.max(0, Math.min(1, Number(p) || 0));
      toggleClass(fill, 'instant', instant);
      setStyle(fill, 'width', `${Math.round(Math.min(1, Math.max(0.03, value)) * 100)}%`);
      setAttr(bar, 'aria-valuenow', Math.round(value * 100));
      setText(time, text ?? '');
    },
  };
}

export function buildMakingStrip() {
  const el = h('div', { class: 'making-strip' });
  const rows = new Map(); // job id → { view, model, data, confirm, cancelling }
  let ticker = null;

  function paintRow(row, instant = false) {
    if (row.confirm || row.failedText !== null) return;
    const paint = row.model.paint(row.data, Date.now());
    row.view.paint(paint.bar, stripWords(paint.words, t), instant);
    setHidden(row.view.button, !paint.closable);
    row.paused = paint.paused === true;
  }

  function press(row) {
    if (row.cancelling) return;
    if (!row.confirm) {
      setText(row.view.time, t('making-stop'));
      row.confirm = setTimeout(() => {
        row.confirm = null;
        paintRow(row, true);
      }, CONFIRM_MS);
      return;
    }
    clearTimeout(row.confirm);
    row.confirm = null;
    row.cancelling = true;
    row.view.button.disabled = true;
    call('look_cancel', { id: row.id }).then(() => {
      row.cancelling = false;
      row.view.button.disabled = false;
    }, (reason) => {
      row.cancelling = false;
      row.view.button.disabled = false;
      row.failedText = errorText(reason);
      setText(row.view.time, row.failedText);
    });
  }

  function tick() {
    const running = [...rows.values()].some((row) => row.data.step === 'job' && !row.paused);
    if (running && !ticker) {
      ticker = setInterval(() => {
        for (const row of rows.values()) paintRow(row);
        if (![...rows.values()].some((row) => row.data.step === 'job' && !row.paused)) {
          clearInterval(ticker);
          ticker = null;
        }
      }, TICK_MS);
    } else if (!running && ticker) {
      clearInterval(ticker);
      ticker = null;
    }
  }

  // jobs: the state's shape.jobs; look: the look shown.
  function draw(jobs, look) {
    const wanted = (Array.isArray(jobs) ? jobs : [])
      .filter((job) => job && (job.look === look || job.look == null) && STEPS.includes(job.step));
    const ids = new Set(wanted.map((job) => String(job.id)));
    for (const [id, row] of rows) {
      if (!ids.has(id)) {
        clearTimeout(row.confirm);
        row.view.el.remove();
        rows.delete(id);
      }
    }
    for (const job of wanted) {
      const id = String(job.id);
      let row = rows.get(id);
      if (!row) {
        row = { id: job.id, model: createStripRow(), data: job, confirm: null, cancelling: false, failedText: null, paused: false };
        row.view = buildProgressRow({ label: t('making-label'), aria: t('making-aria'), close: t('making-cancel'),
          onClose: () => press(row) });
        rows.set(id, row);
        el.append(row.view.el);
      }
      if (JSON.stringify(row.data) !== JSON.stringify(job)) row.failedText = null;
      row.data = job;
      paintRow(row);
    }
    setHidden(el, rows.size === 0);
    tick();
  }

  return { el, draw };
}
