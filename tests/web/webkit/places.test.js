// Settings' places list with its delete question, the deletion burst over "Delete my clips", and
// the saving-off line under the picture, over the stub bridge.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { flush } from '../support/shots.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');

const cells = { front: { have: 2, want: 8 } };
const place = (id, thumb) => ({ id, thumb_url: thumb, first_seen: '2026-01-01T10:00:00Z', last_seen: '2026-01-10T10:00:00Z',
  days: 2, cells, missing: ['front'], lights: [] });
let places = {
  places: [
    place('kitchen', 'vzframe://localhost/pictures/tile.png'),
    place('odd', 'javascript:alert(1)'),
    { ...place('loose'), unplaced: true },
    place('bare'),
  ],
};

let state = withState(baseState, {});
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('get_gaps', { fresh: true, thin: [] });
stub.answer('get_places', () => places);
stub.answer('delete_recordings', null);
stub.answer('open_mic_settings', null);
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const panelEl = () => document.querySelector('section.preview > .set-panel');
const placesRow = () => panelEl().querySelector('.set-places');
const rows = () => [...placesRow().querySelectorAll('[data-place]')];
const rowOf = (id) => placesRow().querySelector(`[data-place="${id}"]`);
const byText = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const openAt = async () => {
  screen('settingsOpen')('clips');
  await flush();
};
const close = () => screen('settingsClose')({ instant: true });
const withReducedMotion = async (fn) => {
  const real = window.matchMedia;
  window.matchMedia = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)', media: query,
    addEventListener() {}, removeEventListener() {} });
  try {
    await fn();
  } finally {
    window.matchMedia = real;
  }
};

test('the places row lists the places but the bucket; pictures only ever as an image\'s source', async () => {
  await started;
  await openAt();
  assert.equal(placesRow().hidden, false);
  assert.deepEqual(rows().map((r) => r.dataset.place), ['kitchen', 'odd', 'bare']);
  assert.equal(rowOf('kitchen').querySelector('img').getAttribute('src'), 'vzframe://localhost/pictures/tile.png');
  const odd = rowOf('odd');
  assert.equal(odd.querySelector('img').getAttribute('src'), 'javascript:alert(1)');
  assert.equal(odd.querySelectorAll('a, [href], script, iframe').length, 0, 'never a link or markup');
  assert.ok(!odd.innerHTML.includes('<a'), 'no markup from the address');
  assert.equal(rowOf('bare').querySelector('img'), null);
  assert.ok(rowOf('bare').querySelector('.place-thumb.empty'));
  const button = rowOf('kitchen').querySelector('button');
  assert.equal(button.textContent, 'Delete');
  assert.equal(button.getAttribute('aria-label'), 'Delete the clips from this place');
  takeViolations();
});

test('one row asks at a time; Cancel closes the question', () => {
  rowOf('kitchen').querySelector('button').click();
  const question = rowOf('kitchen').querySelector('[role=group]');
  assert.ok(question);
  assert.equal(question.getAttribute('aria-label'), 'Delete the clips from this place');
  assert.deepEqual([...question.querySelectorAll('button')].map((b) => b.textContent), ['Delete', 'Cancel']);
  assert.equal(document.activeElement, byText(question, 'Delete'));
  snapshot('places-en-light');
  rowOf('bare').querySelector('button').click();
  assert.equal(rowOf('kitchen').querySelector('[role=group]'), null, 'the first question closed');
  assert.ok(rowOf('bare').querySelector('[role=group]'));
  byText(rowOf('bare'), 'Cancel').click();
  assert.equal(placesRow().querySelectorAll('[role=group]').length, 0);
});

test('a failed delete shows its text under the list and closes the question', async () => {
  stub.fail('delete_place', 'the place is busy', { delay: 50 });
  rowOf('odd').querySelector('button').click();
  byText(rowOf('odd'), 'Delete').click();
  assert.equal(byText(rowOf('odd'), 'Delete').disabled, true, 'disabled while it runs');
  await flush();
  clock.tick(50);
  await flush();
  assert.deepEqual(sent('delete_place').at(-1).args, { id: 'odd' });
  const error = placesRow().querySelector('.places-error');
  assert.equal(error.hidden, false);
  assert.equal(error.textContent, 'the place is busy');
  assert.equal(placesRow().querySelectorAll('[role=group]').length, 0);
});

test('a delete that works clears the error, says the clips changed, and the list reloads', async () => {
  let changed = 0;
  const count = () => changed++;
  window.addEventListener('vz:clips-changed', count);
  stub.answer('delete_place', () => {
    places = { places: places.places.filter((p) => p.id !== 'kitchen') };
    return null;
  });
  const asked = sent('get_places').length;
  rowOf('kitchen').querySelector('button').click();
  byText(rowOf('kitchen'), 'Delete').click();
  await flush();
  window.removeEventListener('vz:clips-changed', count);
  assert.equal(changed, 1);
  assert.equal(sent('get_places').length, asked + 1);
  assert.deepEqual(rows().map((r) => r.dataset.place), ['odd', 'bare']);
  assert.equal(placesRow().querySelector('.places-error').hidden, true);
});

