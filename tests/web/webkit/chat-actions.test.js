// The chat's action area and the approval sheet over the stub bridge: Create filter with what it
// takes, needs asked once per signature, saving off, the job's steps, and the sheet's moments
// (drawing all, redo, another moment, fixes that keep their text and caret) before chat_make.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};
const tick = async (ms) => {
  window.__vzClock.tick(ms);
  await flush();
};

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }];
const onboard = { pane: 'done', recording: false, uploading: false, recorded: 1, ended: 'done', send: null };
let state = withState(baseState, { looks, lookId: 'look-1', onboard, shape: { model: true, fresh: false, jobs: [] },
  settings: { improve: true, improveVoice: true, improveAsked: true } });
const set = (name) => ({ tile: `/pictures/${name}`, frame: `/pictures/${name}` });
const round = { round: 1, after: 2, now: set('photo.jpg'), pics: [set('tile.png'), set('tile.png')], kept: 1, back: false };
const view = (extra = {}) => ({ look: 'look-1', messages: [{ who: 'her', text: 'softer brows' }, { who: 'us', text: 'Here you go.' }],
  transforms: [{ text: 'softer brows', region: 'brows' }], now: set('photo.jpg'), pics: [], rounds: [round], on: 1, chosen: 1, kept: 1,
  undo: false, discarded: null, backTo: null, stale: false, resides: false, regions: ['brows'], making: false, hair: false,
  voiceRounds: [], filters: [], live: null, ...extra });
let shown = view();
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', () => shown);
stub.answer('needs', { ready: true, short: [], variety: false, etaS: 5400 });
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const pane = () => document.getElementById('describe-pane');
const actions = () => pane().querySelector('.chat-actions');
const sheet = () => document.querySelector('.appr-sheet');
const item = (k) => sheet().querySelector(`.appr-item[data-k="${k}"]`);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const reopen = async () => {
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
};
const key = (el, k) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

test('a kept variation: Create filter and what it takes; needs asked once per signature', async () => {
  await started;
  await flush();
  document.getElementById('describe-tab').click();
  await flush();
  assert.deepEqual(sent('needs').map((c) => c.args), [{ kind: 'look', regions: ['brows'], words: 'softer brows' }]);
  assert.equal(actions().querySelector('.chat-create').textContent, 'Create filter');
  assert.equal(actions().querySelector('.chat-takes').textContent, 'Takes about 1 h 30 min. It turns on by itself when it\'s done.');
  emit({ account: { email: 'ada@example.com' } });
  await flush();
  await tick(120000);
  assert.equal(sent('needs').length, 1, 'no second needs call for the same signature');
  snapshot('chat-create-en-light');
  emit({ onboard: { recorded: 2 } });
  await flush();
  assert.equal(sent('needs').length, 2, 'a new recording asks again');
});

test('short bins: the shots named, Create filter after more minutes on camera', async () => {
  stub.answer('needs', { ready: false, short: ['turns'], variety: false, etaS: 600 });
  stub.answer('capture_shots', ['turns']);
  emit({ onboard: { recorded: 3 } });
  await flush();
  assert.deepEqual(sent('capture_shots').at(-1).args, { bins: ['turns'] });
  assert.match(actions().querySelector('.chat-takes').textContent, /^Takes about 10 min, after (one more minute|\d+ more minutes) of you on camera\.$/);
});

