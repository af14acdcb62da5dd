// The Voice tab's first block: the live voice analysis. While the tab is open it polls
// analyze_voice every 300 ms after each answer, shows the progress until enough voice was heard,
// then the metrics worth acting on, each with its gauge, suggested controls and Apply/Undo.
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { ANALYSIS_PROFILE_KEY, readStorage, writeStorage } from '../storage.js';
import { ANALYSIS_PROFILE_EVENT, dispatchPageEvent, onPageEvent } from '../window-events.js';
import { voiceControlLabelId, voiceControlOf } from '../sliders/voice-controls.js';
import { setAttr, setHidden, setStyle, toggleClass } from './draw-helpers.js';
import {
  createApplied, gaugePlaces, knownProfile, metricLabelId, PROFILES, profileLabelId, shownMetrics, voicedFill,
} from './voice-analysis-model.js';

const POLL_MS = 300;

// sender: the panel's; buildRow(id, label): a slider row registered with the panel; unregister(row);
// values(): the shown values; announce(keys): a batch for the next redraw's animation order;
// ask(text): switch to Describe and ask the chat pane.
export function buildVoiceAnalysis({ sender, buildRow, unregister, values, announce, ask }) {
  let profile = knownProfile(readStorage(ANALYSIS_PROFILE_KEY));
  let generation = 0;
  let timer = null;
  let running = false;
  let last = null; // the last answer drawn
  const applied = createApplied();

  const profileButtons = PROFILES.map((name) => h('button', {
    type: 'button', class: 'bd-profile', 'aria-pressed': 'false',
    onclick: () => {
      if (profile === name) return;
      setProfile(name);
      writeStorage(ANALYSIS_PROFILE_KEY, name);
      dispatchPageEvent(ANALYSIS_PROFILE_EVENT, name);
    },
  }, t(profileLabelId(name))));
  const profiles = h('div', { class: 'bd-profiles', role: 'group', 'aria-label': t('bd-profile-label') }, profileButtons);

  const prompt = h('p', { class: 'va-prompt' });
  const dot = h('span', { class: 'va-dot', 'aria-hidden': 'true' });
  const fill = h('span', { class: 'va-fill' });
  const bar = h('div', { class: 'va-bar', role: 'progressbar', 'aria-valuemin': 0, 'aria-valuemax': 100 }, fill);
  const listening = h('div', { class: 'va-listening' }, h('div', { class: 'va-prompt-row' }, dot, prompt), bar);
  const balanced = h('p', { class: 'va-balanced', hidden: true }, t('voice-analyze-balanced'));
  const list = h('div', { class: 'va-metrics' });
  const el = h('section', { class: 'va' }, profiles, listening, balanced, list);

  const cards = new Map(); // metric id → card

  function setProfile(name) {
    profile = knownProfile(name);
    PROFILES.forEach((p, i) => setAttr(profileButtons[i], 'aria-pressed', String(p === profile)));
    if (running) restart();
  }
  onPageEvent(ANALYSIS_PROFILE_EVENT, (name) => {
    if (knownProfile(name) !== profile) setProfile(name);
  });

  function buildCard(metric) {
    const name = h('span', { class: 'va-name' });
    const display = h('span', { class: 'va-display' });
    const target = h('p', { class: 'va-target' });
    const zone = h('span', { class: 'va-zone' });
    const mark = h('span', { class: 'va-pos' });
    const gauge = h('div', { class: 'va-gauge', 'aria-hidden': 'true' }, zone, mark);
    const rows = h('div', { class: 'va-rows' });
    const action = h('button', { type: 'button', class: 'va-apply' });
    const describe = h('button', { type: 'button', class: 'va-describe', hidden: true }, t('bd-describe'));
    const el = h('article', { class: 'va-metric', 'data-metric': metric.id },
      h('div', { class: 'va-head' }, name, display), target, gauge, rows,
      h('div', { class: 'va-actions' }, action, describe));
    const card = { el, metric, rowKeys: '', rows: [] };

    action.addEventListener('click', () => {
      const m = card.metric;
      if (applied.has(m.id)) {
        const edits = applied.undo(m.id);
        if (Object.keys(edits).length > 0) sender.editVoice(edits).catch(() => sender.failed());
      } else {
        const edits = applied.apply(m, values());
        announce(Object.keys(edits));
        sender.editVoice(edits).catch(() => sender.failed());
        restart();
      }
      drawMetrics();
    });
    describe.addEventListener('click', () => {
      if (card.metric.describe) ask(card.metric.describe);
    });

    card.draw = (m) => {
      card.metric = m;
      setText(name, t(metricLabelId(m.id)));
      setText(display, String(m.display ?? ''));
      setText(target, t('bd-target', { target: String(m.target ?? '') }));
      const places = gaugePlaces(m.gauge);
      setStyle(zone, 'left', `${places.from}%`);
      setStyle(zone, 'width', `${Math.round((places.to - places.from) * 100) / 100}%`);
      setStyle(mark, 'left', `${places.at}%`);
      setAttr(mark, 'class', `va-pos bd-status-${String(m.status ?? '')}`);
      const keys = Object.keys(m.sliders ?? {}).filter((key) => voiceControlOf(key));
      if (keys.join() !== card.rowKeys) {
        for (const row of card.rows) unregister(row);
        card.rows = keys.map((key) => buildRow(key, t(voiceControlLabelId(voiceControlOf(key).name))));
        rows.replaceChildren(...card.rows.map((row) => row.el));
        card.rowKeys = keys.join();
      }
      const on = applied.has(m.id);
      setText(action, t(on ? 'bd-undo' : 'bd-apply'));
      toggleClass(action, 'on', on);
      setHidden(describe, !m.describe);
    };
    card.remove = () => {
      for (const row of card.rows) unregister(row);
      el.remove();
    };
    return card;
  }

  function drawMetrics() {
    const answer = last;
    const ready = answer?.ready === true;
    setHidden(listening, ready);
    if (!ready) {
      const speaking = answer?.speaking === true;
      setText(prompt, t(speaking ? 'voice-analyze-hearing' : 'voice-analyze-prompt'));
      toggleClass(dot, 'speaking', speaking);
      const part = voicedFill(answer?.voiced_ms);
      setStyle(fill, 'width', `${Math.round(part * 10000) / 100}%`);
      setAttr(bar, 'aria-valuenow', Math.round(part * 100));
    }
    const shown = ready ? shownMetrics(answer.metrics, applied) : [];
    setHidden(balanced, !ready || shown.length > 0);
    const keep = new Set(shown.map((m) => m.id));
    for (const [id, card] of cards) {
      if (!keep.has(id)) {
        card.remove();
        cards.delete(id);
      }
    }
    shown.forEach((metric, i) => {
      let card = cards.get(metric.id);
      if (!card) {
        card = buildCard(metric);
        cards.set(metric.id, card);
      }
      card.draw(metric);
      if (list.children[i] !== card.el) list.insertBefore(card.el, list.children[i] ?? null);
    });
  }

  async function poll(gen) {
    timer = null;
    try {
      const answer = await call('analyze_voice', { profile });
      if (gen !== generation) return;
      last = answer && typeof answer === 'object' ? answer : null;
      drawMetrics();
    } catch {
      if (gen !== generation) return; // failures are skipped; polling goes on
    }
    timer = setTimeout(() => poll(gen), POLL_MS);
  }

  function restart() {
    generation++;
    clearTimeout(timer);
    timer = null;
    if (running) poll(generation);
  }

  function start() {
    if (running) return;
    running = true;
    call('voice_analysis_watch', { on: true }).catch(() => {});
    restart();
  }

  function stop() {
    if (!running) return;
    running = false;
    generation++;
    clearTimeout(timer);
    timer = null;
    call('voice_analysis_watch', { on: false }).catch(() => {});
  }

  // From each snapshot: with no voice values left, every applied mark is forgotten.
  function redraw(voiceValueCount) {
    if (voiceValueCount === 0 && applied.ids().length > 0) {
      applied.clear();
      drawMetrics();
    }
  }

  setProfile(profile);
  drawMetrics();
  return { el, start, stop, redraw, isRunning: () => running };
}
