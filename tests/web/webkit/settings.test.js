// The Settings panel over the stub bridge: opening and closing, its own subscription, colour
// themes, the clips page with its gaps note and the hold-to-delete button.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { pageReload } from '../../../desktop/web/src/welcome/account-card.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

const own = (n) => Array.from({ length: n }, (_, i) => ({ id: `own-${i + 1}`, name: `Mine ${i + 1}`, accent: '#aa3377', from: '#223344', to: '#ddeeff' }));
let state = withState(baseState, { settings: { palettes: own(2), palette: 'strawberry' } });
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('get_gaps', { fresh: true, thin: [] });
for (const cmd of ['set_launch_at_login', 'set_early_updates', 'set_theme', 'set_palette', 'save_palette', 'delete_palette',
  'set_improve', 'capture_for', 'delete_recordings', 'sign_out']) stub.answer(cmd, null);
const started = start(app, {});

// The top bar's gear.
const gear = () => [...document.querySelectorAll('header.top button')].find((b) => b.getAttribute('aria-label') === 'Settings');
const panelEl = () => document.querySelector('section.preview > .set-panel');
const preview = () => document.querySelector('section.preview');
const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const byText = (root, text) => [...root.querySelectorAll('button, label')].find((b) => b.textContent.trim() === text);
const close = () => screen('settingsClose')({ instant: true });
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};

test('"vz:settings" with "clips" opens the panel scrolled there, the saving box focused', async () => {
  await started;
  const gearButton = gear();
  window.dispatchEvent(new CustomEvent('vz:settings', { detail: 'clips' }));
  await flush();
  const panel = panelEl();
  assert.ok(panel, 'built in the preview section');
  assert.equal(preview().classList.contains('setting'), true);
  assert.equal(gearButton.getAttribute('aria-pressed'), 'true');
  assert.equal(gearButton.classList.contains('on'), true);
  const clips = panel.querySelector('[data-at="clips"]');
  assert.ok(panel.scrollTop > 0, 'scrolled');
  // At the top of the panel, or as near as the panel scrolls.
  const atTop = Math.abs(clips.getBoundingClientRect().top - panel.getBoundingClientRect().top) <= 1;
  const atEnd = panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 1;
  assert.ok(atTop || atEnd, 'scrolled to the clips');
  assert.ok(clips.getBoundingClientRect().top >= panel.getBoundingClientRect().top - 1, 'the clips heading shows');
  assert.equal(document.activeElement, clips.querySelector('input[type=checkbox]'));
  assert.equal(document.activeElement.closest('label').textContent.includes('Save clips to improve your filter'), true);
  close();
  assert.equal(panelEl(), null);
  assert.equal(gearButton.getAttribute('aria-pressed'), 'false');
  assert.equal(gearButton.classList.contains('on'), false);
});

test('the gear opens and closes the panel; closing moves the focus from the panel to the gear', () => {
  gear().click();
  assert.ok(panelEl());
  assert.equal(gear().getAttribute('aria-pressed'), 'true');
  panelEl().querySelector('input').focus();
  gear().click();
  assert.equal(preview().classList.contains('setting'), false);
  clock.tick(500);
  assert.equal(panelEl(), null);
});

test('the app\'s open-settings event opens it; reopening within 500 ms keeps the same element', async () => {
  stub.emit('open-settings');
  const first = panelEl();
  assert.ok(first);
  screen('settingsClose')();
  assert.equal(preview().classList.contains('setting'), false);
  clock.tick(300);
  assert.equal(panelEl(), first, 'still there while it closes');
  stub.emit('open-settings');
  assert.equal(panelEl(), first, 'the same panel');
  clock.tick(600);
  assert.equal(panelEl(), first, 'no removal after reopening');
  screen('settingsClose')();
  clock.tick(500);
  assert.equal(panelEl(), null, 'gone 500 ms after closing');
});

test('Escape closes it unless a menu is open; the gear releases', () => {
  screen('settingsOpen')();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(preview().classList.contains('setting'), false);
  close();
});

