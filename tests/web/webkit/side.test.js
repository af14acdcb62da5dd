// The side panel over the stub bridge on fake timers: sending values, shades and the amount rule,
// value texts, preset chips, tabs, find, the voice-edit queue, failures, the voice analysis, the
// colour wheel, and redraws that change nothing.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { buildSidePanel } from '../../../desktop/web/src/adjust/side-panel.js';
import { h } from '../../../desktop/web/src/dom.js';
import { t } from '../../../desktop/web/src/i18n.js';
import { closeOverlay } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { start } from '../../../desktop/web/src/startup.js';
import { readStorage, SIDE_TAB_KEY, writeStorage } from '../../../desktop/web/src/storage.js';
import { baseState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;

const LOOK = 'look-1';
const voice = (values) => ({ chosen: 'own', list: [{ id: 'own', name: 'Your own voice', status: 'ready', started: 0,
  etaS: 0, values }] });
const state = (values = {}, voiceValues = {}, extra = {}) => ({
  ...baseState, lookId: LOOK, looks: [{ id: 'default', name: 'Default' }, { id: LOOK, name: 'Look 1' }],
  values, voices: voice(voiceValues), ...extra,
});

installPageListeners();
writeStorage(SIDE_TAB_KEY, 'light');
localStorage.removeItem('vesmor.analysisProfile'); // the harness keeps storage between runs
stub.answer('get_state', state());
stub.answer('set_preview_active', null);
for (const cmd of ['set_slider', 'edit_voice', 'apply_preset', 'reset_sliders', 'voice_analysis_watch']) stub.answer(cmd, null);
let analysis = { speaking: false, voiced_ms: 0, ready: false, metrics: [] };
stub.answer('analyze_voice', () => analysis);
const started = start(document.getElementById('app'), {});

const side = () => document.querySelector('aside.side');
const q = (selector) => side().querySelector(selector);
const rowOf = (id) => q(`.sl-row[data-id="${id}"]`);
const rangeOf = (id) => rowOf(id).querySelector('input');
const valueOf = (id) => rowOf(id).querySelector('.sl-value').textContent;
const tabButton = (key) => q(key === 'describe' ? '#describe-tab' : `#side-tab-${key}`);
const mark = () => stub.calls.length;
const since = (at, cmd) => stub.calls.slice(at).filter((c) => !cmd || c.cmd === cmd);
const settle = () => clock.tickAsync(0);

const pointer = (type, el) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: 'mouse' }));
function slide(el, value) {
  el.value = String(value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
function drag(id, values) {
  const range = rangeOf(id);
  pointer('pointerdown', range);
  for (const v of values) slide(range, v);
  pointer('pointerup', range);
  range.dispatchEvent(new Event('change', { bubbles: true }));
}
const key = (el, name, init = {}) =>
  el.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init }));

async function emit(snapshot) {
  stub.emitState(snapshot);
  await settle();
}

test('the stored tab opens; the preview section is adjusting', async () => {
  await started;
  assert.equal(tabButton('light').getAttribute('aria-selected'), 'true');
  assert.equal(q('#side-light').hidden, false);
  assert.equal(document.getElementById('describe-pane').hidden, true);
  assert.ok(side().closest('.preview').classList.contains('adjusting'));
  tabButton('describe').click();
  assert.equal(side().closest('.preview').classList.contains('adjusting'), false);
  assert.equal(q('.side-foot').hidden, true);
  assert.equal(readStorage(SIDE_TAB_KEY), 'describe');
  tabButton('light').click();
});

test('a stored "describe" or junk opens Describe; a slider tab opens itself', () => {
  const cases = [['describe', 'describe'], ['junk', 'describe'], ['', 'describe'], ['makeup', 'makeup'], ['face', 'face']];
  for (const [stored, opened] of cases) {
    writeStorage(SIDE_TAB_KEY, stored);
    assert.equal(buildSidePanel().tab(), opened, stored);
  }
  writeStorage(SIDE_TAB_KEY, 'light');
});

