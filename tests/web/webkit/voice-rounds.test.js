// Voice rounds in the chat over the stub bridge: the offer with the ready-voice list, making the
// samples (the strip row, the 10 s poll, cancelling), hearing them through WebAudio, using one, and
// the coach's lines.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { settled as realWait } from '../support/shots.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 4; i++) await realWait(0);
};
const tick = async (ms) => {
  clock.tick(ms);
  await flush();
};
// Decoding runs in the engine, outside the fake clock.
const until = async (fn, note) => {
  for (let i = 0; i < 200 && !fn(); i++) await realWait(10);
  assert.ok(fn(), note);
};

// A 16-bit mono WAV of a 440 Hz tone, as Base64.
function wav(seconds = 0.5, rate = 8000) {
  const n = Math.round(seconds * rate);
  const bytes = new DataView(new ArrayBuffer(44 + 2 * n));
  const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  bytes.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVEfmt ');
  bytes.setUint32(16, 16, true);
  bytes.setUint16(20, 1, true);
  bytes.setUint16(22, 1, true);
  bytes.setUint32(24, rate, true);
  bytes.setUint32(28, 2 * rate, true);
  bytes.setUint16(32, 2, true);
  bytes.setUint16(34, 16, true);
  text(36, 'data');
  bytes.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) bytes.setInt16(44 + 2 * i, Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), true);
  let binary = '';
  new Uint8Array(bytes.buffer).forEach((b) => {
    binary += String.fromCharCode(b);
  });
  return btoa(binary);
}

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }];
const ownVoice = { id: 'own', name: 'Your own voice', status: 'ready', started: 0, etaS: 0, values: {} };
let state = withState(baseState, { looks, lookId: 'look-1', voices: { chosen: 'own', list: [ownVoice] } });
const bars = Array.from({ length: 24 }, (_, i) => 20 + ((i * 37) % 80));
const voiceRound = (extra = {}) => ({ round: 1, after: 2, name: 'Radio host', samples: [], wanted: false, failed: null,
  picked: null, voice: null, until: null, refines: false, about: 'warm and low', ...extra });
const view = (rounds, extra = {}) => ({ look: 'look-1', messages: [{ who: 'her', text: 'sound like a radio host' },
  { who: 'us', text: 'Here are three to hear.' }], transforms: [], rounds: [], voiceRounds: rounds, on: null, kept: null,
chosen: null, undo: false, stale: false, resides: false, making: false, regions: [], hair: false, filters: [], live: null, ...extra });
let shown = view([voiceRound()]);
const ready = Array.from({ length: 7 }, (_, i) => ({ id: `r${i}`, name: `Ready ${i + 1}` }));
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', () => shown);
stub.answer('voice_list', (args) => (args.q === 'zzz' ? [] : ready.filter((v) => v.name.toLowerCase().includes(args.q.toLowerCase()))));
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const pane = () => document.getElementById('describe-pane');
const round = () => pane().querySelector('.voice-round[data-voice-round="1"]');
const texts = () => [...pane().querySelectorAll('.chat-msg .chat-text')].map((p) => p.textContent);
const voiceRows = () => [...pane().querySelectorAll('.voice-strip .pr-row')];
const readyRows = () => [...pane().querySelectorAll('.voice-ready-row')];
const samples = () => [...pane().querySelectorAll('.voice-sample')];
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const search = (q) => {
  const field = pane().querySelector('.voice-search');
  field.value = q;
  field.dispatchEvent(new Event('input'));
};
const reopen = async () => {
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
};

test('an offer: the coach\'s line, the card and the ready-voice list of at most 5 rows', async () => {
  await started;
  await flush();
  document.getElementById('describe-tab').click();
  await flush();
  assert.deepEqual(texts(), ['sound like a radio host', 'I can make this voice for you, with three to choose from.']);
  assert.equal(round().querySelector('.voice-offer-name').textContent, 'Radio host');
  assert.equal(round().querySelector('.voice-offer-about').textContent, 'warm and low');
  assert.equal(round().querySelector('.voice-generate').textContent, 'Make 3 voices');
  assert.equal(round().querySelector('.voice-takes').textContent, 'Ready in about 8 min');
  assert.deepEqual(sent('voice_list').at(-1).args, { q: '', about: 'warm and low' });
  assert.equal(readyRows().length, 5);
  assert.equal(readyRows()[0].querySelector('.voice-use').getAttribute('aria-label'), 'Use Ready 1');
  snapshot('voice-offer-en-light');
});