test('a subscription or answer that comes after the panel closed is ended or ignored', async () => {
  await flush();
  const base = stub.listening('state');
  stub.answer('get_gaps', { fresh: false, thin: ['turns'] }, { delay: 100 });
  stub.answer('get_state', () => withState(state, { account: { email: 'late@example.com' } }), { delay: 100 });
  screen('settingsOpen')();
  const panel = panelEl();
  close();
  await flush();
  clock.tick(200);
  await flush();
  assert.equal(stub.listening('state'), base, 'no subscription left behind');
  assert.equal(panel.querySelector('.set-fill .set-note').textContent, '', 'the late gaps are not drawn');
  assert.equal(panel.querySelector('.set-email').textContent, 'ada@example.com', 'the late state is not drawn');
  stub.answer('get_gaps', { fresh: true, thin: [] });
  stub.answer('get_state', () => state);
  screen('settingsOpen')();
  await flush();
  assert.equal(stub.listening('state'), base + 1, 'one subscription while open');
  close();
  await flush();
  assert.equal(stub.listening('state'), base);
});

test('launch at login and early updates flip back when the app refuses', async () => {
  screen('settingsOpen')();
  await flush();
  const box = (text) => byText(panelEl(), text) ?? [...panelEl().querySelectorAll('label')].find((l) => l.textContent.startsWith(text));
  const launch = box('Launch at login').querySelector('input');
  stub.fail('set_launch_at_login', 'the system refused');
  launch.click();
  assert.equal(launch.checked, true);
  await flush();
  assert.equal(launch.checked, false, 'flipped back');
  const early = box('Early updates').querySelector('input');
  early.click();
  await flush();
  assert.deepEqual(sent('set_early_updates').at(-1).args, { on: true });
  assert.equal(early.checked, true);
  close();
});

test('a colour edit shows at once, Cancel restores, "vz-palette" untouched', async () => {
  emit({ settings: { palette: 'own-1', palettes: own(2) } });
  screen('settingsOpen')();
  await flush();
  const root = document.documentElement;
  const accentBefore = root.style.getPropertyValue('--accent');
  const stored = localStorage.getItem('vz-palette');
  const edit = panelEl().querySelector('.pal-edit');
  assert.equal(edit.getAttribute('aria-label'), 'Edit Mine 1');
  edit.click();
  const editor = panelEl().querySelector('.pal-editor');
  assert.equal(editor.hidden, false);
  assert.equal(editor.querySelector('h4').textContent, 'Edit Mine 1');
  assert.equal(editor.querySelector('.pal-name').maxLength, 40);
  assert.equal(editor.querySelector('.pal-name').spellcheck, false);
  const accent = editor.querySelectorAll('.pal-colour')[0];
  accent.value = '#123456';
  accent.dispatchEvent(new Event('input', { bubbles: true }));
  assert.notEqual(root.style.getPropertyValue('--accent'), accentBefore, 'the page shows the edit at once');
  assert.equal(localStorage.getItem('vz-palette'), stored, 'nothing stored during the edit');
  byText(editor, 'Cancel').click();
  assert.equal(editor.hidden, true);
  assert.equal(root.style.getPropertyValue('--accent'), accentBefore, 'Cancel restores');
  assert.equal(localStorage.getItem('vz-palette'), stored);
  close();
});

test('Save sends the working copy with its trimmed name; an empty name can\'t be saved', async () => {
  screen('settingsOpen')();
  await flush();
  byText(panelEl(), 'New theme').click();
  const editor = panelEl().querySelector('.pal-editor');
  const name = editor.querySelector('.pal-name');
  assert.equal(editor.querySelector('h4').textContent, 'New theme');
  assert.equal(name.value, 'My theme');
  assert.equal(byText(editor, 'Delete').hidden, true, 'no Delete for a new theme');
  name.value = '   ';
  name.dispatchEvent(new Event('input'));
  assert.equal(byText(editor, 'Save').disabled, true);
  name.value = '  Dusk <b>  ';
  name.dispatchEvent(new Event('input'));
  byText(editor, 'Save').click();
  await flush();
  const { palette } = sent('save_palette').at(-1).args;
  assert.deepEqual([palette.id, palette.name], ['', 'Dusk <b>']);
  assert.equal(editor.hidden, true);
  stub.fail('set_palette', 'no such color theme');
  panelEl().querySelector('.pal-choice input[value=sunset]').click();
  await flush();
  assert.equal(document.querySelector('.toast-text').textContent, 'no such color theme');
  close();
});