test('a drag is one undo step: merge false, then true; a new drag starts false', async () => {
  const at = mark();
  drag('light.brightness', [10, 20, 30]);
  drag('light.brightness', [25]);
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [
    { id: 'light.brightness', value: 10, merge: false },
    { id: 'light.brightness', value: 20, merge: true },
    { id: 'light.brightness', value: 30, merge: true },
    { id: 'light.brightness', value: 25, merge: false },
  ]);
  assert.equal(valueOf('light.brightness'), '+25%');
});

test('0 sends null, except makeup ids; a double-click sends null as a new step', async () => {
  const at = mark();
  drag('skin.smooth.even', [0]);
  drag('makeup.lips.shine', [0]);
  rangeOf('light.warmth').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [
    { id: 'skin.smooth.even', value: null, merge: false },
    { id: 'makeup.lips.shine', value: 0, merge: false },
    { id: 'light.warmth', value: null, merge: false },
  ]);
});

test('value texts, fill places and classes from a snapshot', async () => {
  await emit(state({ 'face.eyes.tilt': 50, 'skin.smooth.even': 40, 'light.warmth': -50 }, { 'voice.boxiness': 40 }));
  await clock.tickAsync(1000); // several rows moved: they animate
  assert.equal(valueOf('face.eyes.tilt'), '+3.4°');
  assert.equal(valueOf('skin.smooth.even'), '40%');
  assert.equal(valueOf('voice.boxiness'), '−2.0 dB');
  const warmth = rowOf('light.warmth');
  assert.equal(warmth.style.getPropertyValue('--p'), '0.25');
  assert.equal(warmth.style.getPropertyValue('--from'), '0.25');
  assert.equal(warmth.style.getPropertyValue('--to'), '0.5');
  assert.ok(warmth.classList.contains('on'));
  assert.equal(rowOf('skin.smooth.even').style.getPropertyValue('--from'), '0');
  assert.equal(rowOf('skin.smooth.even').style.getPropertyValue('--to'), '0.4');
  assert.ok(rangeOf('light.brightness').classList.contains('off'));
  assert.equal(q('.side-count').textContent, t('adjust-changed', { n: 3 }));
  await emit(state());
  assert.equal(q('.side-count').textContent, '');
  assert.ok(q('.side-reset:not(.voice)').disabled);
});

test('a lip shade with lips at 0 also sets 60 in the same step; a checked shade clears', async () => {
  tabButton('makeup').click();
  const shade = (name) => q(`.swatch[aria-label="${t(`sl-shade-${name}`)}"]`);
  let at = mark();
  shade('rose').click();
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [
    { id: 'makeup.lips.shade', value: 'rose', merge: false },
    { id: 'makeup.lips.amount', value: 60, merge: true },
  ]);
  await emit(state({ 'makeup.lips.shade': 'rose', 'makeup.lips.amount': 30 }));
  assert.equal(shade('rose').getAttribute('aria-checked'), 'true');
  at = mark();
  shade('red').click();
  shade('rose').click();
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [
    { id: 'makeup.lips.shade', value: 'red', merge: false },
    { id: 'makeup.lips.shade', value: null, merge: false },
  ]);
});

test('choices: the first option stands for no value; the style preset clears', async () => {
  await emit(state({}));
  const group = (id) => [...q(`#side-makeup`).querySelectorAll('.choices')].find((g) =>
    g.querySelector('.choice').textContent === t(id));
  const liner = group('sl-opt-thin');
  assert.equal(liner.querySelector('[aria-checked=true]').textContent, t('sl-opt-thin'));
  const style = group('sl-opt-bare');
  assert.equal(style.querySelector('[aria-checked=true]'), null);
  let at = mark();
  liner.querySelectorAll('.choice')[1].click();
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [
    { id: 'makeup.liner.style', value: 'wing', merge: false },
    { id: 'makeup.liner.amount', value: 60, merge: true },
  ]);
  await emit(state({ 'makeup.style.preset': 'clean', 'makeup.style.amount': 40 }));
  at = mark();
  style.querySelectorAll('.choice')[1].click();
  await settle();
  assert.deepEqual(since(at, 'set_slider').map((c) => c.args), [{ id: 'makeup.style.preset', value: null, merge: false }]);
});

