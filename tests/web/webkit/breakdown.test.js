// The face-analysis view in the Light, Skin and Face tabs over the stub bridge: when it reads,
// which metrics show and for how long, frozen rows, Apply and Undo with the shared history, the
// overlay with its pose warning, and late answers.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

const frontal = { frontal_ok: true, too_close: false };
const metric = (id, status, sliders, extra = {}) => ({
  id, group: 'face', status, gauge: { pos: status === 'in_range' ? 0.5 : 0.9, target_lo: 0.4, target_hi: 0.6 },
  display: `${id} value`, target: '0.4–0.6', sliders, overlays: [{ kind: 'measure', a: [0.3, 0.4], b: [0.7, 0.4], label: '1.02' }],
  ...extra,
});
const analysisOf = (metrics, pose = frontal) => ({ analysis: { metrics, pose, presets: [], traits: ['soft'] } });
let reading = analysisOf([]);

let state = withState(baseState, { values: { 'face.jaw.lower': 5, 'face.brows.angle': 1 } });
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('get_gaps', { fresh: true, thin: [] });
stub.answer('analyze_face', () => reading);
stub.answer('apply_sliders_batch', (args) => {
  state = withState(state, { values: { ...state.values, ...args.sliders } });
  return state;
});
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const tab = (key) => document.getElementById(key === 'describe' ? 'describe-tab' : `side-tab-${key}`);
const block = (section) => document.querySelector(`#side-${section} .bd-block`);
const rows = (section) => [...block(section).querySelectorAll('.bd-row')].map((r) => r.dataset.metric);
const row = (section, id) => block(section).querySelector(`.bd-row[data-metric="${id}"]`);
const overlay = () => document.querySelector('.stage .bd-overlay');
const tick = async (ms) => {
  clock.tick(ms);
  await flush();
};

test('reads only while Light, Skin or Face is open, every 200 ms after each answer', async () => {
  await started;
  await flush();
  assert.equal(sent('analyze_face').length, 0, 'not on the Describe tab');
  tab('light').click();
  await flush();
  assert.deepEqual(sent('analyze_face').at(-1).args, { profile: 'neutral' });
  assert.equal(block('light').querySelector('.bd-loading').hidden, true, 'loaded');
  assert.equal(block('light').hidden, true, 'a block other than face hides without rows');
  const asked = sent('analyze_face').length;
  await tick(199);
  assert.equal(sent('analyze_face').length, asked);
  await tick(1);
  assert.equal(sent('analyze_face').length, asked + 1);
  tab('makeup').click();
  await tick(1000);
  assert.equal(sent('analyze_face').length, asked + 1, 'stopped on another tab');
  tab('face').click();
  await tick(400);
  assert.ok(sent('analyze_face').length > asked + 1);
});

test('Settings, the app and a hidden page stop the reading; a late answer is dropped', async () => {
  stub.answer('analyze_face', () => analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 })]), { delay: 100 });
  await tick(200);
  screen('analysisStop')();
  await tick(100);
  assert.deepEqual(rows('face'), [], 'the answer that came after the stop is not drawn');
  const asked = sent('analyze_face').length;
  await tick(2000);
  assert.equal(sent('analyze_face').length, asked, 'no reading while stopped');
  screen('analysisResume')();
  await flush();
  await tick(100);
  assert.deepEqual(rows('face'), ['fwhr']);
  screen('settingsOpen')();
  await flush();
  const during = sent('analyze_face').length;
  await tick(1000);
  assert.ok(sent('analyze_face').length <= during + 1, 'Settings stops it');
  screen('settingsClose')({ instant: true });
  screen('analysisResume')();
  stub.answer('analyze_face', () => reading);
  reading = analysisOf([]);
  await tick(400);
});

test('a metric back in range stays 4 s, then leaves unless applied', async () => {
  reading = analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 }), metric('canthal_tilt', 'in_range', { 'face.eyes.tilt': 10 })]);
  await tick(200);
  assert.deepEqual(rows('face'), ['fwhr']);
  const r = row('face', 'fwhr');
  assert.equal(r.querySelector('.bd-name').textContent, 'Width to height');
  assert.equal(r.querySelector('.bd-target').textContent, 'Target 0.4–0.6');
  assert.equal(r.querySelector('.bd-action').textContent, 'Apply');
  assert.equal(r.querySelectorAll('.bd-sliders > *').length, 1, 'the held slider');
  reading = analysisOf([metric('fwhr', 'in_range', { 'face.jaw.lower': 20 })]);
  await tick(3800);
  assert.deepEqual(rows('face'), ['fwhr'], 'still there within 4 s');
  await tick(400);
  assert.deepEqual(rows('face'), [], 'gone after 4 s');
});