test('with no places (or a failed answer) the row hides; a closed panel\'s list stops listening', async () => {
  stub.fail('get_places', 'offline');
  window.dispatchEvent(new CustomEvent('vz:clips-changed'));
  await flush();
  assert.equal(placesRow().hidden, true);
  stub.answer('get_places', () => places);
  close();
  await openAt();
  assert.equal(placesRow().hidden, false);
  close();
  const asked = sent('get_places').length;
  window.dispatchEvent(new CustomEvent('vz:clips-changed'));
  window.dispatchEvent(new CustomEvent('vz:clips-changed'));
  await flush();
  assert.equal(sent('get_places').length, asked, 'only the open list reloads');
});

test('deleting all clips bursts over the button and shakes the page; the canvas goes once it has played', async () => {
  await openAt();
  const button = panelEl().querySelector('.hold-delete');
  button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  clock.tick(1200);
  await flush();
  assert.equal(button.style.visibility, 'hidden');
  const canvas = document.querySelector('canvas.burst-canvas');
  assert.ok(canvas, 'the burst plays');
  assert.equal(getComputedStyle(canvas).pointerEvents, 'none');
  assert.equal(getComputedStyle(canvas).position, 'fixed');
  assert.equal(canvas.width, Math.round(innerWidth * (devicePixelRatio || 1)));
  assert.equal(document.body.classList.contains('burst-shaking'), true);
  clock.tick(500);
  assert.equal(document.body.classList.contains('burst-shaking'), false, 'the shake lasts 450 ms');
  assert.ok(document.querySelector('canvas.burst-canvas'), 'still playing');
  clock.tick(2000);
  assert.equal(document.querySelector('canvas.burst-canvas'), null, 'removed after every particle lived');
  button.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  await flush();
  close();
});

test('under reduced motion the button only hides: no canvas, no shake', async () => {
  await withReducedMotion(async () => {
    await openAt();
    panelEl().querySelector('.set-delete').hidden = false;
    const button = panelEl().querySelector('.hold-delete');
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    clock.tick(1200);
    await flush();
    assert.equal(button.style.visibility, 'hidden');
    assert.equal(document.querySelector('canvas.burst-canvas'), null);
    assert.equal(document.body.classList.contains('burst-shaking'), false);
    button.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
    clock.tick(1000);
    await flush();
    close();
  });
});

// ---- the saving-off line ----
const line = () => document.querySelector('.preview > .bottom > .saving-off-line');

test('the saving-off line: shown while saving is off after the clips question, with the right link', async () => {
  const cases = [
    ['saving on', { settings: { improve: true, improveVoice: true }, mic: 'granted' }, null],
    ['voice saving off', { settings: { improve: true, improveVoice: false } }, "Saving clips is off, so Vesmor can't make you a filter. Turn it on"],
    ['the question not answered', { settings: { improve: false, improveVoice: false, improveAsked: false } }, null],
    ['signed out', { settings: { improveAsked: true }, signedIn: false }, null],
    ['the microphone refused', { signedIn: true, settings: { improve: true, improveVoice: true }, mic: 'denied' },
      "This computer doesn't let Vesmor use the microphone, so no clips are saved and Vesmor can't make you a filter. Open privacy settings"],
  ];
  for (const [name, patch, words] of cases) {
    emit(patch);
    assert.equal(line().hidden, words === null, name);
    if (words !== null) assert.equal(line().querySelector('.saving-off-words').textContent, words, name);
  }
  byText(line(), 'Open privacy settings').click();
  await flush();
  assert.equal(sent('open_mic_settings').length, 1);
  emit({ mic: 'granted', settings: { improve: false } });
  let section = null;
  const heard = (event) => (section = event.detail);
  window.addEventListener('vz:settings', heard);
  byText(line(), 'Turn it on').click();
  window.removeEventListener('vz:settings', heard);
  assert.equal(section, 'clips');
  close();
});

test('the same snapshot again changes nothing in the line', () => {
  const seen = [];
  const observer = new MutationObserver((records) => seen.push(...records));
  observer.observe(line(), { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  stub.emitState(withState(state, {}));
  observer.takeRecords().forEach((r) => seen.push(r));
  observer.disconnect();
  assert.equal(seen.length, 0);
  snapshot('saving-off-en-light');
});

test('closed once, the line never shows again, across pages', () => {
  const button = line().querySelector('.saving-off-close');
  assert.equal(button.getAttribute('aria-label'), 'Close');
  button.click();
  assert.equal(line().hidden, true);
  assert.equal(localStorage.getItem('vz.savingOffSeen'), '1');
  emit({ settings: { improve: true } });
  emit({ settings: { improve: false }, mic: 'denied' });
  assert.equal(line().hidden, true);
});