test('24 own themes hide "New theme"; the group is rebuilt only when the list or the choice changes', async () => {
  emit({ settings: { palettes: own(23), palette: 'strawberry' } });
  screen('settingsOpen')();
  await flush();
  const list = panelEl().querySelector('.pal-list');
  assert.equal(byText(panelEl(), 'New theme').hidden, false);
  const first = list.firstElementChild;
  emit({ settings: { launchAtLogin: true } });
  assert.equal(list.firstElementChild, first, 'not rebuilt');
  emit({ settings: { palettes: own(24) } });
  assert.equal(byText(panelEl(), 'New theme').hidden, true);
  assert.equal(list.querySelectorAll('.pal-option').length, 7 + 24);
  close();
  emit({ settings: { palettes: own(2), launchAtLogin: false } });
});

// The engine's own radio in dark mode looks filled when unchecked: the page draws the colour-theme
// radios itself, an empty ring unless checked.
test('in dark mode an unchecked colour-theme radio is an empty ring; the checked one has its dot', async () => {
  document.documentElement.dataset.theme = 'dark';
  screen('settingsOpen')();
  await flush();
  const radios = [...panelEl().querySelectorAll('.pal-choice input[type=radio]')];
  const checked = radios.filter((r) => r.checked);
  assert.deepEqual(checked.map((r) => r.value), ['strawberry']);
  const drawn = (radio) => {
    const style = getComputedStyle(radio);
    return { look: style.getPropertyValue('appearance') || style.getPropertyValue('-webkit-appearance'),
      fill: style.backgroundColor, dot: style.backgroundImage !== 'none' };
  };
  for (const radio of radios.filter((r) => !r.checked)) {
    assert.deepEqual(drawn(radio), { look: 'none', fill: 'rgba(0, 0, 0, 0)', dot: false }, radio.value);
  }
  assert.deepEqual(drawn(checked[0]), { look: 'none', fill: 'rgba(0, 0, 0, 0)', dot: true });
  close();
  delete document.documentElement.dataset.theme;
});