test('"statement-lip" values alone press its chip; one more preset key unpresses; one call at a time', async () => {
  const lip = { 'makeup.lips.shade': 'red', 'makeup.lips.amount': 82, 'makeup.lips.shine': 22 };
  const chip = () => [...q('.preset-chips').children].find((c) => c.textContent === t('preset-statement-lip'));
  await emit(state(lip));
  assert.equal(chip().getAttribute('aria-pressed'), 'true');
  assert.equal(q('.preset-chips [aria-pressed=true]'), chip(), 'only that chip');
  await emit(state({ ...lip, 'makeup.blush.amount': 10 }));
  assert.equal(chip().getAttribute('aria-pressed'), 'false');
  await emit(state(lip));
  stub.answer('apply_preset', null, { delay: 100 });
  const at = mark();
  chip().click();
  chip().click();
  await clock.tickAsync(100);
  chip().click();
  await clock.tickAsync(100);
  assert.deepEqual(since(at, 'apply_preset').map((c) => c.args), [
    { look: LOOK, preset: 'original' }, { look: LOOK, preset: 'original' }]);
  stub.fail('apply_preset', 'the look changed');
  chip().click();
  await settle();
  assert.equal(document.querySelector('.toast-text').textContent, 'the look changed');
  stub.answer('apply_preset', null);
});

test('a failed edit redraws every row from the last snapshot', async () => {
  tabButton('light').click();
  await emit(state({ 'light.brightness': 12 }));
  stub.fail('set_slider', 'no slider');
  drag('light.brightness', [40]);
  pointer('pointerdown', rangeOf('light.brightness'));
  slide(rangeOf('light.brightness'), 45);
  await settle();
  assert.equal(rangeOf('light.brightness').value, '12');
  assert.equal(valueOf('light.brightness'), '+12%');
  pointer('pointerup', rangeOf('light.brightness'));
  stub.answer('set_slider', null);
});

test('a dragged row is never moved by a snapshot', async () => {
  const range = rangeOf('light.saturation');
  pointer('pointerdown', range);
  slide(range, 33);
  await emit(state({ 'light.saturation': 5 }));
  assert.equal(range.value, '33');
  pointer('pointerup', range);
  await emit(state({ 'light.saturation': 6 }));
  assert.equal(range.value, '6');
});

test('moved by the backend, several rows animate staggered; reduced to the end value', async () => {
  await emit(state({}));
  await clock.tickAsync(1000);
  await emit(state({ 'light.brightness': 100, 'light.warmth': 100 }));
  assert.equal(rangeOf('light.brightness').value, '0');
  await clock.tickAsync(210);
  const first = Number(rangeOf('light.brightness').value);
  const second = Number(rangeOf('light.warmth').value);
  assert.ok(first > 0 && first < 100, `first ${first}`);
  assert.ok(second < first, `staggered ${second} < ${first}`);
  await clock.tickAsync(600);
  assert.equal(rangeOf('light.brightness').value, '100');
  assert.equal(rangeOf('light.warmth').value, '100');
  await emit(state({ 'light.brightness': 7, 'light.warmth': 100 }));
  assert.equal(rangeOf('light.brightness').value, '7', 'one change jumps');
});

