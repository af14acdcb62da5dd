// The chat pane over the stub bridge: opening looks, messages and rounds, sending from the default
// look through a new look, failures that give the words back, taking the last message back,
// retrying, choosing and keeping.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { flush } from '../support/shots.js';

const stub = window.__VZ_STUB__;
const app = document.getElementById('app');

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }];
let state = withState(baseState, { looks, lookId: 'default' });
const set = (name) => ({ tile: `/data/chats/${name}.jpg`, frame: `/data/chats/${name}-full.jpg` });
const emptyView = (look) => ({ look, messages: [], transforms: [], rounds: [], voiceRounds: [], on: null, kept: null,
  chosen: null, undo: false, stale: false, resides: false, making: false, regions: [], hair: false, filters: [], live: null });
const views = { default: emptyView('default'), 'look-1': emptyView('look-1') };
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', (args) => views[args.look] ?? emptyView(args.look));
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const pane = () => document.getElementById('describe-pane');
const field = () => pane().querySelector('.chat-field');
const texts = () => [...pane().querySelectorAll('.chat-msg .chat-text')].map((p) => p.textContent);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const type = (words) => {
  field().value = words;
  field().dispatchEvent(new Event('input'));
};
const enter = () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));

test('the pane opens the look on screen; writing in the default look makes "Look 3" and sends the words there', async () => {
  await started;
  await flush();
  document.getElementById('describe-tab').click();
  assert.deepEqual(sent('chat_get').at(-1).args, { look: 'default' });
  assert.equal(pane().classList.contains('empty'), true);
  assert.equal(field().placeholder, "Say how you'd like to look");
  stub.answer('new_look', () => {
    state = withState(state, { looks: [...looks, { id: 'look-3', name: 'Look 3' }], lookId: 'look-3' });
    return state;
  });
  stub.answer('chat_send', (args) => ({ ...emptyView(args.look), messages: [{ who: 'her', text: args.words },
    { who: 'us', text: 'Softer it is.' }] }));
  type('softer brows');
  enter();
  await flush();
  assert.deepEqual(sent('new_look').at(-1).args, { name: 'Look 3' });
  const send = sent('chat_send').at(-1).args;
  assert.equal(send.look, 'look-3');
  assert.equal(send.words, 'softer brows');
  assert.equal(send.reference, null);
  assert.match(send.id, /^\d{13}-[0-9a-z]+$/);
  assert.deepEqual(texts(), ['softer brows', 'Softer it is.']);
  assert.equal(field().value, '');
});

test('texts from the coach stay text; a failed send gives the words back, or to the draft of the look left', async () => {
  stub.answer('chat_send', (args) => ({ ...emptyView(args.look), messages: [{ who: 'her', text: args.words },
    { who: 'us', text: '<img src=x onerror=alert(1)>' }] }));
  type('hi');
  enter();
  await flush();
  assert.equal(texts().at(-1), '<img src=x onerror=alert(1)>');
  assert.equal(pane().querySelectorAll('.chat-text img').length, 0);
  stub.fail('chat_send', 'the coach is offline');
  type('make it warmer');
  enter();
  await flush();
  assert.equal(field().value, 'make it warmer');
  assert.equal(texts().at(-1), 'the coach is offline', 'the error as a coach note');
  // Sent, then she switches to another look before the failure comes back.
  stub.fail('chat_send', 'too slow', { delay: 50 });
  enter();
  await flush();
  assert.ok(pane().querySelector('.chat-typing'), 'the typing dots while pending');
  assert.equal(field().disabled, true);
  emit({ lookId: 'look-1' });
  await flush();
  window.__vzClock.tick(50);
  await flush();
  assert.equal(field().value, '', 'not in the other look\'s field');
  emit({ lookId: 'look-3' });
  await flush();
  assert.equal(field().value, 'make it warmer', 'the draft of the look she left');
});