test('the search asks 200 ms after the last key; only the newest answer is drawn; none and failures', async () => {
  const before = sent('voice_list').length;
  search('Re');
  await tick(100);
  search('Ready 7');
  await tick(199);
  assert.equal(sent('voice_list').length, before, 'nothing before 200 ms');
  await tick(1);
  assert.deepEqual(sent('voice_list').at(-1).args, { q: 'Ready 7', about: 'warm and low' });
  assert.deepEqual(readyRows().map((r) => r.querySelector('.voice-ready-name').textContent), ['Ready 7']);
  // A slow answer that is overtaken by a newer one is dropped.
  stub.answer('voice_list', () => ready.slice(0, 2), { delay: 3000 });
  search('Ready');
  await tick(200);
  stub.answer('voice_list', () => [ready[3]]);
  search('Ready 4');
  await tick(200);
  await tick(3000);
  assert.deepEqual(readyRows().map((r) => r.querySelector('.voice-ready-name').textContent), ['Ready 4']);
  stub.answer('voice_list', []);
  search('zzz');
  await tick(200);
  assert.equal(readyRows().length, 0);
  assert.equal(pane().querySelector('.voice-ready-status').textContent, 'No voices by that name.');
  stub.fail('voice_list', 'the voice service is offline');
  search('x');
  await tick(200);
  assert.equal(pane().querySelector('.voice-ready-status').textContent, 'the voice service is offline');
  stub.answer('voice_list', (args) => ready.filter((v) => v.name.includes(args.q)));
  search('');
  await tick(200);
  assert.equal(readyRows().length, 5);
});

test('a ready voice\'s sample: the ring learns slow loads (5 s → 5 s, 200 s → 180 s); a failed one shows why', async () => {
  const fill = (i) => Number(readyRows()[i].querySelector('.voice-ring').dataset.fill);
  stub.answer('voice_list_sample', wav(), { delay: 5000 });
  readyRows()[0].querySelector('.voice-play').click();
  await flush();
  assert.ok(readyRows()[0].classList.contains('loading'));
  await tick(5000);
  await until(() => !readyRows()[0].classList.contains('loading'), 'the 5 s load ends');
  stub.answer('voice_list_sample', wav(), { delay: 200000 });
  readyRows()[1].click();
  await flush();
  await tick(5000);
  assert.equal(fill(1), 0.9, '90 % at the 5 s now expected');
  await tick(195000);
  await until(() => !readyRows()[1].classList.contains('loading'), 'the 200 s load ends');
  stub.answer('voice_list_sample', wav(), { delay: 200000 });
  readyRows()[2].click();
  await flush();
  await tick(180000);
  assert.equal(fill(2), 0.9, '90 % at 180 s, the longest expected time');
  await tick(20000);
  await until(() => !readyRows()[2].classList.contains('loading'));
  stub.answer('voice_list_sample', 'bm90IGFuIGF1ZGlvIGZpbGU=');
  readyRows()[3].querySelector('.voice-play').click();
  await until(() => readyRows()[3].classList.contains('failed'), 'a sample that does not decode fails');
  assert.ok(readyRows()[3].querySelector('.voice-ready-why').textContent.length > 0, 'with its reason');
  assert.equal(readyRows()[3].querySelector('.voice-play').disabled, true);
  const asked = sent('voice_list_sample').length;
  readyRows()[3].click();
  await flush();
  assert.equal(sent('voice_list_sample').length, asked, 'not played again');
  snapshot('voice-ready-list-en-light');
});

test('making samples: the strip row, the 10 s poll copies the due time, the answer shows them', async () => {
  const nowS = () => Date.now() / 1000;
  stub.answer('chat_voice_samples', () => view([voiceRound({ samples: [bars, bars, []] })]), { delay: 25000 });
  round().querySelector('.voice-generate').click();
  await flush();
  assert.deepEqual(sent('chat_voice_samples').at(-1).args, { look: 'look-1', round: 1 });
  assert.equal(round(), null, 'no element while they are made');
  assert.equal(texts().at(-1), 'On it.');
  const row = voiceRows()[0];
  assert.equal(row.querySelector('.pr-label').textContent, '3 voices');
  assert.equal(row.querySelector('[role=progressbar]').getAttribute('aria-label'), 'Making the voices');
  assert.equal(row.querySelector('.pr-fill').style.width, '3%');
  assert.equal(row.querySelector('.pr-time').textContent, '');
  shown = view([voiceRound({ wanted: true, until: nowS() + 470 })]);
  await tick(10000);
  assert.equal(sent('chat_get').at(-1).args.look, 'look-1');
  assert.equal(voiceRows()[0].querySelector('.pr-time').textContent, 'about 8 min', 'the due time copied');
  assert.equal(voiceRows()[0].querySelector('.pr-fill').style.width, '4%', '1 − 460/480');
  snapshot('voice-strip-en-light');
  await tick(15000);
  assert.equal(voiceRows().length, 0);
  assert.equal(texts().at(-1), 'They’re ready. Play each one, then pick your favourite.');
  assert.equal(samples().length, 3);
  assert.equal(pane().querySelector('.voice-samples').getAttribute('aria-label'), 'Voices to hear');
  assert.equal(samples()[2].querySelector('.voice-play').disabled, true, 'an empty sample cannot be played');
  assert.equal(pane().querySelector('.voice-round .voice-takes').textContent, 'Each one takes about 45 min to make after Use.');
  snapshot('voice-samples-en-light');
});