test('voice edits reach a slow command strictly in order', async () => {
  tabButton('voice').click();
  stub.answer('edit_voice', null, { delay: 200 });
  const at = mark();
  drag('voice.pitch', [10, 20, 0]);
  await settle();
  assert.equal(since(at, 'edit_voice').length, 1);
  await clock.tickAsync(200);
  assert.equal(since(at, 'edit_voice').length, 2);
  await clock.tickAsync(400);
  assert.deepEqual(since(at, 'edit_voice').map((c) => c.args), [
    { edits: { 'voice.pitch': 10 }, preset: null },
    { edits: { 'voice.pitch': 20 }, preset: null },
    { edits: { 'voice.pitch': null }, preset: null },
  ]);
  stub.answer('edit_voice', null);
});

test('the voice reset; its failure toasts', async () => {
  await emit(state({ 'light.brightness': 3 }, { 'voice.pitch': 10, 'voice.air': 4 }));
  const reset = q('.side-reset.voice');
  assert.equal(reset.hidden, false);
  assert.equal(q('.side-reset:not(.voice)').hidden, true);
  assert.equal(q('.side-count').textContent, t('adjust-changed', { n: 2 }));
  let at = mark();
  reset.click();
  await settle();
  assert.deepEqual(since(at, 'edit_voice').map((c) => c.args), [{ edits: {}, preset: 'original' }]);
  stub.fail('edit_voice', 'nope');
  reset.click();
  await settle();
  assert.equal(document.querySelector('.toast-text').textContent, t('voice-edit-failed'));
  stub.answer('edit_voice', null);
  await emit(state());
});

const metric = (id, status, sliders, gauge = { target_lo: 0.3, target_hi: 0.6, pos: 0.5 }, describe = null) =>
  ({ id, value: 1, display: `${id} shown`, target: 'a–b', status, gauge, sliders, describe });

test('the voice analysis: the bar, then the metrics worth showing with clamped gauges', async () => {
  analysis = { speaking: true, voiced_ms: 900, ready: false, metrics: [] };
  await clock.tickAsync(700);
  assert.equal(q('.va-prompt').textContent, t('voice-analyze-hearing'));
  assert.ok(q('.va-dot').classList.contains('speaking'));
  assert.equal(q('.va-fill').style.width, '50%');
  analysis = { speaking: false, voiced_ms: 4000, ready: false, metrics: [] };
  await clock.tickAsync(400);
  assert.equal(q('.va-prompt').textContent, t('voice-analyze-prompt'));
  assert.equal(q('.va-fill').style.width, '100%');

  analysis = { speaking: false, voiced_ms: 2400, ready: true, metrics: [
    metric('voice_pitch', 'adjust', { 'voice.pitch': 20 }, { target_lo: 0, target_hi: 0.01, pos: 1 }, 'Make it higher'),
    metric('voice_resonance', 'in_range', {}),
    metric('voice_noise', 'near', { 'voice.noise': 0 }),
  ] };
  await clock.tickAsync(400);
  assert.equal(q('.va-listening').hidden, true);
  const cards = [...q('.va-metrics').children];
  assert.deepEqual(cards.map((c) => c.dataset.metric), ['voice_pitch']);
  const card = cards[0];
  assert.equal(card.querySelector('.va-name').textContent, t('va-m-voice_pitch'));
  assert.equal(card.querySelector('.va-target').textContent, t('bd-target', { target: 'a–b' }));
  assert.equal(card.querySelector('.va-zone').style.left, '2%');
  assert.equal(card.querySelector('.va-zone').style.width, '2%');
  assert.equal(card.querySelector('.va-pos').style.left, '96%');
  assert.ok(card.querySelector('.va-pos').classList.contains('bd-status-adjust'));
  assert.ok(card.querySelector('.sl-row[data-id="voice.pitch"]'), 'its suggested control as a row');
  assert.equal(card.querySelector('.va-describe').hidden, false);

  analysis = { ...analysis, metrics: [metric('voice_resonance', 'in_range', {})] };
  await clock.tickAsync(400);
  assert.equal(q('.va-metrics').children.length, 0);
  assert.equal(q('.va-balanced').hidden, false);
});

