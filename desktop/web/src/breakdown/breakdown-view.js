// The face-analysis view: while the Light, Skin or Face tab is open it reads the live face every
// 200 ms and shows, at the top of that tab, the metrics worth acting on, each with its gauge, its
// slider changes and Apply/Undo; a selected metric draws its measuring lines over the picture.
// Built before the stage: the main window connects the reading and applying calls afterwards.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { has, t } from '../i18n.js';
import { toast } from '../overlay.js';
import { isSliderId } from '../sliders/catalogue.js';
import { ANALYSIS_PROFILE_KEY, readStorage, writeStorage } from '../storage.js';
import { ANALYSIS_PROFILE_EVENT, dispatchPageEvent, onPageEvent } from '../window-events.js';
import { setAttr, setDisabled, setHidden, setStyle, toggleClass } from '../adjust/draw-helpers.js';
import { PROFILES, gaugePlaces, knownProfile, profileLabelId } from '../adjust/voice-analysis-model.js';
import {
  BD_SECTIONS, createHistory, createShowRules, gaugeOf, readingText, sectionOfMetric, smoothed, tweenOverlay,
} from './breakdown-model.js';
import { drawOverlay } from './overlay-drawing.js';
import './breakdown.css';

const READ_MS = 200;

export function createFaceAnalysisView() {
  let calls = { takeSnap: () => Promise.reject(new Error('not connected')), applySliders: () => Promise.reject(new Error('not connected')),
    adaptive: () => {}, describe: () => {} };
  let sliderRowOf = () => null;
  let batchHook = () => {};

  let open = false;
  let generation = 0;
  let timer = null;
  let tab = null;
  let profile = knownProfile(readStorage(ANALYSIS_PROFILE_KEY));
  let analysis = null;
  let selected = null;
  const gauges = new Map(); // metric id → smoothed position
  let lastItems = null; // the overlay items drawn last, with the metric they belong to
  let lastOverlayId = null;
  const history = createHistory();
  const rules = createShowRules(history);
  let current = {}; // slider id → value
  const shownOnce = new Set();
  let pointerDown = false;
  let pointerOver = false;

  // ---- the overlay on the stage ----
  const canvas = h('canvas', { class: 'bd-canvas', width: 1600, height: 900, 'aria-hidden': 'true' });
  const warn = h('p', { class: 'bd-warn', role: 'status', hidden: true });
  const el = h('div', { class: 'bd-overlay', hidden: true }, canvas, warn);

  // ---- the blocks ----
  const blocks = new Map();
  const profileButtons = PROFILES.map((name) => h('button', {
    type: 'button', class: 'bd-profile', 'aria-pressed': String(name === profile),
    onclick: () => {
      if (name === profile) return;
      writeStorage(ANALYSIS_PROFILE_KEY, name);
      dispatchPageEvent(ANALYSIS_PROFILE_EVENT, name);
      setProfile(name);
    },
  }, t(profileLabelId(name))));

  for (const section of BD_SECTIONS) {
    const list = h('div', { class: 'bd-rows' });
    const toggle = h('button', { type: 'button', class: 'bd-toggle', 'aria-expanded': 'true', onclick: () => {
      const expanded = toggle.getAttribute('aria-expanded') !== 'true';
      toggle.setAttribute('aria-expanded', String(expanded));
      list.hidden = !expanded;
    } }, t('bd-suggestions'));
    const loading = h('p', { class: 'bd-loading' }, h('span', { class: 'bd-spinner', 'aria-hidden': 'true' }), t('bd-loading'));
    const head = h('div', { class: 'bd-head' }, toggle,
      section === 'face' ? h('div', { class: 'bd-profiles', role: 'group', 'aria-label': t('bd-profile-label') }, profileButtons) : null);
    const block = h('section', { class: ['bd-block', `bd-${section}`], 'data-section': section }, loading, head, list);
    block.addEventListener('pointerenter', () => {
      pointerOver = true;
    });
    block.addEventListener('pointerleave', () => {
      pointerOver = false;
      redraw();
    });
    blocks.set(section, { el: block, list, loading, rows: new Map() });
  }

  document.addEventListener('pointerdown', () => {
    pointerDown = true;
  }, true);
  const release = () => {
    if (!pointerDown) return;
    pointerDown = false;
    redraw();
  };
  document.addEventListener('pointerup', release, true);
  document.addEventListener('pointercancel', release, true);

  // The selected row out of sight clears the selection.
  const watcher = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting && entry.target.dataset.metric === selected) select(null);
      }
    })
    : null;

  const frozen = () => analysis !== null && (pointerDown || pointerOver);
  const poseGood = () => analysis?.pose?.frontal_ok === true && analysis?.pose?.too_close !== true;
  const metricsOf = (section) => (Array.isArray(analysis?.metrics) ? analysis.metrics : [])
    .filter((m) => m && typeof m.id === 'string' && sectionOfMetric(m.id) === section);
  const metricNamed = (id) => (Array.isArray(analysis?.metrics) ? analysis.metrics.find((m) => m?.id === id) : null) ?? null;

  // ---- rows ----
  function buildRow(section, id) {
    const name = h('button', { type: 'button', class: 'bd-name', onclick: (e) => {
      e.stopPropagation();
      select(selected === id ? null : id);
    } }, t(`bd-m-${id}`));
    const value = h('span', { class: 'bd-value' });
    const zone = h('span', { class: 'bd-zone' });
    const dot = h('span', { class: 'bd-dot' });
    const gauge = h('div', { class: 'bd-gauge', 'aria-hidden': 'true' }, zone, dot);
    const target = h('p', { class: 'bd-target' });
    const action = h('button', { type: 'button', class: 'bd-action btn', onclick: () => (history.has(id) ? undo(id) : apply(id)) });
    const describe = h('button', { type: 'button', class: 'bd-describe text-link', hidden: true, onclick: () => {
      const metric = metricNamed(id);
      if (metric?.describe) calls.describe(metric.describe, analysis?.traits ?? null);
    } }, t('bd-describe'));
    const actions = h('div', { class: 'bd-actions' }, action, describe);
    const sliders = h('div', { class: 'bd-sliders' });
    const row = h('article', { class: 'bd-row', 'data-metric': id },
      h('div', { class: 'bd-row-head' }, name, value), gauge, target, actions, sliders);
    row.addEventListener('click', (e) => {
      if (actions.contains(e.target) || sliders.contains(e.target)) return;
      select(selected === id ? null : id);
    });
    return { el: row, value, zone, dot, target, action, describe, sliders, sliderKey: null, section };
  }

  function drawRow(row, metric) {
    const id = metric.id;
    const applied = history.has(id);
    toggleClass(row.el, 'selected', selected === id);
    toggleClass(row.el, 'applied', applied);
    setAttr(row.el, 'data-status', metric.status ?? '');
    setText(row.value, readingText(metric.display, t, has));
    const g = gaugeOf(metric);
    const pos = Math.min(1, Math.max(0, g.pos));
    const shownPos = smoothed(gauges.get(id), pos);
    gauges.set(id, shownPos);
    const places = gaugePlaces({ pos: shownPos, target_lo: g.lo, target_hi: g.hi });
    setStyle(row.zone, 'left', `${places.from}%`);
    setStyle(row.zone, 'width', `${Math.max(2, places.to - places.from)}%`);
    setStyle(row.dot, 'left', `${places.at}%`);
    setAttr(row.dot, 'data-status', metric.status ?? '');
    setText(row.target, t('bd-target', { target: readingText(metric.target, t, has) }));
    setText(row.action, t(applied ? 'bd-undo' : 'bd-apply'));
    toggleClass(row.action, 'primary', !applied);
    setDisabled(row.action, !applied && !rules.heldOf(id));
    setHidden(row.describe, !(selected === id && metric.describe));
    const set = history.appliedOf(id) ?? rules.heldOf(id) ?? {};
    const key = Object.keys(set).join(',');
    if (key !== row.sliderKey) {
      row.sliderKey = key;
      const els = [];
      for (const slider of Object.keys(set)) {
        const sliderEl = sliderRowOf(slider, slider, row.section)?.el;
        if (!sliderEl) continue;
        sliderEl.dataset.key = `${id}:${slider}`;
        els.push(sliderEl);
      }
      row.sliders.replaceChildren(...els);
    }
  }

  function drawSection(section, now) {
    const block = blocks.get(section);
    setHidden(block.loading, analysis !== null);
    const metrics = metricsOf(section);
    const may = !shownOnce.has(section) || poseGood();
    shownOnce.add(section);
    const ids = rules.pick(metrics, { now, may, frozen: frozen(), shown: new Set(block.rows.keys()) });
    for (const [id, row] of block.rows) {
      if (!ids.includes(id)) {
        row.el.remove();
        block.rows.delete(id);
        if (selected === id) selected = null;
      }
    }
    let before = null;
    for (const id of ids) {
      let row = block.rows.get(id);
      if (!row) {
        row = buildRow(section, id);
        block.rows.set(id, row);
      }
      const metric = metrics.find((m) => m.id === id);
      if (metric) drawRow(row, metric);
      const wanted = before ? before.el.nextSibling : block.list.firstChild;
      if (row.el !== wanted) block.list.insertBefore(row.el, wanted);
      before = row;
    }
    setHidden(block.el, section !== 'face' && analysis !== null && ids.length === 0);
  }

  function redraw() {
    if (!open || !BD_SECTIONS.includes(tab)) return;
    drawSection(tab, Date.now());
    drawTheOverlay();
  }

  // ---- the overlay ----
  function hideOverlay() {
    setHidden(el, true);
    lastItems = null;
    lastOverlayId = null;
  }

  function drawTheOverlay() {
    const metric = selected ? metricNamed(selected) : null;
    if (!open || !metric || sectionOfMetric(metric.id) !== tab) {
      hideOverlay();
      return;
    }
    const pose = analysis?.pose ?? {};
    const words = pose.too_close === true ? t('bd-too-close-warn') : pose.frontal_ok === true ? null : t('bd-pose-warn');
    setHidden(warn, !words);
    if (words) setText(warn, words);
    const items = lastOverlayId === metric.id ? tweenOverlay(lastItems, metric.overlays) : (Array.isArray(metric.overlays) ? metric.overlays : []);
    lastItems = items;
    lastOverlayId = metric.id;
    setHidden(el, false);
    drawOverlay(canvas, items);
  }

  function select(id) {
    if (selected === id) return;
    const old = selected ? blocks.get(tab)?.rows.get(selected) : null;
    if (old) watcher?.unobserve(old.el);
    selected = id;
    const row = id ? blocks.get(tab)?.rows.get(id) : null;
    if (row) watcher?.observe(row.el);
    redraw();
  }

  // ---- reading ----
  async function read(mine) {
    timer = null;
    if (!open || mine !== generation) return;
    try {
      const answer = await calls.takeSnap(profile);
      if (!open || mine !== generation) return;
      analysis = answer?.analysis ?? null;
      calls.adaptive(analysis?.presets ?? null, analysis?.traits ?? null);
      redraw();
    } catch {
      if (!open || mine !== generation) return;
      hideOverlay();
    }
    if (open && mine === generation) timer = setTimeout(() => read(mine), READ_MS);
  }

  function startReading() {
    generation += 1;
    clearTimeout(timer);
    timer = null;
    read(generation);
  }

  function openView() {
    if (open) {
      lastItems = null;
      redraw();
      return;
    }
    open = true;
    redraw();
    startReading();
  }

  function close() {
    open = false;
    generation += 1;
    clearTimeout(timer);
    timer = null;
    select(null);
    hideOverlay();
  }

  // ---- applying ----
  async function applyBatch(values) {
    generation += 1;
    clearTimeout(timer);
    timer = null;
    const mine = generation;
    redraw();
    batchHook(Object.keys(values));
    try {
      await calls.applySliders(values);
    } catch (reason) {
      batchHook([]);
      toast(errorText(reason));
    }
    if (open && mine === generation) {
      redraw();
      read(mine);
    }
  }

  function apply(id) {
    const set = rules.heldOf(id);
    if (!set) return;
    const values = history.apply(id, set, current);
    current = { ...current, ...values };
    applyBatch(values);
  }

  function undo(id) {
    const restore = history.undo(id);
    if (!Object.keys(restore).length) {
      redraw();
      return;
    }
    current = { ...current, ...restore };
    applyBatch(restore);
  }

  function setProfile(name) {
    profile = knownProfile(name);
    PROFILES.forEach((p, i) => setAttr(profileButtons[i], 'aria-pressed', String(p === profile)));
    rules.forget();
    if (open) startReading();
  }
  onPageEvent(ANALYSIS_PROFILE_EVENT, (name) => {
    if (knownProfile(name) !== profile) setProfile(name);
  });

  return {
    el,
    // The main window's calls: takeSnap(profile), applySliders(values), adaptive(presets, traits),
    // describe(words, traits).
    connect(next) {
      calls = { ...calls, ...next };
    },
    slot: (section) => blocks.get(section)?.el ?? null,
    useSliders(fn) {
      sliderRowOf = fn;
    },
    onBatch(fn) {
      batchHook = fn;
    },
    setPane(next) {
      if (next !== tab) {
        select(null);
        rules.forget();
        shownOnce.clear();
        hideOverlay();
        tab = next;
      }
      if (BD_SECTIONS.includes(next)) openView();
      else close();
    },
    syncValues(values) {
      const next = {};
      for (const [id, v] of Object.entries(values ?? {})) if (isSliderId(id) && typeof v === 'number' && Number.isFinite(v)) next[id] = v;
      current = next;
      history.sync(current);
      redraw();
    },
    close,
    resume() {
      if (BD_SECTIONS.includes(tab)) openView();
    },
    isOpen: () => open,
  };
}