test('cancelling while samples are made drops the running request\'s answer', async () => {
  shown = view([voiceRound({ wanted: true })]);
  stub.answer('chat_voice_samples', () => view([voiceRound({ samples: [bars, bars, bars] })]), { delay: 20000 });
  await reopen();
  assert.equal(sent('chat_voice_samples').at(-1).args.round, null, 'a wanted round starts the making');
  stub.answer('chat_voice_cancel', () => view([voiceRound({ failed: null })]));
  voiceRows()[0].querySelector('.pr-close').click();
  await flush();
  assert.deepEqual(sent('chat_voice_cancel').at(-1).args, { look: 'look-1', round: 1 });
  assert.ok(round().querySelector('.voice-generate'), 'the offer again');
  await tick(20000);
  assert.ok(round().querySelector('.voice-generate'), 'the late samples are dropped');
  assert.equal(samples().length, 0);
});

test('a failed request shows the round\'s failure with "Try again" and does not repeat', async () => {
  stub.fail('chat_voice_samples', 'the voice service is busy');
  shown = view([voiceRound({ failed: 'The voices didn’t come. Try again.' })]);
  const before = sent('chat_voice_samples').length;
  round().querySelector('.voice-generate').click();
  await tick(0);
  assert.equal(sent('chat_voice_samples').length, before + 1);
  assert.equal(round().querySelector('.voice-failed-text').textContent, 'The voices didn’t come. Try again.');
  await tick(30000);
  assert.equal(sent('chat_voice_samples').length, before + 1, 'no repeat');
  assert.equal(round().querySelector('.voice-again').textContent, 'Try again');
});

test('hearing samples: a second stops the first, the playing one stops; one that doesn\'t decode says why', async () => {
  shown = view([voiceRound({ samples: [bars, bars, bars] })]);
  await reopen();
  stub.answer('chat_voice_sample', wav());
  samples()[0].querySelector('.voice-play').click();
  await until(() => samples()[0].classList.contains('playing'), 'the first plays');
  assert.deepEqual(sent('chat_voice_sample').at(-1).args, { look: 'look-1', round: 1, i: 0 });
  assert.equal(samples()[0].querySelector('.voice-play').getAttribute('aria-label'), 'Stop Voice 1');
  samples()[1].click();
  await until(() => samples()[1].classList.contains('playing'), 'the second plays');
  assert.equal(samples()[0].classList.contains('playing'), false, 'the first stopped');
  samples()[1].querySelector('.voice-play').click();
  await until(() => !samples()[1].classList.contains('playing'), 'pressing the playing one stops it');
  stub.answer('chat_voice_sample', '%%%');
  samples()[2].querySelector('.voice-play').click();
  await until(() => samples()[2].querySelector('.voice-sample-why'), 'the reason on the row');
  assert.equal(pane().querySelectorAll('.voice-sample.playing').length, 0, 'nothing plays');
});