test('Apply and Undo of two metrics that share a key hand the value over', async () => {
  await emit(state({}, { 'voice.warmth': 5 }));
  const warmth = metric('voice_warmth', 'adjust', { 'voice.warmth': 20, 'voice.body': 10 });
  const clarity = metric('voice_clarity', 'adjust', { 'voice.presence': 15, 'voice.warmth': -5 });
  analysis = { speaking: false, voiced_ms: 2400, ready: true, metrics: [warmth, clarity] };
  await clock.tickAsync(400);
  const button = (id) => q(`.va-metric[data-metric="${id}"] .va-apply`);
  assert.equal(button('voice_warmth').textContent, t('bd-apply'));
  const at = mark();
  button('voice_warmth').click();
  await settle();
  assert.equal(button('voice_warmth').textContent, t('bd-undo'));
  await emit(state({}, { 'voice.warmth': 20, 'voice.body': 10 }));
  button('voice_clarity').click();
  await settle();
  await emit(state({}, { 'voice.warmth': -5, 'voice.body': 10, 'voice.presence': 15 }));
  // Both in range now: still shown, being applied.
  analysis = { ...analysis, metrics: [metric('voice_warmth', 'in_range', {}), metric('voice_clarity', 'in_range', {})] };
  await clock.tickAsync(400);
  assert.equal(q('.va-metrics').children.length, 2);
  button('voice_warmth').click();
  await settle();
  button('voice_clarity').click();
  await settle();
  assert.deepEqual(since(at, 'edit_voice').map((c) => c.args.edits), [
    { 'voice.warmth': 20, 'voice.body': 10 },
    { 'voice.presence': 15, 'voice.warmth': -5 },
    { 'voice.body': null },
    { 'voice.presence': null, 'voice.warmth': 5 },
  ]);
  await clock.tickAsync(400);
  assert.equal(q('.va-metrics').children.length, 0);
});

test('the profile switch is stored, told to the page, and restarts the polling with it', async () => {
  const heard = [];
  window.addEventListener('vesmor:analysis-profile', (event) => heard.push(event.detail));
  const at = mark();
  q('.bd-profile:nth-child(2)').click();
  await settle();
  assert.equal(localStorage.getItem('vesmor.analysisProfile'), 'feminine');
  assert.deepEqual(heard, ['feminine']);
  assert.deepEqual(since(at, 'analyze_voice').map((c) => c.args), [{ profile: 'feminine' }]);
  window.dispatchEvent(new CustomEvent('vesmor:analysis-profile', { detail: 'masculine' }));
  assert.equal(q('.bd-profile[aria-pressed=true]').textContent, t('bd-profile-masculine'));
  assert.equal(localStorage.getItem('vesmor.analysisProfile'), 'feminine', 'taken without storing again');
});

test('no poll after leaving the Voice tab; the watch follows the tab', async () => {
  let at = mark();
  tabButton('skin').click();
  await clock.tickAsync(2000);
  assert.deepEqual(since(at, 'voice_analysis_watch').map((c) => c.args), [{ on: false }]);
  assert.equal(since(at, 'analyze_voice').length, 0);
  at = mark();
  tabButton('voice').click();
  await settle();
  assert.deepEqual(since(at).map((c) => c.cmd).slice(0, 2), ['voice_analysis_watch', 'analyze_voice']);
  tabButton('light').click();
  await clock.tickAsync(1000);
});

