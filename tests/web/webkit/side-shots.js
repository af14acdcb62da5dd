// Kept snapshots of the side panel in one language: every tab, the find bar and the colour wheel,
// with a look that has values, and the overflow check of its tabs and buttons.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { closeOverlay } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { start } from '../../../desktop/web/src/startup.js';
import { SIDE_TAB_KEY, writeStorage } from '../../../desktop/web/src/storage.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { overflowing as overflowingOf, settled, testPageLanguage } from '../support/shots.js';
import { baseState } from '../support/state.js';

// Every element of the tabs and buttons fits its box.
const overflowing = (root) => overflowingOf(root, '.side-tabs, .side-tab, button, .sl-name, .va-name');


const VALUES = {
  'light.brightness': 14, 'light.warmth': -22, 'skin.retouch.fixshadow': 65, 'skin.smooth.even': 30,
  'skin.tone.glow': 24, 'face.eyes.tilt': 16, 'face.balance.axis': 30, 'makeup.lips.shade': 'red',
  'makeup.lips.amount': 82, 'makeup.lips.shine': 22, 'makeup.liner.style': 'wing', 'makeup.liner.amount': 40,
};
const ANALYSIS = {
  speaking: false, voiced_ms: 2400, ready: true, metrics: [
    { id: 'voice_pitch', value: 150, display: '150 Hz', target: '185–235 Hz', status: 'adjust',
      gauge: { target_lo: 0.38, target_hi: 0.68, pos: 0.18 }, sliders: { 'voice.pitch': 38 },
      describe: 'Make my voice naturally higher and more feminine' },
    { id: 'voice_warmth', value: 22, display: '22%', target: '25–58%', status: 'near',
      gauge: { target_lo: 0.24, target_hi: 0.62, pos: 0.2 }, sliders: { 'voice.warmth': 9 }, describe: null },
  ],
};


export function registerSideShots(expected, modes) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  installPageListeners();
  writeStorage(SIDE_TAB_KEY, 'light');
  localStorage.removeItem('vesmor.analysisProfile');
  stub.answer('get_state', {
    ...baseState, lookId: 'look-1', looks: [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }],
    values: VALUES, settings: { ...baseState.settings, theme: 'light' },
    voices: { chosen: 'own', list: [{ id: 'own', name: t('voice-own'), status: 'ready', started: 0, etaS: 0,
      values: { 'voice.pitch': 12, 'voice.noise': 30 } }] },
  });
  for (const cmd of ['set_preview_active', 'voice_analysis_watch', 'set_slider']) stub.answer(cmd, null);
  stub.answer('analyze_voice', ANALYSIS);
  const started = start(document.getElementById('app'), {});
  const side = () => document.querySelector('aside.side');
  const tab = (key) => side().querySelector(key === 'describe' ? '#describe-tab' : `#side-tab-${key}`);

  testPageLanguage(expected, started);

  for (const mode of modes) {
    test(`side panel snapshots, ${mode}`, async () => {
      applyTheme(mode);
      for (const key of ['describe', 'light', 'skin', 'face', 'makeup', 'voice']) {
        tab(key).click();
        await clock.tickAsync(1000);
        if (key === 'voice') side().querySelector('.voice-more').open = true;
        assert.deepEqual(overflowing(side()), [], key);
        await settled();
        await snapshot(`side-${key}-${lang}-${mode}`);
      }
      tab('light').click();
      side().querySelector('.find-button').click();
      const field = side().querySelector('.find-field');
      field.value = lang === 'en' ? 'bright' : t('sl-light-warmth');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await clock.tickAsync(200);
      assert.ok(side().querySelector('.find-mark'), 'a match');
      await settled();
      await snapshot(`side-find-${lang}-${mode}`);
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));

      tab('makeup').click();
      side().querySelector('#side-makeup .swatch.own').click();
      await clock.tickAsync(200);
      assert.ok(document.querySelector('.wheel-popover'));
      await settled();
      await snapshot(`side-wheel-${lang}-${mode}`);
      closeOverlay();
      await clock.tickAsync(200);
    });
  }
}
