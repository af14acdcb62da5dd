// The side panel beside the stage: the Describe tab (the chat pane), the four look tabs with
// their sliders, shades, styles and preset chips, and the Voice tab; a find bar over them all and
// a footer with the count of changed controls and Reset. Every change goes to the backend at
// once; the rows then follow the snapshots, animating what the backend moved.
import './side.css';
import { h, setText } from '../dom.js';
import { bind, call } from '../frame.js';
import { t } from '../i18n.js';
import { overlayOpen, toast } from '../overlay.js';
import { onPage } from '../page-listeners.js';
import { guidedRunning } from '../onboard/running.js';
import { buildChat } from '../chat/chat-pane.js';
import { readStorage, SIDE_TAB_KEY, writeStorage } from '../storage.js';
import { controlOf, isSliderId, labelId, SECTIONS, sectionOf } from '../sliders/catalogue.js';
import {
  shownValues, VOICE_FIRST, VOICE_MORE, voiceControlLabelId, voiceControlOf, voiceValueCount,
} from '../sliders/voice-controls.js';
import { buildChoiceGroup, buildSwatchGroup } from './choice-groups.js';
import { setAttr, setDisabled, setHidden, toggleClass } from './draw-helpers.js';
import { buildFindBar } from './find-bar.js';
import { buildPresetChips } from './preset-chips.js';
import { createSender } from './sender.js';
import { buildSliderRow } from './slider-row.js';
import { buildVoiceAnalysis } from './voice-analysis.js';

export const SLIDER_TABS = ['light', 'skin', 'face', 'makeup', 'voice'];
const TABS = ['describe', ...SLIDER_TABS];
const errorText = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));

// The number of the look's values that are slider ids and hold something.
export function lookValueCount(values) {
  return Object.entries(values ?? {}).filter(
    ([key, v]) => isSliderId(key) && v !== 0 && v !== null && v !== undefined && v !== '',
  ).length;
}