test('find: "bright" and "brihgt" find Brightness; Enter cycles; nothing found', async () => {
  await emit(state({}));
  key(window, 'f', { ctrlKey: true });
  const bar = q('.find-bar');
  const field = q('.find-field');
  assert.equal(bar.hidden, false);
  assert.equal(document.activeElement, field);
  assert.equal(field.spellcheck, false);
  for (const query of ['bright', 'brihgt']) {
    field.value = query;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await clock.tickAsync(119);
    if (query === 'bright') assert.equal(q('.find-mark'), null, 'not before 120 ms');
    await clock.tickAsync(1);
    // The fuzzy query ranks "Bright eyes" (one transposition off "bright") first; Enter reaches Brightness.
    const seen = [];
    for (let i = 0; i < 4 && q('.find-mark'); i++) {
      seen.push(q('.find-mark').parentElement.textContent);
      key(field, 'Enter');
    }
    assert.ok(seen.includes(t('sl-light-brightness')), `${query}: ${seen.join(', ')}`);
    if (query === 'bright') assert.equal(seen[0], t('sl-light-brightness'));
  }
  field.value = 'eye';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  key(field, 'Enter');
  const total = Number(q('.find-count').textContent.split('/')[1]);
  assert.ok(total > 2, q('.find-count').textContent);
  assert.equal(q('.find-count').textContent, `1/${total}`);
  key(field, 'Enter');
  assert.equal(q('.find-count').textContent, `2/${total}`);
  assert.equal(tabButton('face').getAttribute('aria-selected'), 'true', 'switched to the match\'s tab');
  key(field, 'Enter', { shiftKey: true });
  key(field, 'Enter', { shiftKey: true });
  assert.equal(q('.find-count').textContent, `${total}/${total}`, 'wraps');
  assert.equal(side().querySelectorAll('.find-mark').length, 1);
  field.value = 'zzqx';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await clock.tickAsync(120);
  assert.ok(bar.classList.contains('none'));
  assert.equal(q('.find-count').textContent, t('adjust-nothing-found'), 'the bar says nothing was found');
  field.value = ' ';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await clock.tickAsync(120);
  assert.ok(!bar.classList.contains('none'));
  assert.equal(q('.find-count').textContent, '', 'an empty query clears the count');
  key(field, 'Escape');
  assert.equal(bar.hidden, true);
  assert.equal(document.activeElement, q('.find-button'));
  assert.equal(q('.find-mark'), null);
});

test('Escape returns to Describe and moves the focus to its tab', async () => {
  tabButton('skin').click();
  rangeOf('skin.smooth.pores').focus();
  key(window, 'Escape');
  assert.equal(tabButton('describe').getAttribute('aria-selected'), 'true');
  assert.equal(document.activeElement, tabButton('describe'));
  key(tabButton('describe'), 'ArrowLeft');
  assert.equal(tabButton('voice').getAttribute('aria-selected'), 'true', 'wraps around');
  key(tabButton('voice'), 'Home');
  assert.equal(tabButton('describe').getAttribute('aria-selected'), 'true');
  tabButton('makeup').click();
  await clock.tickAsync(1000);
});

