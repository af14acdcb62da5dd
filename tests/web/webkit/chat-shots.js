// Kept snapshots of the chat's voice rounds, action area and approval sheet in one language: the
// voice offer with its ready list, the samples, the strip rows, Create filter with what it takes,
// and the approval sheet; with the overflow check of their buttons.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { baseState, withState } from '../support/state.js';

const settled = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 300));
const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

function overflowing(root) {
  const out = [];
  for (const el of root.querySelectorAll('button, .pr-label')) {
    if (el.getClientRects().length === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className}: "${el.textContent}" ${el.scrollWidth} > ${el.clientWidth}`);
  }
  return out;
}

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
  stub.answer('chat_get', view);
  stub.answer('voice_list', [{ id: 'r1', name: 'Juniper' }, { id: 'r2', name: 'Marlow' }, { id: 'r3', name: 'Sable' }]);
  stub.answer('needs', { ready: false, short: ['turns'], variety: false, etaS: 5400 });
  stub.answer('capture_shots', ['turns']);
  const item = { before: set('photo.jpg'), after: set('tile.png'), error: null, cells: [] };
  stub.answer('approve_open', { look: 'look-1', items: [item, item, item] });
  const started = start(document.getElementById('app'), {});
  const pane = () => document.getElementById('describe-pane');

  test(`the page's language is ${expected}`, async () => {
    await started;
    assert.equal(lang, expected);
  });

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
        assert.deepEqual(overflowing(pane()), [], name);
        await settled();
        await snapshot(`${name}-${lang}-${mode}`);
      }
      assert.equal(pane().querySelector('.voice-strip .pr-label').textContent, 'Aurora');
      pane().querySelector('.chat-create').click();
      await flush();
      assert.ok(document.querySelector('.appr-sheet'));
      assert.deepEqual(overflowing(document.querySelector('.appr-sheet')), [], 'approval');
      await settled();
      await snapshot(`chat-approval-${lang}-${mode}`);
      document.querySelector('.appr-back').click();
    });
  }
}