test('Ctrl+Z in an empty idle field takes her last message back into the field, selected', async () => {
  stub.answer('chat_take', (args) => ({ ...emptyView(args.look), messages: [] }));
  views['look-3'] = { ...emptyView('look-3'), messages: [{ who: 'her', text: 'a' }, { who: 'us', text: 'b' },
    { who: 'her', text: 'bolder lips' }, { who: 'us', text: 'Done.' }] };
  emit({ lookId: 'look-1' });
  await flush();
  emit({ lookId: 'look-3' });
  await flush();
  field().value = '';
  field().dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  await flush();
  assert.deepEqual(sent('chat_take').at(-1).args, { look: 'look-3', at: 2 });
  assert.equal(field().value, 'bolder lips');
  assert.equal(field().selectionStart, 0);
  assert.equal(field().selectionEnd, 'bolder lips'.length);
  field().value = '';
});

test('"Try again" after a coach error retries the words before it', async () => {
  views['look-1'] = { ...emptyView('look-1'), messages: [{ who: 'her', text: 'curls' }, { who: 'us', text: 'Something went wrong', err: true }] };
  stub.answer('chat_retry', (args) => ({ ...emptyView(args.look), messages: [{ who: 'her', text: 'curls' }, { who: 'us', text: 'Curls it is.' }] }));
  emit({ lookId: 'look-1' });
  await flush();
  const link = pane().querySelector('.chat-retry');
  assert.equal(link.textContent, 'Try again');
  link.click();
  await flush();
  assert.equal(sent('chat_retry').at(-1).args.look, 'look-1');
  assert.deepEqual(texts(), ['curls', 'Curls it is.']);
});

test('a round: tiles only ever as vzframe pictures; choosing holds and picks; keeping keeps', async () => {
  const round = { round: 1, after: 2, now: set('now'), pics: [{ tile: 'https://evil.example/x.jpg', frame: 'javascript:alert(1)' }, set('v2')],
    kept: null, back: false };
  views['look-1'] = { ...emptyView('look-1'), messages: [{ who: 'her', text: 'curls' }, { who: 'us', text: 'Here you go.' }],
    transforms: [{ text: 'curls' }], rounds: [round], on: 1, chosen: null };
  stub.answer('chat_pick', (args) => ({ ...views['look-1'], chosen: args.i }));
  stub.answer('chat_keep', (args) => ({ ...views['look-1'], kept: args.i, undo: true, rounds: [{ ...round, kept: args.i }] }));
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
  const tiles = [...pane().querySelectorAll('.chat-round .chat-tile')];
  assert.equal(tiles.length, 3);
  for (const img of pane().querySelectorAll('.chat-round img')) assert.match(img.getAttribute('src'), /^vzframe:\/\/localhost\//);
  assert.equal(pane().querySelectorAll('.chat-round a, .chat-round [href]').length, 0);
  assert.equal(pane().querySelector('.chat-round').getAttribute('aria-label'), 'Choose the picture to keep');
  assert.equal(field().disabled, true, 'not free while a round waits for a keep');
  assert.equal(field().placeholder, 'Choose a look to keep');
  const keep = () => pane().querySelector('.chat-keep');
  assert.equal(keep().disabled, true);
  tiles[2].click();
  await flush();
  assert.deepEqual(sent('chat_pick').at(-1).args, { look: 'look-1', i: 2, round: 1 });
  assert.equal(pane().querySelector('.chat-tile[data-i="2"]').getAttribute('aria-pressed'), 'true');
  assert.equal(keep().textContent, 'Keep Variation 2');
  keep().click();
  await flush();
  assert.deepEqual(sent('chat_keep').at(-1).args, { look: 'look-1', i: 2 });
  assert.equal(pane().querySelector('.chat-kept-line').textContent, 'Kept “Variation 2”. Undo');
  assert.equal(field().disabled, false);
  snapshot('chat-round-en-light');
});

test('a late chat_get after a look switch is dropped; the same snapshot again changes nothing', async () => {
  stub.answer('chat_get', (args) => ({ ...emptyView(args.look), messages: [{ who: 'us', text: `late for ${args.look}` }] }), { delay: 100 });
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
  emit({ lookId: 'default' });
  await flush();
  window.__vzClock.tick(100);
  await flush();
  assert.deepEqual(texts(), ['late for default']);
  const seen = [];
  const observer = new MutationObserver((records) => seen.push(...records));
  observer.observe(pane(), { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  await flush();
  seen.push(...observer.takeRecords());
  observer.disconnect();
  assert.equal(seen.length, 0);
});

// ---- attaching a picture ----
const chooser = () => pane().querySelector('input[type=file]');
const choose = (file) => {
  const dt = new DataTransfer();
  dt.items.add(file);
  chooser().files = dt.files;
  chooser().dispatchEvent(new Event('change'));
};
const until = async (what, test) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 10));
  assert.ok(test(), what);
};
async function pngOf(w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  g.fillStyle = '#3366aa';
  g.fillRect(0, 0, w, h);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  return new File([blob], 'big.png', { type: 'image/png' });
}