test('pressing anywhere freezes the list; the release redraws it', async () => {
  reading = analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 })]);
  await tick(200);
  assert.deepEqual(rows('face'), ['fwhr']);
  document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  reading = analysisOf([metric('fwhr', 'in_range', { 'face.jaw.lower': 20 }), metric('brow_arch', 'off', { 'face.brows.angle': 10 })]);
  await tick(6000);
  assert.deepEqual(rows('face'), ['fwhr'], 'nothing added or removed while pressed');
  document.body.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
  await tick(200);
  assert.deepEqual(rows('face'), ['brow_arch']);
  reading = analysisOf([]);
  await tick(4400);
});

test('undoing the first of two applied suggestions sharing a slider restores nothing for it; the second restores', async () => {
  reading = analysisOf([
    metric('fwhr', 'off', { 'face.jaw.lower': 20, 'face.brows.angle': 10 }),
    metric('jaw_gonial', 'off', { 'face.jaw.lower': 40 }),
  ]);
  await tick(200);
  assert.deepEqual(rows('face'), ['fwhr', 'jaw_gonial']);
  row('face', 'fwhr').querySelector('.bd-action').click();
  await flush();
  assert.deepEqual(sent('apply_sliders_batch').at(-1).args, { look: 'default', sliders: { 'face.jaw.lower': 20, 'face.brows.angle': 10 } });
  assert.equal(row('face', 'fwhr').querySelector('.bd-action').textContent, 'Undo');
  row('face', 'jaw_gonial').querySelector('.bd-action').click();
  await flush();
  assert.deepEqual(sent('apply_sliders_batch').at(-1).args.sliders, { 'face.jaw.lower': 40 });
  reading = analysisOf([metric('fwhr', 'in_range', {}), metric('jaw_gonial', 'in_range', {})]);
  await tick(6000);
  assert.deepEqual(rows('face'), ['fwhr', 'jaw_gonial'], 'applied rows stay');
  row('face', 'fwhr').querySelector('.bd-action').click();
  await flush();
  assert.deepEqual(sent('apply_sliders_batch').at(-1).args.sliders, { 'face.brows.angle': 1 }, 'nothing for the shared slider');
  row('face', 'jaw_gonial').querySelector('.bd-action').click();
  await flush();
  assert.deepEqual(sent('apply_sliders_batch').at(-1).args.sliders, { 'face.jaw.lower': 5 }, 'the value from before both');
  await tick(4400);
  assert.deepEqual(rows('face'), []);
});

test('turning away shows the pose warning over the selected metric and adds no suggestion', async () => {
  tab('face').click();
  reading = analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 })]);
  await tick(200);
  row('face', 'fwhr').querySelector('.bd-name').click();
  await flush();
  assert.equal(overlay().hidden, false);
  assert.equal(overlay().querySelector('.bd-warn').hidden, true);
  assert.equal(row('face', 'fwhr').classList.contains('selected'), true);
  snapshot('breakdown-en-light');
  reading = analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 }), metric('brow_arch', 'off', { 'face.brows.angle': 10 })],
    { frontal_ok: false, too_close: false });
  await tick(200);
  assert.equal(overlay().querySelector('.bd-warn').textContent, 'Face the camera straight on for exact readings');
  assert.deepEqual(rows('face'), ['fwhr'], 'no new suggestion');
  reading = analysisOf([metric('fwhr', 'off', { 'face.jaw.lower': 20 })], { frontal_ok: true, too_close: true });
  await tick(200);
  assert.match(overlay().querySelector('.bd-warn').textContent, /^Step back slightly/);
  row('face', 'fwhr').querySelector('.bd-name').click();
  assert.equal(overlay().hidden, true, 'cleared selection hides the overlay');
});

test('a profile button stores and announces the profile and reads anew with it', async () => {
  let heard = null;
  window.addEventListener('vesmor:analysis-profile', (e) => (heard = e.detail), { once: true });
  const feminine = [...block('face').querySelectorAll('.bd-profile')].find((b) => b.textContent === 'Feminine');
  feminine.click();
  await flush();
  assert.equal(heard, 'feminine');
  assert.equal(localStorage.getItem('vesmor.analysisProfile'), 'feminine');
  assert.equal(feminine.getAttribute('aria-pressed'), 'true');
  assert.deepEqual(sent('analyze_face').at(-1).args, { profile: 'feminine' });
});
