// Kept snapshots of the face-analysis view in one language: the Face block with a metric selected and
// its overlay on the picture; with the overflow check of its buttons.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang } from '../../../desktop/web/src/i18n.js';
import { readingWords } from '../../../desktop/web/src/breakdown/breakdown-model.js';
import { start } from '../../../desktop/web/src/startup.js';
import { flush, overflowing, settled, testPageLanguage, unstyledButtons } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';

export function registerBreakdownShots(expected, modes) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  const metric = (id, status, sliders) => ({
    id, group: 'face', status, gauge: { pos: status === 'in_range' ? 0.5 : 0.9, target_lo: 0.4, target_hi: 0.6 },
    // Readings as the app words them.
    display: '1.92 W:H · 43% jaw · +2.0°', target: '1.7–2.2 W:H · 40–47% jaw', sliders,
    overlays: [{ kind: 'measure', a: [0.3, 0.4], b: [0.7, 0.4], label: '1.92' }],
  });
  const reading = { analysis: { metrics: [metric('fwhr', 'off', { 'face.jaw.lower': 20 }), metric('canthal_tilt', 'in_range', {}),
    metric('brow_arch', 'off', { 'face.brows.angle': 8 })], pose: { frontal_ok: true, too_close: false }, presets: [], traits: ['soft'] } };
  let state = withState(baseState, { values: { 'face.jaw.lower': 5, 'face.brows.angle': 1 } });
  stub.answer('get_state', () => state);
  stub.answer('set_preview_active', null);
  stub.answer('get_gaps', { fresh: true, thin: [] });
  stub.answer('analyze_face', reading);
  const started = start(document.getElementById('app'), {});
  const block = () => document.querySelector('#side-face .bd-block');

  testPageLanguage(expected, started);

  for (const mode of modes) {
    test(`face-analysis snapshots, ${mode}`, async () => {
      state = withState(state, { settings: { theme: mode } });
      stub.emitState(state);
      await flush();
      document.getElementById('side-tab-face').click();
      await clock.tickAsync(400);
      await flush();
      block().querySelector('.bd-row[data-metric="fwhr"] .bd-name').click();
      await flush();
      await clock.tickAsync(400);
      await flush();
      assert.equal(document.querySelector('.stage .bd-overlay').hidden, false, 'the overlay');
      assert.deepEqual(overflowing(block()), [], 'face block');
      assert.deepEqual(unstyledButtons(block()), [], 'face block');
      const readings = [...block().querySelectorAll('.bd-value, .bd-target')].map((el) => el.textContent);
      assert.ok(readings.length > 0, 'the rows show their readings');
      if (lang !== 'en') assert.deepEqual(readings.flatMap(readingWords), [], 'the readings are in the page\'s language');
      await settled();
      await snapshot(`breakdown-${lang}-${mode}`);
      document.getElementById('describe-tab').click();
      await flush();
    });
  }
}