test('variety: the fill box records the cells; without cells Create filter waits for calls', async () => {
  stub.answer('needs', { ready: true, short: [], variety: true, etaS: 600 });
  stub.answer('get_places', { first: true, places: [], cells: ['left', 'right'] });
  stub.answer('current_place', null);
  stub.answer('capture_cells', null);
  emit({ onboard: { recorded: 4 } });
  await flush();
  assert.equal(actions().querySelector('.chat-needs-title').textContent, 'Vesmor needs a little more of you here');
  actions().querySelector('.chat-record').click();
  await flush();
  assert.deepEqual(sent('capture_cells').at(-1).args, { cells: ['left', 'right'], fill: true });
  snapshot('chat-needs-fill-en-light');
  stub.fail('get_places', 'offline');
  emit({ onboard: { recorded: 5 } });
  await flush();
  assert.equal(actions().querySelector('.chat-create').disabled, true);
  assert.match(actions().textContent, /Needs more clips of you first/);
  emit({ onboard: { pane: 'capture' } });
  await flush();
  assert.equal(actions().textContent, 'Your filter can be made after this recording.');
  emit({ onboard: { pane: 'done', uploading: true, send: { sent: 300000, total: 1500000000, etaS: 300 } } });
  await flush();
  assert.equal(actions().querySelector('.send-words').textContent, '1 MB of 1.5 GB · about 5 min left');
  assert.match(actions().textContent, /Sending your clips\. Your filter can be made once they're in\./);
  emit({ onboard: { uploading: false, send: null } });
  stub.answer('needs', { ready: true, short: [], variety: false, etaS: 5400 });
  emit({ onboard: { recorded: 6 } });
  await flush();
});

test('saving clips off: Create filter disabled beside the saving-off text', async () => {
  emit({ settings: { improve: false } });
  await flush();
  assert.equal(actions().querySelector('.chat-create').disabled, true);
  assert.equal(actions().querySelector('.chat-saving-off').firstChild.textContent, 'Saving clips is off, so Vesmor can\'t make you a filter.');
  emit({ settings: { improve: true }, mic: 'denied' });
  await flush();
  assert.match(actions().querySelector('.chat-saving-off').textContent, /doesn't let Vesmor use the microphone/);
  emit({ mic: 'granted' });
  await flush();
  assert.equal(actions().querySelector('.chat-create').disabled, false);
});

test('the job\'s steps: record now, saving off while recording, a failure to retry; the strip\'s steps show nothing here', async () => {
  const job = (step, extra = {}) => ({ id: 'j1', look: 'look-1', step, makingFor: [1, 1], note: null, error: null, job: null, ...extra });
  shown = view({ making: true });
  await reopen();
  stub.answer('look_record', null);
  emit({ shape: { jobs: [job('recording')] } });
  await flush();
  assert.equal(actions().querySelector('.chat-action-line').textContent, 'First, a few minutes of you on camera. Then it\'s made by itself.');
  actions().querySelector('.chat-record').click();
  await flush();
  assert.deepEqual(sent('look_record').at(-1).args, { id: 'j1' });
  emit({ settings: { improveVoice: false } });
  await flush();
  assert.ok(actions().querySelector('.chat-saving-off'));
  emit({ settings: { improveVoice: true }, shape: { jobs: [job('failed', { error: '<b>The service failed</b>' })] } });
  await flush();
  assert.equal(actions().querySelector('.chat-action-line').textContent, '<b>The service failed</b>');
  stub.answer('look_retry', null);
  actions().querySelector('.chat-retry-job').click();
  await flush();
  assert.deepEqual(sent('look_retry').at(-1).args, { id: 'j1' });
  emit({ shape: { jobs: [job('job', { job: { jobId: 'x', state: 'running', progress: 0.2, etaS: 600 } })] } });
  await flush();
  assert.equal(actions(), null);
  shown = view();
  emit({ shape: { jobs: [] } });
  await reopen();
});

test('the approval sheet: drawing the missing moments; Create filter only when all are there', async () => {
  const a = (k, after = true, extra = {}) => ({ before: set('photo.jpg'), after: after ? set('tile.png') : null, error: null, cells: [], ...extra });
  stub.answer('approve_open', { look: 'look-1', items: [a(0), a(1, false), a(2)] });
  stub.answer('approve_draw', { look: 'look-1', items: [a(0), a(1), a(2)] }, { delay: 3000 });
  actions().querySelector('.chat-create').click();
  await flush();
  assert.deepEqual(sent('approve_open').at(-1).args, { look: 'look-1' });
  assert.equal(sheet().getAttribute('role'), 'dialog');
  assert.equal(sheet().querySelector('.appr-title').textContent, 'Your look in other moments');
  assert.deepEqual(sent('approve_draw').at(-1).args, { look: 'look-1' });
  assert.equal(sheet().querySelector('.appr-line').textContent, 'Drawing your look in other moments…');
  const create = () => sheet().querySelector('.appr-create');
  assert.equal(create().disabled, true, 'disabled while a moment lacks its picture');
  assert.equal(item(1).querySelector('.appr-fix').disabled, true);
  assert.equal(item(1).querySelector('.appr-after').getAttribute('src'), 'vzframe://localhost/pictures/photo.jpg', 'before while missing');
  await tick(3000);
  assert.equal(sheet().querySelector('.appr-line').textContent, 'Fix any that look off.');
  assert.equal(create().disabled, false);
  assert.equal(item(1).querySelector('.appr-after').getAttribute('src'), 'vzframe://localhost/pictures/tile.png');
  const box = sheet().getBoundingClientRect();
  assert.ok(sheet().contains(document.elementFromPoint(box.right - 20, box.top + 120)), 'the sheet lies over the side panel');
  snapshot('chat-approval-en-light');
});

test('redo and another moment keep the other items; a failed fix keeps its text and caret', async () => {
  const a = (name, extra = {}) => ({ before: set('photo.jpg'), after: set(name), error: null, cells: [], ...extra });
  stub.answer('approve_redo', () => ({ look: 'look-1', items: [a('tile.png'), a('photo.jpg'), a('tile.png')] }), { delay: 2000 });
  item(1).querySelector('.appr-redo').click();
  await flush();
  assert.ok(item(1).classList.contains('redrawing'));
  assert.equal(sheet().querySelector('.appr-create').disabled, true, 'disabled while redrawing');
  // Another moment for item 2 meanwhile: swap, then redo; item 1 keeps its entry until its own answer.
  stub.answer('approve_swap', { look: 'look-1', items: [a('tile.png'), a('photo.jpg', { error: 'x' }), a('tile.png', { cells: ['left'] })] });
  item(2).querySelector('.appr-another').click();
  await flush();
  assert.deepEqual(sent('approve_swap').at(-1).args, { look: 'look-1', k: 2 });
  assert.equal(item(1).querySelector('.appr-after').getAttribute('src'), 'vzframe://localhost/pictures/photo.jpg',
    'still the before picture while redrawn');
  assert.equal(item(1).querySelector('.appr-missing').hidden, true, 'and not the swap answer\'s entry');
  await tick(2000);
  assert.deepEqual(sent('approve_redo').map((c) => c.args.k), [1, 2]);
  assert.equal(item(1).querySelector('.appr-after').getAttribute('src'), 'vzframe://localhost/pictures/photo.jpg');
  assert.equal(sheet().querySelector('.appr-create').disabled, false);
  const fix = item(0).querySelector('.appr-fix');
  assert.equal(fix.maxLength, 500);
  assert.equal(fix.getAttribute('aria-label'), 'What looks off in this moment');
  fix.focus();
  fix.value = 'the brows are too thin';
  fix.setSelectionRange(4, 9);
  stub.fail('approve_fix', 'the service is busy');
  key(fix, 'Enter');
  await flush();
  assert.deepEqual(sent('approve_fix').at(-1).args, { look: 'look-1', k: 0, fix: 'the brows are too thin' });
  assert.equal(fix.value, 'the brows are too thin', 'a failed fix keeps her words');
  assert.equal(sheet().querySelector('.appr-line').textContent, 'the service is busy');
  assert.equal(document.activeElement, item(0).querySelector('.appr-fix'), 'the field keeps the focus');
  assert.deepEqual([fix.selectionStart, fix.selectionEnd], [4, 9], 'and its caret');
  key(fix, 'Escape');
  assert.equal(fix.value, '', 'Escape clears the field');
  assert.ok(sheet(), 'and leaves the sheet open');
  key(fix, 'Escape');
  assert.equal(sheet(), null, 'Escape in an empty field closes the sheet');
});

test('Create filter makes the look with chat_make; an approval that can\'t be had makes it at once', async () => {
  stub.answer('chat_make', () => view({ making: true }));
  actions().querySelector('.chat-create').click();
  await flush();
  await tick(3000);
  assert.equal(sheet().querySelector('.appr-create').disabled, false, 'every moment drawn');
  sheet().querySelector('.appr-create').click();
  await flush();
  assert.equal(sheet(), null, 'the sheet closes');
  assert.deepEqual(sent('chat_make').at(-1).args, { look: 'look-1', short: null });
  shown = view();
  await reopen();
  stub.fail('approve_open', 'no moments yet');
  const before = sent('chat_make').length;
  actions().querySelector('.chat-create').click();
  await flush();
  assert.equal(sheet(), null, 'no sheet without moments');
  assert.equal(sent('chat_make').length, before + 1);
  stub.fail('chat_make', 'the service said no');
  actions().querySelector('.chat-create').click();
  await flush();
  assert.equal([...pane().querySelectorAll('.chat-msg.err .chat-text')].at(-1).textContent, 'the service said no');
});

test('picture addresses from answers only become vzframe image sources', async () => {
  stub.answer('approve_open', { look: 'look-1', items: [{ before: { tile: 'javascript:alert(1)' }, after: { tile: 'https://example.com/x.jpg' }, error: null }] });
  actions().querySelector('.chat-create').click();
  await flush();
  const srcs = [...sheet().querySelectorAll('img')].map((img) => img.getAttribute('src'));
  assert.ok(srcs.every((src) => src.startsWith('vzframe://localhost/')), srcs.join(' '));
  assert.equal(sheet().querySelectorAll('a').length, 0);
  key(sheet(), 'Escape');
  assert.equal(sheet(), null);
});

test('a made filter: "On" or "Made" and a copy menu into a new look or another look but the default', async () => {
  emit({ looks: [...looks, { id: 'look-2', name: '<i>Evening</i>' }] });
  shown = view({ filters: [{ round: 1, i: 1 }, { round: 1, i: 2 }], live: { round: 1, i: 2 } });
  await reopen();
  const made = [...pane().querySelectorAll('.chat-tile-made')];
  assert.equal(made.length, 2);
  assert.deepEqual(made.map((m) => m.querySelector('.chat-badge').textContent), ['Made', 'On']);
  assert.equal(actions(), null, 'nothing more for a kept variation whose filter is made');
  stub.answer('chat_copy', null);
  made[0].querySelector('.chat-copy').click();
  const items = () => [...document.querySelectorAll('.menu:not(.closing) .menu-item')];
  assert.deepEqual(items().map((b) => b.textContent), ['Use in a new look', 'Use in <i>Evening</i>']);
  items()[1].click();
  await flush();
  assert.deepEqual(sent('chat_copy').at(-1).args, { look: 'look-1', round: 1, i: 1, to: 'look-2' });
  made[1].querySelector('.chat-copy').click();
  items()[0].click();
  await flush();
  assert.deepEqual(sent('chat_copy').at(-1).args, { look: 'look-1', round: 1, i: 2, to: null });
  snapshot('chat-made-en-light');
});

test('a making view whose job is gone is fetched again', async () => {
  shown = view({ making: true });
  await reopen();
  emit({ shape: { jobs: [{ id: 'j1', look: 'look-1', step: 'job', makingFor: [1, 1], note: null, error: null,
    job: { jobId: 'x', state: 'running', progress: 0.5, etaS: 600 } }] } });
  await flush();
  const asked = sent('chat_get').length;
  shown = view({ filters: [{ round: 1, i: 1 }] });
  emit({ shape: { jobs: [] } });
  await flush();
  assert.equal(sent('chat_get').length, asked + 1);
  assert.equal(pane().querySelector('.chat-badge').textContent, 'Made');
});