test('the colour wheel: dropper answers used only as "#" and six hex digits; merged changes', async () => {
  await emit(state({}));
  const own = [...q('#side-makeup').querySelectorAll('.swatch.own')][0];
  own.click();
  const popover = document.querySelector('.wheel-popover');
  assert.ok(popover);
  assert.equal(document.activeElement, popover.querySelector('.wheel'));
  const canvas = popover.querySelector('canvas');
  assert.equal(canvas.width, Math.round(168 * Math.min(window.devicePixelRatio || 1, 2)));
  const dropper = popover.querySelector('.wheel-dropper');
  let at = mark();
  for (const answer of ['junk', '#12ab3', '#12ab34 ', null]) {
    stub.answer('pick_screen_color', answer);
    dropper.click();
    await settle();
  }
  stub.fail('pick_screen_color', 'there is no window to pick a color from');
  dropper.click();
  await settle();
  assert.deepEqual(since(at, 'set_slider'), []);
  stub.answer('pick_screen_color', '#12AB34');
  dropper.click();
  await settle();
  key(popover.querySelector('.wheel'), 'ArrowRight');
  await settle();
  const sent = since(at, 'set_slider').map((c) => c.args);
  assert.deepEqual(sent.slice(0, 2), [
    { id: 'makeup.lips.shade', value: '#12ab34', merge: false },
    { id: 'makeup.lips.amount', value: 60, merge: true },
  ]);
  assert.equal(sent[2].merge, true);
  assert.match(sent[2].value, /^#[0-9a-f]{6}$/);
  assert.notEqual(sent[2].value, '#12ab34');
  own.click();
  assert.equal(document.querySelector('.wheel-popover:not(.closing)'), null, 'the button closes it again');
  await clock.tickAsync(200);
});

test('re-sending the same snapshot mutates no DOM', async () => {
  const snapshot = state({ 'light.brightness': 20, 'makeup.lips.shade': '#112233', 'makeup.liner.style': 'wing' },
    { 'voice.pitch': 12 });
  tabButton('makeup').click();
  await emit(snapshot);
  await clock.tickAsync(1000);
  const records = [];
  const observer = new MutationObserver((list) => records.push(...list));
  observer.observe(side(), { subtree: true, childList: true, attributes: true, characterData: true });
  await emit(snapshot);
  await emit(JSON.parse(JSON.stringify(snapshot)));
  await clock.tickAsync(1000);
  observer.disconnect();
  records.push(...observer.takeRecords());
  assert.deepEqual(records.map((r) => `${r.type} ${r.target.className ?? r.target.nodeName} ${r.attributeName ?? ''}`), []);
  closeOverlay();
});

test('the face-analysis view: its block, rows it asks for, the tab it is told, its batch orders the animation', async () => {
  await emit(state({}));
  await clock.tickAsync(1000);
  const told = [];
  let rowFor = null;
  let announce = null;
  let synced = null;
  const view = {
    slot: (section) => h('div', { class: 'fake-slot' }, section),
    useSliders: (fn) => { rowFor = fn; },
    onBatch: (fn) => { announce = fn; },
    setPane: (tab) => told.push(tab),
    syncValues: (values) => { synced = values; },
  };
  writeStorage(SIDE_TAB_KEY, 'skin');
  const panel = buildSidePanel({ faceView: view });
  const root = h('section', { class: 'preview' }, panel.el);
  document.body.append(root);
  assert.deepEqual(told, ['skin']);
  assert.equal(panel.el.querySelector('#side-light').firstElementChild.textContent, 'light');
  const tilt = rowFor('face.eyes.tilt', 'face.eyes.tilt', 'light');
  assert.equal(tilt.el.querySelector('.sl-note').textContent, t('sl-face'));
  panel.el.querySelector('.fake-slot').append(tilt.el); // the view shows the rows it asked for
  assert.equal(rowFor('light.warmth', 'light.warmth', 'light').el.querySelector('.sl-note'), null);
  assert.equal(rowFor('makeup.lips.shade', 'makeup.lips.shade', 'makeup'), null);
  panel.el.querySelector('#side-tab-face').click();
  assert.deepEqual(told, ['skin', 'face']);

  const range = (id) => panel.el.querySelector(`#side-light .sl-row[data-id="${id}"] input`);
  announce(['light.warmth', 'light.brightness']);
  await emit(state({ 'light.brightness': 100, 'light.warmth': 100, 'face.eyes.tilt': 50 }));
  assert.deepEqual(synced, { 'light.brightness': 100, 'light.warmth': 100, 'face.eyes.tilt': 50 });
  await clock.tickAsync(60);
  assert.ok(Number(range('light.warmth').value) > 0, 'first in the batch moves first');
  assert.equal(range('light.brightness').value, '0', 'second waits 70 ms');
  assert.equal(panel.el.querySelector('#side-face .sl-row[data-id="face.eyes.tilt"] input').value, '0', 'not in the batch: last');
  await clock.tickAsync(1000);
  assert.equal(tilt.el.querySelector('.sl-value').textContent, '+3.4°');
  root.remove();
  writeStorage(SIDE_TAB_KEY, 'light');
});