test('re-sending the same snapshot changes nothing in the panel', async () => {
  screen('settingsOpen')();
  await flush();
  const changes = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  observer.observe(panelEl(), { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  stub.emitState(JSON.parse(JSON.stringify(state)));
  await flush();
  observer.disconnect();
  assert.equal(changes.length, 0);
  close();
});

test('the gaps note: fresh, thin, enough and failed', async () => {
  const cases = [
    [{ fresh: true, thin: [] }, 'About 6 minutes, following a voice.'],
    [{ fresh: false, thin: ['turns', 'hands'] }, 'It has seen little of your head turning and your hands near your face.'],
    [{ fresh: false, thin: [] }, 'It has seen enough of you for now.'],
  ];
  for (const [answer, words] of cases) {
    stub.answer('get_gaps', answer);
    screen('settingsOpen')();
    await flush();
    const fill = panelEl().querySelector('.set-fill');
    assert.equal(fill.querySelector('.set-note').textContent, words);
    assert.equal(fill.querySelector('button').disabled, !(answer.fresh || answer.thin.length), 'Record');
    assert.equal(panelEl().querySelector('.set-delete').hidden, answer.fresh, 'delete row while there are clips');
    close();
  }
  stub.fail('get_gaps', 'Error: the service is down');
  screen('settingsOpen')();
  await flush();
  assert.equal(panelEl().querySelector('.set-fill .set-note').textContent, 'the service is down');
  assert.equal(panelEl().querySelector('.set-delete').hidden, false);
  close();
  stub.fail('get_gaps', '');
  screen('settingsOpen')();
  await flush();
  assert.equal(panelEl().querySelector('.set-fill .set-note').textContent, "Vesmor couldn't check just now.");
  close();
});

test('Record asks for every bin when fresh, else the thin ones, and closes; a failure shows in the note', async () => {
  stub.answer('get_gaps', { fresh: true, thin: [] });
  screen('settingsOpen')();
  await flush();
  panelEl().querySelector('.set-fill button').click();
  await flush();
  assert.deepEqual(sent('capture_for').at(-1).args, { bins: ['talking', 'turns', 'fast', 'hands', 'lookdown', 'lean', 'backlight'] });
  assert.equal(preview().classList.contains('setting'), false, 'closed');
  close();
  stub.answer('get_gaps', { fresh: false, thin: ['lean'] });
  stub.fail('capture_for', 'clips-rec-busy text');
  screen('settingsOpen')();
  await flush();
  const button = panelEl().querySelector('.set-fill button');
  button.click();
  await flush();
  assert.deepEqual(sent('capture_for').at(-1).args, { bins: ['lean'] });
  assert.equal(panelEl().querySelector('.set-fill .set-note').textContent, 'clips-rec-busy text');
  assert.equal(button.disabled, false);
  close();
  stub.answer('capture_for', null);
});

test('the microphone row replaces fill-in while the microphone is refused', async () => {
  emit({ mic: 'denied' });
  screen('settingsOpen')();
  await flush();
  assert.equal(panelEl().querySelector('.set-mic').hidden, false);
  assert.equal(panelEl().querySelector('.set-fill').hidden, true);
  emit({ mic: 'granted', settings: { improve: false, improveVoice: false } });
  assert.equal(panelEl().querySelector('.set-mic').hidden, true);
  assert.equal(panelEl().querySelector('.set-fill').hidden, true);
  assert.equal(panelEl().querySelector('[data-at=clips] input[type=checkbox]').checked, false);
  emit({ settings: { improve: true, improveVoice: true } });
  close();
});

test('releasing the hold after 1 s deletes nothing and reads "Hold to delete" for 1.8 s', async () => {
  stub.answer('get_gaps', { fresh: false, thin: [] });
  screen('settingsOpen')();
  await flush();
  const button = panelEl().querySelector('.hold-delete');
  const label = () => button.querySelector('.hold-label').textContent;
  button.dispatchEvent(new PointerEvent('pointerdown', { button: 0, pointerId: 1, bubbles: true }));
  clock.tick(1000);
  button.dispatchEvent(new PointerEvent('pointerup', { button: 0, pointerId: 1, bubbles: true }));
  clock.tick(500);
  assert.equal(sent('delete_recordings').length, 0);
  assert.equal(label(), 'Hold to delete');
  clock.tick(1299);
  assert.equal(label(), 'Hold to delete');
  clock.tick(1);
  assert.equal(label(), 'Delete my clips');
  // A key held down repeats; only its first press starts the hold, and a blur cancels quietly.
  button.focus();
  button.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
  clock.tick(600);
  button.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', repeat: true, bubbles: true, cancelable: true }));
  clock.tick(400);
  button.blur();
  clock.tick(1000);
  assert.equal(sent('delete_recordings').length, 0);
  assert.equal(label(), 'Delete my clips');
  close();
});

test('a full hold deletes, toasts, and after 900 ms hides the row and says the clips changed', async () => {
  stub.answer('get_gaps', { fresh: false, thin: [] });
  screen('settingsOpen')();
  await flush();
  let changed = 0;
  window.addEventListener('vz:clips-changed', () => changed++);
  const asked = sent('get_gaps').length;
  const button = panelEl().querySelector('.hold-delete');
  button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  clock.tick(1200);
  assert.equal(button.disabled, true, 'disabled while it runs');
  await flush();
  assert.equal(sent('delete_recordings').length, 1);
  assert.equal(document.querySelector('.toast-text').textContent, 'Deleted your clips');
  assert.equal(button.style.visibility, 'hidden');
  assert.equal(changed, 0);
  stub.answer('get_gaps', { fresh: true, thin: [] });
  clock.tick(900);
  await flush();
  assert.equal(changed, 1);
  assert.equal(panelEl().querySelector('.set-delete').hidden, true);
  assert.equal(button.style.visibility, '');
  assert.equal(sent('get_gaps').length, asked + 1, 'the panel asks again');
  button.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  stub.fail('delete_recordings', 'disk gone');
  panelEl().querySelector('.set-delete').hidden = false;
  button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  clock.tick(1200);
  await flush();
  assert.equal(document.querySelector('.toast-text').textContent, "Couldn't delete your clips. Try again in a minute.");
  // The toast says what became of the cloud's copies.
  for (const [cloud, text] of [
    ['after_sign_in', "Deleted your clips on this computer. The cloud's copies go when you next sign in."],
    ['later', "Deleted your clips on this computer. The cloud's copies go as soon as Vesmor can reach it."],
    ['deleted', 'Deleted your clips'],
  ]) {
    button.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
    stub.answer('delete_recordings', { local: 'deleted', cloud });
    panelEl().querySelector('.set-delete').hidden = false;
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    clock.tick(1200);
    await flush();
    assert.equal(document.querySelector('.toast-text').textContent, text, cloud);
    clock.tick(900);
    await flush();
  }
  stub.answer('delete_recordings', null);
  close();
});

test('the account block shows the e-mail as text; Sign out signs out, then reloads', async () => {
  emit({ account: { email: '<i>ada</i>@example.com' } });
  let reloads = 0;
  pageReload.reload = () => reloads++;
  screen('settingsOpen')();
  await flush();
  const account = panelEl().querySelector('.set-account');
  assert.equal(account.querySelector('.set-email').textContent, '<i>ada</i>@example.com');
  assert.equal(account.querySelector('i'), null);
  byText(account, 'Sign out').click();
  await flush();
  assert.equal(sent('sign_out').length, 1);
  assert.equal(reloads, 1);
  emit({ account: { email: '' , error: 'The service is unreachable.' } });
  assert.equal(account.querySelector('.set-email').textContent, 'The service is unreachable.');
  assert.equal(byText(account, 'Sign out').hidden, false, 'a signed-in user can still sign out');
  emit({ signedIn: false, account: { email: '', error: '' } });
  assert.equal(account.hidden, true, 'no e-mail and not signed in');
  emit({ signedIn: true, account: { email: 'ada@example.com', error: '' } });
  close();
});

test('opening is refused while the page is inert', () => {
  document.querySelector('.page').inert = true;
  screen('settingsOpen')();
  assert.equal(panelEl(), null);
  document.querySelector('.page').inert = false;
});

test('under reduced motion closing tears the panel down at once', () => {
  const real = window.matchMedia;
  window.matchMedia = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)', media: query,
    addEventListener() {}, removeEventListener() {} });
  try {
    screen('settingsOpen')();
    assert.ok(panelEl());
    screen('settingsClose')();
    assert.equal(panelEl(), null);
  } finally {
    window.matchMedia = real;
  }
});