const sameValue = (a, b) => (a ?? null) === (b ?? null);
const sliderValue = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// ctx: { chat, faceView, ask }; without them the panel builds its own chat and has no face analysis.
export function buildSidePanel(ctx = {}) {
  const chat = ctx.chat ?? buildChat({ bind });
  const view = ctx.faceView ?? {};

  let last = null; // the last snapshot drawn
  let prevShown = null;
  let prevLook;
  let batch = null; // ids announced for the next redraw's animation order
  let tab = 'describe';

  const rows = new Map(); // control id → Set of rows
  const buildOrder = []; // control ids in the order their first row was built

  const sender = createSender({ onFailure: () => last && drawValues(shownValues(last), null) });

  function register(row, transient = false) {
    row.transient = transient;
    if (!rows.has(row.id)) {
      rows.set(row.id, new Set());
      buildOrder.push(row.id);
    }
    rows.get(row.id).add(row);
    if (last) {
      const value = shownValues(last)[row.id];
      row.set(row.kind === 'swatch' || row.kind === 'choice' ? value : sliderValue(value));
    }
    return row;
  }
  const unregister = (row) => rows.get(row.id)?.delete(row);
  const shown = () => (last ? shownValues(last) : {});

  function sliderRow(control, label, note = null, labelled = true) {
    const row = buildSliderRow({ id: control.id, kind: control.kind, label, note, sender, labelled });
    row.kind = control.kind;
    return row;
  }

  function controlRow(control, label) {
    if (control.kind === 'swatch') return { kind: 'swatch', ...buildSwatchGroup({ control, label, sender, values: shown }) };
    if (control.kind === 'choice') return { kind: 'choice', ...buildChoiceGroup({ control, label, sender, values: shown }) };
    return sliderRow(control, label, null, false);
  }

  // ---- the look tabs ----

  const chips = buildPresetChips();

  function buildGroup(group) {
    const label = t(labelId(group.key));
    if (group.controls.length === 0) return h('h3', { class: 'sl-part' }, label);
    if (group.controls.length === 1) return register(sliderRow(group.controls[0], label)).el;
    return h('div', { class: 'sl-group', role: 'group', 'aria-label': label },
      h('div', { class: 'sl-head' }, h('span', { class: 'sl-name' }, label)),
      group.controls.map((control) => register(controlRow(control, label)).el));
  }

  const panels = new Map();
  for (const section of SECTIONS) {
    const slot = view.slot?.(section.key) ?? null;
    panels.set(section.key, h('section', {
      id: `side-${section.key}`, class: ['side-pane', `side-${section.key}`], role: 'tabpanel',
      'aria-labelledby': `side-tab-${section.key}`, hidden: true,
    }, slot, section.key === 'makeup' ? chips.el : null, section.groups.map(buildGroup)));
  }

  // ---- the Voice tab ----

  const voiceRow = (name) => {
    const control = voiceControlOf(`voice.${name}`);
    return register(sliderRow(control, t(voiceControlLabelId(name)))).el;
  };
  const analysis = buildVoiceAnalysis({
    sender,
    buildRow: (id, label) => register(sliderRow(voiceControlOf(id), label), true),
    unregister,
    values: shown,
    announce: (keys) => {
      batch = keys;
    },
    ask: (text) => ask(text),
  });
  panels.set('voice', h('section', {
    id: 'side-voice', class: ['side-pane', 'side-voice'], role: 'tabpanel', 'aria-labelledby': 'side-tab-voice', hidden: true,
  }, analysis.el, VOICE_FIRST.map(voiceRow),
  h('details', { class: 'voice-more' }, h('summary', {}, t('voice-more-tools')), VOICE_MORE.map(voiceRow))));

  panels.set('describe', chat.el);
  chat.el.hidden = true;

  // ---- tabs ----

  const tabLabel = (key) => (key === 'describe' ? t('adjust-describe') : key === 'voice' ? t('voice-title') : t(labelId(key)));
  const buttons = new Map(TABS.map((key) => [key, h('button', {
    type: 'button', role: 'tab', class: 'side-tab', id: key === 'describe' ? 'describe-tab' : `side-tab-${key}`,
    'aria-controls': panels.get(key).id || 'describe-pane', 'aria-selected': 'false', tabIndex: -1,
    onclick: () => showTab(key),
  }, tabLabel(key))]));
  const tabList = h('div', { class: 'side-tabs', role: 'tablist', 'aria-label': t('adjust-open') }, [...buttons.values()]);
  tabList.addEventListener('keydown', (event) => {
    const at = TABS.indexOf(tab);
    const to = { Home: 0, End: TABS.length - 1, ArrowLeft: at - 1, ArrowRight: at + 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const key = TABS[(to + TABS.length) % TABS.length];
    showTab(key);
    buttons.get(key).focus();
  });

  // ---- footer ----

  const count = h('span', { class: 'side-count' });
  const resetLook = h('button', {
    type: 'button', class: 'side-reset',
    onclick: () => call('reset_sliders', {}).catch((error) => toast(errorText(error))),
  }, t('adjust-reset'));
  const resetVoice = h('button', {
    type: 'button', class: 'side-reset voice',
    onclick: () => sender.editVoice({}, 'original').catch(() => toast(t('voice-edit-failed'))),
  }, t('adjust-reset'));
  const footer = h('footer', { class: 'side-foot' }, count, resetLook, resetVoice);

  const body = h('div', { class: 'side-body' }, [...panels.values()]);
  const find = buildFindBar({
    tabs: () => TABS.map((key) => ({ key, button: buttons.get(key), panel: panels.get(key) })),
    openTab: () => tab,
    showTab: (key) => showTab(key),
  });
  const el = h('aside', { class: 'side' },
    h('div', { class: 'side-top' }, tabList, find.button), find.bar, body, footer);

  function drawCounts() {
    const lookCount = lookValueCount(last?.values);
    const voiceCount = last ? voiceValueCount(last) : 0;
    const n = tab === 'voice' ? voiceCount : lookCount;
    setText(count, n > 0 ? t('adjust-changed', { n }) : '');
    setDisabled(resetLook, lookCount === 0);
    setDisabled(resetVoice, voiceCount === 0);
  }

  const section = () => el.closest('.preview') ?? el.parentElement;
  function syncSection() {
    const s = section();
    if (s) toggleClass(s, 'adjusting', tab !== 'describe');
  }

  function showTab(wanted) {
    const key = TABS.includes(wanted) ? wanted : 'describe';
    tab = key;
    drawCounts();
    syncSection();
    for (const [k, panel] of panels) setHidden(panel, k !== key);
    for (const [k, button] of buttons) {
      setAttr(button, 'aria-selected', String(k === key));
      button.tabIndex = k === key ? 0 : -1;
    }
    setHidden(footer, key === 'describe');
    setHidden(resetLook, key === 'voice');
    setHidden(resetVoice, key !== 'voice');
    if (key === 'voice') analysis.start();
    else analysis.stop();
    view.setPane?.(key);
    body.scrollTop = 0;
    writeStorage(SIDE_TAB_KEY, key);
  }

  function ask(text) {
    if (typeof ctx.ask === 'function') {
      ctx.ask(text);
      return;
    }
    showTab('describe');
    chat.ask?.(text);
  }

  // ---- drawing ----

  // Every row from `values`; `order` (id → position) animates, else they jump.
  function drawValues(values, order) {
    for (const [id, set] of rows) {
      for (const row of set) {
        if (row.transient && !row.el.isConnected) {
          set.delete(row);
          continue;
        }
        const value = values[id];
        if (row.kind === 'swatch' || row.kind === 'choice') row.set(value ?? null);
        else row.set(sliderValue(value), order?.get(id));
      }
    }
  }

  function draw(snapshot) {
    last = snapshot;
    const values = shownValues(snapshot);
    const lookChanged = prevLook !== undefined && snapshot.lookId !== prevLook;
    let order = null;
    if (lookChanged) {
      batch = null;
    } else if (prevShown) {
      const changed = buildOrder.filter((id) => !sameValue(values[id], prevShown[id]));
      if (batch && changed.some((id) => batch.includes(id))) {
        const at = (id) => (batch.includes(id) ? batch.indexOf(id) : Infinity);
        const sorted = [...changed].sort((a, b) => at(a) - at(b));
        order = new Map(sorted.map((id, i) => [id, i]));
        batch = null;
      } else if (changed.length > 1) {
        order = new Map(changed.map((id, i) => [id, i]));
      }
    }
    drawValues(values, order);
    prevShown = values;
    prevLook = snapshot.lookId;
    chips.draw(values);
    drawCounts();
    syncSection();
    analysis.redraw(voiceValueCount(snapshot));
    view.syncValues?.(snapshot.values ?? {});
  }

  // ---- the face-analysis view's hooks ----

  view.useSliders?.((id, key, inSection) => {
    const control = controlOf(id) ?? voiceControlOf(id);
    if (!control || control.kind === 'swatch' || control.kind === 'choice') return null;
    const home = sectionOf(id);
    const note = home && home !== inSection ? t(labelId(home)) : null;
    return register(sliderRow(control, t(labelId(key ?? id)), note), true);
  });
  view.onBatch?.((ids) => {
    batch = Array.isArray(ids) && ids.length > 0 ? ids : null;
  });

  // ---- keys ----

  onPage('keydown', (event) => {
    if (event.key === 'f' || event.key === 'F') {
      if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return;
      if (find.button.getClientRects().length === 0) return;
      event.preventDefault();
      find.open();
      return;
    }
    if (event.key !== 'Escape' || event.defaultPrevented || overlayOpen()) return;
    if (el.getClientRects().length === 0 || guidedRunning()) return;
    if (tab === 'describe') return;
    const focused = el.contains(document.activeElement);
    showTab('describe');
    if (focused) buttons.get('describe').focus();
  });

  const stored = readStorage(SIDE_TAB_KEY);
  showTab(SLIDER_TABS.includes(stored) ? stored : 'describe');
  bind(draw);
  queueMicrotask(syncSection);

  return { el, chat, showTab, openFind: () => find.open(), tab: () => tab };
}
