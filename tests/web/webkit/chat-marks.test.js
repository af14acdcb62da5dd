// The chat's marks over the stub bridge: new messages, rounds and tiles marked once for their entry,
// tiles going just now and the variations of a round just in; the pane engaged by what the state
// brings; the approval sheet closed by Settings and the small window.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { start } from '../../../desktop/web/src/startup.js';
import { flush } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const tick = async (ms) => {
  window.__vzClock.tick(ms);
  await flush();
};

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }, { id: 'look-2', name: 'Look 2' }];
const onboard = { pane: 'done', recording: false, uploading: false, recorded: 1, ended: 'done', send: null };
let state = withState(baseState, { looks, lookId: 'default', onboard, shape: { model: true, fresh: false, jobs: [] },
  settings: { improve: true, improveVoice: true, improveAsked: true } });
const set = (name) => ({ tile: `/pictures/${name}`, frame: `/pictures/${name}` });
const talk = [{ who: 'her', text: 'softer brows' }, { who: 'us', text: 'Here you go.' }];
const round = (n, extra = {}) => ({ round: n, after: 2 * n, now: set('photo.jpg'), pics: [set('tile.png'), set('tile.png')],
  kept: null, back: false, ...extra });
const view = (look, extra = {}) => ({ look, messages: talk, transforms: [{ text: 'softer brows', region: 'brows' }],
  rounds: [round(1)], on: 1, chosen: null, kept: null, undo: false, discarded: null, backTo: null, stale: false, resides: false,
  regions: ['brows'], making: false, hair: false, voiceRounds: [], filters: [], live: null, ...extra });
const views = { default: { ...view('default'), messages: [], transforms: [], rounds: [], on: null } };
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', (args) => views[args.look] ?? view(args.look));
stub.answer('needs', { ready: true, short: [], variety: false, etaS: 5400 });
installPageListeners();
const started = start(document.getElementById('app'), {});

const pane = () => document.getElementById('describe-pane');
const field = () => pane().querySelector('.chat-field');
const tile = (round, i) => pane().querySelector(`.chat-round[data-round="${round}"] .chat-tile[data-i="${i}"]`);
const marked = (cls) => [...pane().querySelectorAll(`.${cls}`)].map((el) => (el.classList.contains('chat-msg')
  ? `msg:${el.querySelector('.chat-text').textContent}` : el.classList.contains('chat-round') ? `round:${el.dataset.round}`
    : el.classList.contains('voice-round') ? `voice:${el.dataset.voiceRound}` : `tile:${el.closest('.chat-round').dataset.round}/${el.dataset.i}`));
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const openLook = async (id) => {
  emit({ lookId: id });
  await flush();
};

test('the pane is engaged by a failed making of its look, not of another look', async () => {
  await started;
  await flush();
  document.getElementById('describe-tab').click();
  views['look-1'] = view('look-1', { kept: 1, chosen: 1, undo: true, rounds: [round(1, { kept: 1 })] });
  await openLook('look-1');
  assert.equal(field().placeholder, 'Describe another change', 'not used yet');
  const failed = (look) => ({ id: `j-${look}`, look, step: 'failed', makingFor: [1, 1], note: null, error: 'no', job: null });
  emit({ shape: { jobs: [failed('look-2')] } });
  await flush();
  assert.equal(field().placeholder, 'Describe another change', 'another look\'s making');
  emit({ shape: { jobs: [failed('look-2'), failed('look-1')] } });
  await flush();
  assert.equal(field().placeholder, 'What would you change about this one?', 'engaged');
  emit({ shape: { jobs: [] } });
  await flush();
  assert.equal(field().placeholder, 'What would you change about this one?', 'for the page\'s life');
  views['look-1'] = view('look-1');
  await openLook('default');
});

test('a look opened shows what was there unmarked; what comes after is marked new once', async () => {
  await openLook('look-1');
  assert.equal(pane().querySelectorAll('.chat-round').length, 1);
  assert.deepEqual(marked('new'), [], 'nothing new when the look opens');
  // She keeps variation 1 after picking it: the other tiles go, once.
  stub.answer('chat_pick', (args) => ({ ...view('look-1'), chosen: args.i }), { delay: 1000 });
  tile(1, 1).click();
  await flush();
  assert.deepEqual(marked('going'), ['tile:1/0', 'tile:1/2'], 'gone just now');
  await tick(200);
  assert.equal(tile(1, 0).style.getPropertyValue('--going-at'), '0ms', 'not rebuilt while nothing changed');
  await tick(800);
  assert.deepEqual(marked('going'), [], 'the answer\'s drawing comes after the fade');
  assert.deepEqual(marked('gone'), ['tile:1/0', 'tile:1/2'], 'still gone');
  stub.answer('chat_keep', (args) => ({ ...view('look-1'), kept: args.i, chosen: args.i, undo: true, rounds: [round(1, { kept: args.i })] }));
  pane().querySelector('.chat-keep').click();
  await flush();
  assert.deepEqual(marked('going'), [], 'kept what was held: nothing goes again');
  assert.deepEqual(marked('new'), []);
  // Words sent: her words are drawn pending (their own send animation), the coach's answer is new.
  const after = { ...view('look-1'), kept: 1, chosen: 1, rounds: [round(1, { kept: 1 })],
    messages: [...talk, { who: 'her', text: 'now the hair' }, { who: 'us', text: 'Curls, then.' }] };
  stub.answer('chat_send', () => after, { delay: 500 });
  field().value = 'now the hair';
  field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  assert.deepEqual(marked('new'), [], 'the pending bubble carries no entry mark');
  await tick(500);
  assert.deepEqual(marked('new'), ['msg:Curls, then.'], 'the answer is new; her words are the bubble she saw');
  const enter = getComputedStyle(pane().querySelector('.chat-msg.new'));
  assert.equal(enter.animationName, 'chat-enter');
  // A redraw during the entry rebuilds the bubble, which goes on where it was; after it, nothing is new.
  await tick(100);
  emit({ onboard: { recorded: 2 } });
  await flush();
  assert.deepEqual(marked('new'), ['msg:Curls, then.']);
  assert.equal(pane().querySelector('.chat-msg.new').style.getPropertyValue('--new-at'), '-100ms');
  await tick(600);
  emit({ onboard: { recorded: 3 } });
  await flush();
  assert.deepEqual(marked('new'), []);
});