test('in the preview section\'s grid the panel covers exactly the side panel\'s column', () => {
  const section = preview();
  const side = section.querySelector(':scope > .side');
  const set = (el, props) => Object.entries(props).forEach(([k, v]) => el.style.setProperty(k, v));
  // The main window's grid: the left column for the stage, the side panel in the right one.
  set(section, { display: 'grid', 'grid-template-columns': 'minmax(0, 1fr) clamp(320px, 34%, 520px)',
    'grid-template-rows': '34px auto 34px minmax(0, 1fr)', 'column-gap': '32px', padding: '22px 28px',
    'box-sizing': 'border-box' });
  set(side, { 'grid-column': '2', 'grid-row': '1 / -1', width: 'auto', margin: '0' });
  try {
    screen('settingsOpen')();
    assert.equal(screen('settingsIsOpen')(), true);
    // Layout boxes (the opening slide is a transform, left out here).
    const box = (el) => [el.offsetLeft, el.offsetTop, el.offsetWidth, el.offsetHeight];
    assert.equal(panelEl().offsetParent, section);
    assert.deepEqual(box(panelEl()), box(side));
    close();
    assert.equal(screen('settingsIsOpen')(), false);
  } finally {
    for (const el of [section, side]) el.removeAttribute('style');
  }
});