test('an attached 4000 × 3000 PNG is sent as a JPEG of 1024 × 768', async () => {
  stub.answer('chat_get', (args) => views[args.look] ?? emptyView(args.look));
  views['look-1'] = emptyView('look-1');
  emit({ lookId: 'look-1' });
  await flush();
  choose(await pngOf(4000, 3000));
  await until('the attachment shows', () => !pane().querySelector('.chat-attachment').hidden);
  const shown = pane().querySelector('.chat-attached');
  assert.match(shown.getAttribute('src'), /^data:image\/jpeg;base64,/);
  assert.equal(pane().querySelector('.chat-attach-remove').getAttribute('aria-label'), 'Remove the picture');
  assert.equal(pane().querySelector('.chat-send').disabled, false, 'a picture alone may be sent');
  stub.answer('chat_send', (args) => ({ ...emptyView(args.look), messages: [{ who: 'her', text: args.words }] }));
  type('like this');
  enter();
  await flush();
  const reference = sent('chat_send').at(-1).args.reference;
  assert.match(reference, /^data:image\/jpeg;base64,/);
  const img = new Image();
  img.src = reference;
  await img.decode();
  assert.deepEqual([img.naturalWidth, img.naturalHeight], [1024, 768]);
  assert.equal(pane().querySelector('.chat-attachment').hidden, true, 'sent with the words');
});

test('a picture that cannot be decoded says so and keeps her words; a failed send restores the picture', async () => {
  type('keep these words');
  choose(new File(['not a picture at all'], 'fake.png', { type: 'image/png' }));
  await until('the note', () => texts().at(-1) === "That picture can't be used. Try a JPEG or PNG.");
  assert.equal(field().value, 'keep these words');
  assert.equal(pane().querySelector('.chat-attachment').hidden, true);
  choose(await pngOf(40, 30));
  await until('the attachment shows', () => !pane().querySelector('.chat-attachment').hidden);
  stub.fail('chat_send', 'offline');
  enter();
  await flush();
  assert.equal(field().value, 'keep these words');
  assert.equal(pane().querySelector('.chat-attachment').hidden, false, 'the picture is back');
  pane().querySelector('.chat-attach-remove').click();
  assert.equal(pane().querySelector('.chat-attachment').hidden, true);
  field().value = '';
});

test('editing one of her messages takes the conversation back to it and sends the new words', async () => {
  views['look-1'] = { ...emptyView('look-1'), messages: [{ who: 'her', text: 'red lips' }, { who: 'us', text: 'Red it is.' },
    { who: 'her', text: 'more' }, { who: 'us', text: 'More red.' }] };
  stub.answer('chat_get', (args) => views[args.look] ?? emptyView(args.look));
  stub.answer('chat_take', (args) => ({ ...views[args.look], messages: views[args.look].messages.slice(0, args.at) }));
  stub.answer('chat_send', (args) => ({ ...emptyView(args.look), messages: [{ who: 'her', text: args.words }, { who: 'us', text: 'Pink it is.' }] }));
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
  const first = () => pane().querySelector('.chat-msg[data-at="0"] .chat-text');
  first().click();
  assert.equal(first().isContentEditable, true);
  assert.deepEqual([...pane().querySelectorAll('.chat-msg.taking')].map((m) => m.dataset.at), ['1', '2', '3']);
  first().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  await flush();
  assert.equal(first().isContentEditable, false, 'Escape cancels');
  assert.equal(pane().querySelectorAll('.chat-msg.taking').length, 0);
  first().click();
  first().textContent = 'pink lips';
  first().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  assert.deepEqual(sent('chat_take').at(-1).args, { look: 'look-1', at: 0 });
  assert.equal(sent('chat_send').at(-1).args.words, 'pink lips');
  assert.deepEqual(texts(), ['pink lips', 'Pink it is.']);
});