test('a refilled tile and a new round enter; the variations of pictures just in develop once', async () => {
  views['look-2'] = view('look-2', { rounds: [round(1, { pics: [set('tile.png'), null] })] });
  await openLook('look-2');
  assert.ok(tile(1, 2).classList.contains('none'));
  stub.answer('chat_refill', () => view('look-2'), { delay: 1000 });
  pane().querySelector('.chat-refill').click();
  await flush();
  assert.ok(tile(1, 2).classList.contains('ghost'), 'a ghost while it is being filled');
  await tick(1000);
  assert.deepEqual(marked('new'), ['tile:1/2'], 'the picture that came back');
  assert.equal(pane().querySelectorAll('.chat-tile.ghost').length, 0);
  // The current "as you are" photo is reused: pictures without sides to come.
  const next = view('look-2', { messages: [...talk, { who: 'her', text: 'darker' }, { who: 'us', text: 'Darker.' }],
    rounds: [round(1, { kept: 1 }), round(2)], on: 2, now: set('photo.jpg') });
  stub.answer('chat_send', () => ({ ...next, rounds: [round(1, { kept: 1 })], on: 1, kept: 1, stale: true }));
  stub.answer('chat_pictures', () => next, { delay: 2000 });
  views['look-2'] = view('look-2', { rounds: [round(1, { kept: 1 })], kept: 1, chosen: 1 });
  await openLook('look-1');
  await openLook('look-2');
  field().value = 'darker';
  field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  await tick(2000);
  assert.deepEqual(marked('new'), ['round:2'], 'the new round enters as a whole');
  assert.deepEqual(marked('dev'), ['tile:2/1', 'tile:2/2'], 'its variations develop');
  assert.equal(getComputedStyle(tile(2, 1).querySelector('.chat-pic')).animationName, 'chat-develop');
  await tick(600);
  stub.answer('chat_pick', (args) => ({ ...next, chosen: args.i }));
  tile(2, 2).click();
  await flush();
  assert.deepEqual(marked('dev'), [], 'just once');
  assert.deepEqual(marked('going'), ['tile:2/0', 'tile:2/1']);
});

test('Settings and the small window close the approval sheet; a sheet still opening stays shut', async () => {
  const item = { before: set('photo.jpg'), after: set('tile.png'), error: null, cells: [] };
  stub.answer('approve_open', { look: 'look-1', items: [item, item] });
  stub.answer('chat_make', () => view('look-1', { making: true }));
  const sheet = () => document.querySelector('.appr-sheet');
  const create = () => pane().querySelector('.chat-create');
  views['look-1'] = view('look-1', { kept: 1, chosen: 1, undo: true, rounds: [round(1, { kept: 1 })] });
  await openLook('default');
  await openLook('look-1');
  create().click();
  await flush();
  assert.ok(sheet(), 'the sheet is open');
  document.activeElement?.blur();
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }));
  assert.equal(field().value, '', 'keys typed while the sheet is up don\'t go to the chat');
  stub.answer('get_gaps', { fresh: false, thin: [] });
  document.querySelector('.top-button.gear').click();
  await flush();
  assert.equal(sheet(), null, 'opening Settings closes it');
  assert.ok(document.querySelector('.setting'), 'Settings is open');
  document.querySelector('.top-button.gear').click();
  await tick(600);
  create().click();
  await flush();
  assert.ok(sheet());
  emit({ settings: { compact: true } });
  await flush();
  assert.equal(sheet(), null, 'entering the small window closes it');
  emit({ settings: { compact: false } });
  await flush();
  // Settings opens while approve_open is still out: the sheet never shows, and Create filter made nothing.
  stub.answer('approve_open', { look: 'look-1', items: [item, item] }, { delay: 1000 });
  create().click();
  await flush();
  document.querySelector('.top-button.gear').click();
  await tick(1000);
  assert.equal(sheet(), null, 'a late approval record opens no sheet');
  assert.equal(stub.calls.filter((c) => c.cmd === 'chat_make').length, 0);
  document.querySelector('.top-button.gear').click();
  await tick(600);
  document.activeElement?.blur();
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true, cancelable: true }));
  assert.equal(field().value, 'x', 'with no sheet up, a typed key goes to the chat');
});

test('the first words in a new look: the coach\'s answer enters', async () => {
  field().value = '';
  await openLook('default');
  stub.answer('new_look', () => {
    state = withState(state, { looks: [...looks, { id: 'look-9', name: 'Look 4' }], lookId: 'look-9' });
    return state;
  });
  stub.answer('chat_send', (args) => ({ ...view(args.look), rounds: [], on: null, transforms: [],
    messages: [{ who: 'her', text: args.words }, { who: 'us', text: 'Warmer it is.' }] }), { delay: 500 });
  field().value = 'warmer';
  field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  await tick(500);
  assert.equal(stub.calls.filter((c) => c.cmd === 'chat_send').at(-1).args.look, 'look-9');
  assert.deepEqual(marked('new'), ['msg:Warmer it is.']);
});
