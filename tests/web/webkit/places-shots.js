// Kept snapshots of the places in one language: Settings' places list with its delete question, and
// the new-place banner on the picture; with the overflow check of their buttons.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang } from '../../../desktop/web/src/i18n.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { flush, overflowing, settled, testPageLanguage } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';

export function registerPlacesShots(expected, modes) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  const cells = { front: { have: 2, want: 8 } };
  const place = (id, thumb) => ({ id, thumb_url: thumb, first_seen: '2026-01-01T10:00:00Z', last_seen: '2026-01-10T10:00:00Z',
    days: 2, cells, missing: ['front'], lights: [] });
  let state = withState(baseState, { shape: { model: false }, enabled: true, status: 'running' });
  const emit = (patch) => {
    state = withState(state, patch);
    stub.emitState(state);
  };
  stub.answer('get_state', () => state);
  stub.answer('set_preview_active', null);
  stub.answer('get_gaps', { fresh: true, thin: [] });
  stub.answer('get_places', { places: [place('kitchen', 'vzframe://localhost/pictures/tile.png'), place('desk')],
    cells: ['front', 'left'] });
  stub.answer('chat_get', (args) => ({ look: args.look, messages: [], transforms: [], rounds: [], voiceRounds: [], on: null,
    kept: null, chosen: null, undo: false, stale: false, resides: false, making: false, regions: [], hair: false, filters: [], live: null }));
  stub.answer('current_place', { id: null, light: 'even', sure: true });
  const started = start(document.getElementById('app'), {});
  const banner = () => document.querySelector('.stage .banner.newplace');

  testPageLanguage(expected, started);

  for (const mode of modes) {
    test(`places snapshots, ${mode}`, async () => {
      emit({ settings: { theme: mode } });
      await flush();
      screen('settingsOpen')('clips');
      await flush();
      const row = document.querySelector('section.preview > .set-panel .set-places');
      assert.equal(row.hidden, false);
      row.querySelector('[data-place="kitchen"] button').click();
      const question = row.querySelector('[data-place="kitchen"] [role=group]');
      assert.ok(question, 'the delete question');
      question.scrollIntoView({ block: 'center' });
      assert.deepEqual(overflowing(row), [], 'places');
      await settled();
      await snapshot(`places-${lang}-${mode}`);
      question.querySelectorAll('button')[1].click();
      screen('settingsClose')({ instant: true });
      await flush();

      emit({ status: 'running', shape: { model: true }, settings: { improve: true } });
      await clock.tickAsync(5000);
      await flush();
      await clock.tickAsync(10000);
      await flush();
      assert.equal(banner().classList.contains('in'), true, 'the banner after two unknown sightings');
      assert.deepEqual(overflowing(banner()), [], 'banner');
      await settled();
      await snapshot(`newplace-${lang}-${mode}`);
      // Ends eligibility, so the next mode counts its sightings afresh.
      emit({ shape: { model: false } });
      await flush();
    });
  }
}