test('using a sample: pick, then create "New voice"; the voice being made, ready, then chosen', async () => {
  const nowS = Date.now() / 1000;
  stub.answer('chat_voice_pick', (args) => view([voiceRound({ samples: [bars, bars, bars], picked: args.i })]));
  stub.answer('chat_voice_create', () => view([voiceRound({ samples: [bars, bars, bars], picked: 1, voice: 'v-9' })]));
  emit({ voices: { chosen: 'own', list: [ownVoice, { id: 'v-9', name: 'Radio host', status: 'making', started: nowS, etaS: 2700 }] } });
  samples()[1].querySelector('.voice-use').click();
  await flush();
  assert.deepEqual(sent('chat_voice_pick').at(-1).args, { look: 'look-1', round: 1, i: 1 });
  assert.deepEqual(sent('chat_voice_create').at(-1).args, { look: 'look-1', round: 1, name: 'New voice' });
  assert.equal(texts().at(-1), 'Getting Radio host ready.');
  assert.ok(samples()[1].classList.contains('picked'));
  assert.equal(pane().querySelectorAll('.voice-use').length, 0, 'no Use once a voice is made');
  const row = voiceRows()[0];
  assert.equal(row.querySelector('.pr-label').textContent, 'Radio host');
  assert.equal(row.querySelector('.pr-time').textContent, 'about 45 min');
  await tick(675000);
  assert.equal(voiceRows()[0].querySelector('.pr-fill').style.width, '25%', 'repainted by the 5 s ticker');
  emit({ voices: { chosen: 'own', list: [ownVoice, { id: 'v-9', name: 'Radio host', status: 'ready', started: nowS, etaS: 2700 }] } });
  assert.equal(voiceRows().length, 0);
  assert.equal(texts().at(-1), 'Radio host is ready.');
  stub.answer('choose_voice', null);
  round().querySelector('.voice-choose').click();
  await flush();
  assert.deepEqual(sent('choose_voice').at(-1).args, { id: 'v-9' });
  emit({ voices: { chosen: 'v-9' } });
  assert.equal(texts().at(-1), 'Radio host is on for your calls. Talk and hear yourself.');
  assert.equal(round().querySelector('.voice-choose'), null);
});

test('using a ready voice, and a voice that failed to be made', async () => {
  shown = view([voiceRound({ round: 2 })]);
  await reopen();
  await tick(0);
  stub.answer('chat_voice_ready', () => view([voiceRound({ round: 2, voice: 'r0' })]));
  pane().querySelector('.voice-round[data-voice-round="2"] .voice-ready-row .voice-use').click();
  await flush();
  assert.deepEqual(sent('chat_voice_ready').at(-1).args, { look: 'look-1', round: 2, id: 'r0', name: 'Ready 1' });
  emit({ voices: { list: [ownVoice, { id: 'r0', name: 'Ready 1', status: 'ready', failed: 'It didn’t work out.', started: 0, etaS: 0 }] } });
  const el = pane().querySelector('.voice-round[data-voice-round="2"]');
  assert.equal(el.querySelector('.voice-failed-text').textContent, 'It didn’t work out.');
  stub.answer('chat_voice_create', () => view([voiceRound({ round: 2, voice: 'r0' })]));
  el.querySelector('.voice-again').click();
  await flush();
  assert.deepEqual(sent('chat_voice_create').at(-1).args, { look: 'look-1', round: 2, name: 'New voice' });
});

test('a voice this install can\'t fetch: no progress row, the reason in its round', async () => {
  const nowS = Date.now() / 1000;
  shown = view([voiceRound({ round: 4, samples: [bars, bars, bars], picked: 0, voice: 'v-h' })]);
  emit({ voices: { chosen: 'own', list: [ownVoice, { id: 'v-h', name: 'Held', status: 'making', started: nowS, etaS: 60 }] } });
  await reopen();
  assert.equal(voiceRows().length, 1);
  emit({ voices: { list: [ownVoice, { id: 'v-h', name: 'Held', status: 'making', started: nowS, etaS: 60,
    held: 'This copy can\'t download voices.' }] } });
  assert.equal(voiceRows().length, 0);
  const el = pane().querySelector('.voice-round[data-voice-round="4"]');
  assert.equal(el.querySelector('.voice-held').textContent, 'This copy can\'t download voices.');
});

test('voice names and failures stay text', async () => {
  shown = view([voiceRound({ round: 3, name: '<img src=x onerror=alert(1)>', about: '<b>bold</b>' })]);
  await reopen();
  const el = pane().querySelector('.voice-round[data-voice-round="3"]');
  assert.equal(el.querySelector('.voice-offer-name').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(el.querySelectorAll('img, b').length, 0);
});

test('a WAV sample played after a real press decodes and plays through WebAudio: its bars light up', async () => {
  shown = view([voiceRound({ round: 4, samples: [bars, bars, bars] })]);
  await reopen();
  stub.answer('chat_voice_sample', wav(2));
  const row = () => pane().querySelector('.voice-round[data-voice-round="4"] .voice-sample');
  row().scrollIntoView({ block: 'center' });
  await press(row().querySelector('.voice-play'));
  await until(() => row().classList.contains('playing'), 'it plays');
  // The audio clock runs on its own: animation frames (on the fake clock) read it and light the bars.
  const lit = () => row().querySelectorAll('.voice-wave i.lit').length;
  for (let i = 0; i < 100 && lit() === 0; i++) {
    await realWait(20);
    await tick(16);
  }
  assert.ok(lit() > 0, 'the sound\'s time advances');
  await realWait(2100);
  await tick(16);
  assert.equal(row().classList.contains('playing'), false, 'it ends by itself');
});
