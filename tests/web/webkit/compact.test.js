// The small window over the stub bridge: picture chips from each look's last kept round, "New",
// the eye-contact and voice rows, and what entering it closes.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { snapshot } from '../../../desktop/web/src/frame.js';
import { openMenu, openPopover, overlayOpen } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { registerScreen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { flush, registerMainWithTopBar, until } from './top-bar-support.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const main = registerMainWithTopBar();
const { stage, seen } = main;
const closes = [];
registerScreen('settingsClose', (how) => closes.push(how));

const looks = [
  { id: 'default', name: 'Default', values: {} },
  { id: 'kept', name: 'sunny', values: {} },
  { id: 'none', name: 'évening', values: {} },
  { id: 'broken', name: '夜', values: {} },
];
const state = withState(baseState, { looks, lookId: 'kept', settings: { compact: true } });
const pics = (n) => Array.from({ length: n }, (_, i) => ({ tile: `/data/looks/kept/tile-${i + 1}.png` }));
const chats = {
  // The last round kept nothing; the one before kept its second picture.
  kept: { rounds: [{ kept: 1, pics: pics(2) }, { kept: 2, pics: pics(3) }, { kept: 0, pics: pics(2) }] },
  none: { rounds: [{ kept: 0, pics: pics(1) }] },
  broken: { rounds: [{ kept: 3, pics: pics(1) }] }, // its kept picture isn't there
};
stub.answer('get_state', state);
stub.answer('set_preview_active', null);
stub.answer('apply_look', null);
stub.answer('chat_get', (args) => chats[args.look] ?? { rounds: [] });
installPageListeners();
const started = start(document.getElementById('app'), {});

const root = document.documentElement;
const panel = () => document.querySelector('.compact-panel');
const chips = () => [...document.querySelectorAll('.compact-chip')];
const since = (mark) => stub.calls.slice(mark).map((c) => [c.cmd, c.args]);

test('in the small window only its header and panel show, the panel in the preview section', async () => {
  await started;
  await flush();
  assert.ok(root.classList.contains('compact'));
  const header = document.querySelector('.page > header.compact-top');
  assert.equal(document.querySelector('.page').firstElementChild, header, 'the header goes first');
  assert.ok(header.matches('[data-vz-drag-region]'));
  assert.equal(header.querySelector('.compact-expand').getAttribute('aria-label'), 'Expand');
  assert.equal(panel().parentElement, stage.el);
  assert.equal(getComputedStyle(main.top.el).display, 'none');
  assert.equal(getComputedStyle(stage.el.querySelector('.stand-in-stage')).display, 'none');
  assert.equal(getComputedStyle(panel()).display, 'flex');
  assert.equal(getComputedStyle(header).height, '44px');
});

test('chips show the last kept picture, mirrored, or the initial; each chat is asked once', async () => {
  await until(() => document.querySelector('.compact-chip[data-id="kept"] img'), 'the kept picture');
  const asked = stub.calls.filter((c) => c.cmd === 'chat_get').map((c) => c.args.look);
  assert.deepEqual(asked, ['kept', 'none', 'broken'], 'not for Default');
  const img = document.querySelector('.compact-chip[data-id="kept"] img');
  assert.equal(img.getAttribute('src'), 'vzframe://localhost/data/looks/kept/tile-2.png');
  assert.equal(getComputedStyle(img).transform, 'matrix(-1, 0, 0, 1, 0, 0)', 'mirrored like the stage');
  assert.deepEqual(chips().map((c) => [c.dataset.id ?? 'new', c.querySelector('.initial')?.textContent ?? null,
    c.querySelector('.compact-name').textContent, c.getAttribute('aria-pressed')]), [
    ['default', 'D', 'Default', 'false'],
    ['kept', null, 'sunny', 'true'],
    ['none', 'É', 'évening', 'false'],
    ['broken', '夜', '夜', 'false'],
    ['new', null, 'New', null],
  ]);
  stub.emitState(withState(state, { lookId: 'none' }));
  stub.emitState(withState(state, { settings: { compact: false } }));
  stub.emitState(state);
  await flush();
  assert.equal(stub.calls.filter((c) => c.cmd === 'chat_get').length, 3, 'asked once per page load');
});

test('a chip chooses its look; the current one asks nothing', async () => {
  const mark = stub.calls.length;
  document.querySelector('.compact-chip[data-id="kept"]').click();
  document.querySelector('.compact-chip[data-id="none"]').click();
  await flush();
  assert.deepEqual(since(mark), [['apply_look', { id: 'none' }]]);
});

test('"New" leaves the small window, makes a look and starts its rename in the full window', async () => {
  stub.answer('set_compact', (args) => withState(state, { settings: { compact: args.on } }));
  stub.answer('new_look', (args) => withState(state, {
    settings: { compact: false }, looks: [...looks, { id: 'fresh', name: args.name, values: {} }], lookId: 'fresh',
  }));
  const mark = stub.calls.length;
  chips().at(-1).click();
  await until(() => document.querySelector('.look-rename'), 'the rename field');
  assert.deepEqual(since(mark), [['set_compact', { on: false }], ['new_look', { name: 'Look 5' }]]);
  assert.equal(root.classList.contains('compact'), false);
  assert.equal(document.querySelector('.look-rename').dataset.id, 'fresh');
  assert.equal(document.activeElement, document.querySelector('.look-rename'));
  document.querySelector('.look-rename').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  stub.emitState(state);
});

test('the eye-contact value', () => {
  const eyes = (e) => ({ fitted: false, training: null, etaS: null, paused: false, take: false, ...e });
  const cases = [
    ['off, even while training', false, eyes({ training: 0.5 }), '', 'false'],
    ['on and fitted, no training', true, eyes({ fitted: true }), '', 'true'],
    ['training, no time known', true, eyes({ training: 0.428 }), '42%', 'true'],
    ['training, paused for a call', true, eyes({ training: 0.4, etaS: 300, paused: true }), 'Paused for your call', 'true'],
    ['under a minute left', true, eyes({ training: 0.9, etaS: 59 }), 'under a minute left', 'true'],
    ['minutes left', true, eyes({ training: 0.1, etaS: 61 }), 'about 1 min left', 'true'],
    ['an hour and a half left', true, eyes({ training: 0.1, etaS: 5400 }), 'about 1 h 30 min left', 'true'],
    ['two hours left', true, eyes({ training: 0.1, etaS: 7170 }), 'about 2 h left', 'true'],
    ['no eye model at all', true, null, '', 'false'],
  ];
  for (const [name, on, e, want, checked] of cases) {
    stub.emitState(withState(state, { settings: { eyeContact: on }, eyes: e }));
    const row = panel().querySelector('.compact-eye');
    assert.equal(row.querySelector('.compact-value').textContent, want, name);
    assert.equal(row.querySelector('[role=switch]').getAttribute('aria-checked'), checked, `${name}: switch`);
  }
});

test('the eye switch and its row press eye contact as the main window does', () => {
  const row = panel().querySelector('.compact-eye');
  const pressed = seen.eyePress;
  row.querySelector('[role=switch]').click();
  row.querySelector('.compact-label').click();
  row.click();
  assert.equal(seen.eyePress, pressed + 3);
  assert.equal(row.querySelector('[role=switch]').getAttribute('aria-label'), 'Eye contact');
});

test('the voice row names the chosen voice and opens the main window\'s voice menu', () => {
  const list = [
    { id: 'own', name: 'own', status: 'ready' },
    { id: 'v1', name: 'Nova <i>', status: 'ready' },
  ];
  const cases = [
    [{ chosen: 'v1', list }, 'Nova <i>'],
    [{ chosen: 'own', list }, 'Your own voice'],
    [{ chosen: 'gone', list: [list[1], list[0]] }, 'Nova <i>'],
    [{ chosen: 'own', list: [] }, 'Your own voice'],
  ];
  const row = panel().querySelector('.compact-voice');
  for (const [voices, want] of cases) {
    stub.emitState(withState(state, { voices }));
    assert.equal(row.querySelector('.compact-value').textContent, want, JSON.stringify(voices));
  }
  assert.equal(row.getAttribute('aria-label'), 'Voice for your calls');
  row.click();
  assert.deepEqual(seen.voiceMenu, [row]);
});

test('the voice row says why a chosen voice is not heard, and that a heard one falls behind', () => {
  const voices = { chosen: 'v1', list: [{ id: 'own', status: 'ready' }, { id: 'v1', name: 'Nova', status: 'ready' }] };
  const row = panel().querySelector('.compact-voice');
  const note = panel().querySelector('.compact-voice-note');
  const cases = [
    [{ id: 'v1', state: 'tooSlow' }, false, 'Nova can’t keep up on this computer, so calls hear your own voice.', true],
    [{ id: 'v1', state: 'failed' }, false, 'Nova didn’t load, so calls hear your own voice.', true],
    [{ id: 'v1', state: 'on' }, true, 'Voice falling behind — another program is using the processor; close it or choose your own voice', false],
    [{ id: 'v1', state: 'on' }, false, null, false],
  ];
  for (const [voiceLive, voiceSlow, text, dry] of cases) {
    stub.emitState(withState(state, { voices, voiceLive, voiceSlow }));
    assert.equal(note.hidden, text === null, JSON.stringify(voiceLive));
    if (text !== null) assert.equal(note.textContent, text);
    assert.equal(row.classList.contains('voice-dry'), dry);
  }
});

test('in the fixed 340 x 271 window the voice note shows whole, under rows that show whole too', async () => {
  const app = document.getElementById('app');
  const voices = { chosen: 'v1', list: [{ id: 'own', status: 'ready' }, { id: 'v1', name: 'Nova', status: 'ready' }] };
  for (const [name, value] of [['width', '340px'], ['height', '271px']]) app.style.setProperty(name, value);
  try {
    const cases = [
      [{ id: 'v1', state: 'loading' }, false],
      [{ id: 'v1', state: 'tooSlow' }, false],
      [{ id: 'v1', state: 'failed' }, false],
      [{ id: 'v1', state: 'on' }, true],
    ];
    for (const [voiceLive, voiceSlow] of cases) {
      stub.emitState(withState(state, { voices, voiceLive, voiceSlow }));
      await flush();
      const label = JSON.stringify(voiceLive);
      const window = app.getBoundingClientRect();
      assert.equal(Math.round(window.height), 271, label);
      const preview = stage.el;
      assert.equal(preview.scrollTop, 0, label);
      const shown = preview.getBoundingClientRect();
      const note = panel().querySelector('.compact-voice-note');
      assert.equal(note.hidden, false, label);
      for (const el of [panel().querySelector('.compact-eye'), panel().querySelector('.compact-voice'), note]) {
        const box = el.getBoundingClientRect();
        assert.ok(box.height > 0, `${label}: ${el.className} is drawn`);
        assert.ok(box.top >= shown.top && box.bottom <= Math.min(shown.bottom, window.bottom) + 0.5,
          `${label}: ${el.className} lies inside the window (${box.top}..${box.bottom} of ${shown.top}..${shown.bottom})`);
      }
    }
  } finally {
    for (const name of ['width', 'height']) app.style.removeProperty(name);
    stub.emitState(state);
    await flush();
  }
});

test('entering the small window closes Settings, menus and popovers at once', () => {
  stub.emitState(withState(state, { settings: { compact: false } }));
  for (const open of [
    () => openMenu({ x: 5, y: 5 }, [{ label: 'x', run: () => {} }]),
    () => openPopover(main.top.compactButton, 'p', (el) => el.append('p')),
  ]) {
    open();
    closes.length = 0;
    stub.emitState(withState(state, { settings: { compact: true } }));
    assert.equal(overlayOpen(), false);
    assert.deepEqual(closes, [{ instant: true }]);
    stub.emitState(withState(state, { settings: { compact: false } }));
  }
});

test('re-sending the same snapshot changes nothing in the small window', async () => {
  const same = withState(state, { settings: { eyeContact: true }, eyes: { fitted: false, training: 0.3, etaS: 600,
    paused: false, take: false } });
  stub.emitState(same);
  await flush();
  const observer = new MutationObserver(() => {});
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(same);
  await flush();
  const records = observer.takeRecords();
  observer.disconnect();
  assert.deepEqual(records.map((r) => `${r.type} ${r.target.className} ${r.attributeName ?? ''}`), []);
  assert.equal(snapshot().settings.compact, true);
  clock.tick(0);
});
