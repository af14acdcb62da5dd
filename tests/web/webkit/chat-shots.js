// Kept snapshots of the chat in one language: the voice offer, its ready list, the samples, the
// strip rows, Create filter with what it takes, and the approval sheet; then the conversation: empty,
// pending, a coach error, an attachment, a round while choosing and after keeping, the
// three-pictures question, the countdown and the review; the action area while saving is off, with
// the variety fill, through the job's record step, during the recording, while sending and after a
// failure, and a made filter's badges with its copy menu; with the overflow check of their buttons.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { flush, overflowing, settled, testPageLanguage, unstyledButtons } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';

const CHECKED = 'button, .pr-label';

export function registerChatShots(expected, modes) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }];
  const nowS = Date.now() / 1000;
  const state = withState(baseState, { looks, lookId: 'look-1', shape: { model: true, fresh: false, jobs: [] },
    voices: { chosen: 'own', list: [{ id: 'own', name: t('voice-own'), status: 'ready', started: 0, etaS: 0, values: {} },
      { id: 'v-2', name: 'Aurora', status: 'making', started: nowS - 600, etaS: 2700, values: {} }] } });
  const set = (name) => ({ tile: `/pictures/${name}`, frame: `/pictures/${name}` });
  const bars = Array.from({ length: 32 }, (_, i) => 20 + ((i * 37) % 80));
  const voiceRound = (round, after, extra) => ({ round, after, name: null, samples: [], wanted: false, failed: null, picked: null,
    voice: null, until: null, refines: false, about: null, ...extra });
  const messages = [{ who: 'her', text: '…' }, { who: 'us', text: '' }, { who: 'her', text: '…' }, { who: 'us', text: '' },
    { who: 'her', text: '…' }, { who: 'us', text: '' }];
  const round = { round: 1, after: 6, now: set('photo.jpg'), pics: [set('tile.png'), set('tile.png')], kept: 1, back: false };
  const view = { look: 'look-1', messages, transforms: [{ text: '…', region: 'brows' }], rounds: [round], on: 1, chosen: 1, kept: 1,
    undo: false, discarded: null, backTo: null, stale: false, resides: false, regions: ['brows'], making: false, hair: false,
    voiceRounds: [voiceRound(1, 2, {}), voiceRound(2, 4, { samples: [bars, bars, bars] }), voiceRound(3, 6, { voice: 'v-2', samples: [bars, bars, bars], picked: 0 })],
    filters: [], live: null };
  stub.answer('get_state', state);
  stub.answer('set_preview_active', null);
  const emptyView = (look) => ({ look, messages: [], transforms: [], rounds: [], voiceRounds: [], on: null, kept: null,
    chosen: null, undo: false, stale: false, resides: false, making: false, regions: [], hair: false, filters: [], live: null });
  const talk = [{ who: 'her', text: t('chat-say-look') }, { who: 'us', text: t('chat-making-variations') }];
  const choosing = { round: 1, after: 2, now: set('photo.jpg'), pics: [set('tile.png'), set('tile.png')], kept: null, back: false };
  const talkView = (look) => {
    if (look.startsWith('round-')) {
      return { ...emptyView(look), messages: talk, transforms: [{ text: '…', region: 'brows' }], rounds: [choosing], on: 1 };
    }
    if (look.startsWith('photos-')) return { ...emptyView(look), messages: talk, transforms: [{ text: '…', region: 'brows' }], stale: true };
    return emptyView(look);
  };
  let shown = view;
  stub.answer('chat_get', (args) => (args.look === 'look-1' ? shown : talkView(args.look)));
  for (const cmd of ['say', 'shutter', 'apply_look']) stub.answer(cmd, null);
  stub.answer('chat_photo', () => set('photo.jpg'));
  stub.answer('chat_pick', (args) => ({ ...talkView(args.look), chosen: args.i }));
  stub.answer('chat_keep', (args) => ({ ...talkView(args.look), kept: args.i, undo: true, rounds: [{ ...choosing, kept: args.i }] }));
  stub.answer('voice_list', [{ id: 'r1', name: 'Juniper' }, { id: 'r2', name: 'Marlow' }, { id: 'r3', name: 'Sable' }]);
  stub.answer('needs', { ready: false, short: ['turns'], variety: false, etaS: 5400 });
  stub.answer('capture_shots', ['turns']);
  const item = { before: set('photo.jpg'), after: set('tile.png'), error: null, cells: [] };
  stub.answer('approve_open', { look: 'look-1', items: [item, item, item] });
  stub.answer('chat_voice_samples', () => shown, { delay: 60000 });
  stub.answer('chat_voice_cancel', () => shown);
  stub.answer('get_places', { first: false, places: [], cells: ['left', 'right'] });
  stub.answer('current_place', null);
  stub.answer('chat_copy', null);
  const started = start(document.getElementById('app'), {});
  const pane = () => document.getElementById('describe-pane');

  testPageLanguage(expected, started);

  for (const mode of modes) {
    test(`chat snapshots, ${mode}`, async () => {
      applyTheme(mode);
      document.getElementById('describe-tab').click();
      await flush();
      await clock.tickAsync(300);
      const list = pane().querySelector('.chat-list');
      for (const [name, selector] of [['voice-offer', '[data-voice-round="1"]'], ['voice-samples', '[data-voice-round="2"]'],
        ['chat-create', '.chat-actions']]) {
        pane().querySelector(selector).scrollIntoView({ block: 'center' });
        list.dispatchEvent(new Event('scroll'));
        assert.deepEqual(overflowing(pane(), CHECKED), [], name);
        assert.deepEqual(unstyledButtons(pane()), [], name);
        await settled();
        await snapshot(`${name}-${lang}-${mode}`);
      }
      assert.equal(pane().querySelector('.voice-strip .pr-label').textContent, 'Aurora');
      pane().querySelector('[data-voice-round="1"] .voice-ready').scrollIntoView({ block: 'center' });
      list.dispatchEvent(new Event('scroll'));
      assert.equal(pane().querySelectorAll('.voice-ready-row').length, 3, 'the ready voices');
      assert.deepEqual(overflowing(pane(), CHECKED), [], 'voice-ready-list');
      assert.deepEqual(unstyledButtons(pane()), [], 'voice-ready-list');
      await settled();
      await snapshot(`voice-ready-list-${lang}-${mode}`);
      // Samples being made beside the voice being made: two strip rows.
      const generate = pane().querySelector('[data-voice-round="1"] .voice-generate');
      assert.equal(generate.disabled, false, 'Make 3 voices');
      generate.click();
      await flush();
      const strip = pane().querySelector('.voice-strip');
      assert.deepEqual([...strip.querySelectorAll('.pr-label')].map((l) => l.textContent), ['Aurora', t('voice-strip-samples')],
        'the strip rows');
      assert.deepEqual(overflowing(strip, CHECKED), [], 'voice-strip');
      assert.deepEqual(unstyledButtons(strip), [], 'voice-strip');
      await settled();
      await snapshot(`voice-strip-${lang}-${mode}`);
      const samplesRow = [...strip.querySelectorAll('.pr-row')].find((row) => row.querySelector('.pr-label').textContent
        === t('voice-strip-samples'));
      samplesRow.querySelector('.pr-close').click();
      await flush();
      assert.deepEqual(stub.calls.filter((c) => c.cmd === 'chat_voice_cancel').at(-1).args, { look: 'look-1', round: 1 });
      assert.equal(strip.querySelectorAll('.pr-row').length, 1, 'cancelled');
      pane().querySelector('.chat-create').click();
      await flush();
      assert.ok(document.querySelector('.appr-sheet'));
      assert.deepEqual(overflowing(document.querySelector('.appr-sheet'), CHECKED), [], 'approval');
      assert.deepEqual(unstyledButtons(document.querySelector('.appr-sheet')), [], 'approval');
      await settled();
      await snapshot(`chat-approval-${lang}-${mode}`);
      document.querySelector('.appr-back').click();
    });

    test(`chat conversation snapshots, ${mode}`, async () => {
      applyTheme(mode);
      const shot = async (name, root = pane()) => {
        assert.deepEqual(overflowing(root, CHECKED), [], name);
        assert.deepEqual(unstyledButtons(root), [], name);
        await settled();
        await snapshot(`${name}-${lang}-${mode}`);
      };
      const field = () => pane().querySelector('.chat-field');
      // Each mode's conversation runs in looks of its own, since a look's working record lasts the
      // page's life; the bar shows the one open beside the others.
      const open = async (look) => {
        stub.emitState(withState(state, { looks: [...looks, { id: look, name: 'Look 2' }], lookId: look, settings: { theme: mode } }));
        await flush();
        await clock.tickAsync(300);
      };
      await open(`empty-${mode}`);
      assert.equal(pane().classList.contains('empty'), true);
      await shot('chat-empty');

      stub.fail('chat_send', t('chat-some-missing'), { delay: 5000 });
      field().value = t('chat-say-change');
      field().dispatchEvent(new Event('input'));
      field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await flush();
      assert.ok(pane().querySelector('.chat-typing'), 'the typing dots');
      await shot('chat-pending');
      await clock.tickAsync(5000);
      await flush();
      assert.equal(field().value, t('chat-say-change'), 'the words are back');
      await shot('chat-error');

      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [400, 300];
      const g = canvas.getContext('2d');
      g.fillStyle = '#3366aa';
      g.fillRect(0, 0, 400, 300);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const files = new DataTransfer();
      files.items.add(new File([blob], 'picture.png', { type: 'image/png' }));
      const chooser = pane().querySelector('input[type=file]');
      chooser.files = files.files;
      chooser.dispatchEvent(new Event('change'));
      for (let i = 0; i < 200 && pane().querySelector('.chat-attachment').hidden; i++) await settled();
      assert.equal(pane().querySelector('.chat-attachment').hidden, false, 'the attachment shows');
      await shot('chat-attachment');
      pane().querySelector('.chat-attach-remove').click();
      field().value = '';

      await open(`round-${mode}`);
      pane().querySelectorAll('.chat-round .chat-tile')[2].click();
      await flush();
      assert.equal(pane().querySelector('.chat-tile[data-i="2"]').getAttribute('aria-pressed'), 'true');
      await shot('chat-choosing');
      pane().querySelector('.chat-keep').click();
      await flush();
      assert.ok(pane().querySelector('.chat-kept-line'), 'kept');
      await shot('chat-kept');

      await open(`photos-${mode}`);
      const dialog = pane().querySelector('.chat-dialog');
      assert.ok(dialog, 'the three-pictures question');
      await shot('chat-three-pictures');
      dialog.querySelector('.btn.primary').click();
      await flush();
      await clock.tickAsync(1500);
      await flush();
      const countdown = document.querySelector('.stage .chat-countdown');
      assert.ok(countdown.querySelector('.chat-count').textContent, 'counting');
      await shot('chat-countdown', countdown);
      for (let i = 0; i < 3; i++) {
        await clock.tickAsync(900);
        await flush();
      }
      await clock.tickAsync(460);
      await flush();
      const review = document.querySelector('.stage .chat-review');
      assert.ok(review, 'the review');
      await shot('chat-review', review);
      // Leaving the look puts the run aside, so the next mode starts from a quiet pane.
      stub.emitState(state);
      await flush();
    });

    test(`action area snapshots, ${mode}`, async () => {
      applyTheme(mode);
      const onboard = { pane: 'done', recording: false, uploading: false, recorded: 1, ended: 'done', send: null };
      const base = withState(state, { onboard, settings: { improve: true, improveVoice: true, improveAsked: true, theme: mode } });
      const actions = () => pane().querySelector('.chat-actions');
      const job = (step, extra = {}) => ({ id: 'j1', look: 'look-1', step, makingFor: [1, 1], note: null, error: null, job: null, ...extra });
      const reopen = async () => {
        stub.emitState(withState(base, { lookId: 'default' }));
        await flush();
      };
      const sending = { uploading: true, send: { sent: 300000000, total: 1500000000, etaS: 420 } };
      const needs = (answer) => () => stub.answer('needs', answer);
      const plainNeeds = needs({ ready: false, short: ['turns'], variety: false, etaS: 5400 });
      const made = { ...view, filters: [{ round: 1, i: 1 }, { round: 1, i: 2 }], live: { round: 1, i: 1 } };
      // [name, the view shown, the state's patch, what must show, set up before]
      const cases = [
        ['chat-saving-off', view, { settings: { improve: false } }, '.chat-saving-off'],
        ['chat-needs-fill', view, { onboard: { recorded: 7 } }, '.chat-needs .chat-record',
          needs({ ready: true, short: [], variety: true, etaS: 600 })],
        ['chat-job-record', 'making', { shape: { jobs: [job('recording')] } }, '.chat-record', plainNeeds],
        ['chat-job-recording', 'making', { shape: { jobs: [job('recording')] }, onboard: { recording: true } },
          '.chat-action-line'],
        ['chat-job-sending', 'making', { shape: { jobs: [job('recording')] }, onboard: sending }, '.send-words'],
        ['chat-job-failed', 'making', { shape: { jobs: [job('failed', { error: t('chat-some-missing') })] } }, '.chat-retry-job'],
      ];
      const show = async (next) => {
        const wanted = next === 'making' ? { ...view, making: true } : next;
        if (JSON.stringify(wanted) !== JSON.stringify(shown)) {
          shown = wanted;
          await reopen();
        }
      };
      for (const [name, next, patch, selector, before] of cases) {
        before?.();
        await show(next);
        stub.emitState(withState(base, patch));
        await flush();
        await clock.tickAsync(300);
        assert.ok(actions(), name);
        if (selector) assert.ok(actions().querySelector(selector), `${name}: ${selector}`);
        actions().scrollIntoView({ block: 'center' });
        pane().querySelector('.chat-list').dispatchEvent(new Event('scroll'));
        assert.deepEqual(overflowing(pane(), CHECKED), [], name);
        assert.deepEqual(unstyledButtons(pane()), [], name);
        await settled();
        await snapshot(`${name}-${lang}-${mode}`);
      }
      // A made filter: "On" and "Made", and the copy menu of the one that is on.
      await show(made);
      stub.emitState(withState(base, { looks: [...looks, { id: 'look-2', name: 'Look 2' }] }));
      await flush();
      const badged = [...pane().querySelectorAll('.chat-tile-made')];
      assert.equal(badged.length, 2, 'two made filters');
      badged[0].scrollIntoView({ block: 'center' });
      pane().querySelector('.chat-list').dispatchEvent(new Event('scroll'));
      badged[0].querySelector('.chat-copy').click();
      const menu = document.querySelector('.menu:not(.closing)');
      assert.equal(menu.querySelectorAll('.menu-item').length, 2, 'a new look and Look 2');
      assert.deepEqual(overflowing(menu, CHECKED), [], 'chat-made menu');
      assert.deepEqual(unstyledButtons(menu), [], 'chat-made menu');
      assert.deepEqual(overflowing(pane(), CHECKED), [], 'chat-made');
      assert.deepEqual(unstyledButtons(pane()), [], 'chat-made');
      await settled();
      await snapshot(`chat-made-${lang}-${mode}`);
      menu.querySelector('.menu-item').click();
      await flush();
      plainNeeds();
      shown = view;
      await reopen();
      stub.emitState(state);
      await flush();
    });
  }
}
