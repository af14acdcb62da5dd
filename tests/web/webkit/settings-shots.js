// Kept snapshots of the sign-in gate, the greeting, Settings with its theme editor, the first-open
// card and the account card, light and dark, in one language per page; no button overflows.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { bind } from '../../../desktop/web/src/frame.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { buildFirstOpen } from '../../../desktop/web/src/welcome/first-open.js';
import { baseState, withState } from '../support/state.js';
import { overflowing as overflowingOf, settled as settledFor } from '../support/shots.js';

// CSS transitions and clip frames run on the engine's own clock.
const settled = (ms = 400) => settledFor(ms);
// Buttons, tabs and fields whose content is wider than their box.
const overflowing = (root) => overflowingOf(root, 'button, [role=tab], label, h2, h3, h4');

const MODES = ['light', 'dark'];

export function registerShots(expected) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  const app = document.getElementById('app');
  stub.answer('get_state', withState(baseState, { signedIn: false, account: null, settings: { theme: 'light' } }));
  stub.answer('set_preview_active', null);
  stub.answer('send_code', null);
  stub.answer('get_gaps', { fresh: false, thin: ['turns', 'hands'] });
  const started = start(app, {});
  const gate = () => app.querySelector('.gate');
  const field = () => gate().querySelector('.gate-field');
  const type = (text) => {
    field().value = text;
    field().dispatchEvent(new InputEvent('input'));
  };
  const enter = () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
  const flush = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
  const own = [{ id: 'own-1', name: 'Dusk', accent: '#aa3377', from: '#223344', to: '#ddeeff' }];
  let state = withState(baseState, { settings: { palettes: own, palette: 'lagoon' } });

  test(`the page's language is ${expected}`, () => assert.equal(lang, expected));

  test('gate snapshots: e-mail mode with an error, code mode with an error, the greeting\'s voice card', async () => {
    await flush();
    for (const mode of MODES) {
      applyTheme(mode);
      type('ada@example');
      enter();
      await settled();
      await snapshot(`gate-email-${lang}-${mode}`);
      assert.deepEqual(overflowing(gate()), [], `gate e-mail ${mode}`);
      type('ada@example.com');
      enter();
      await flush();
      stub.fail('sign_in', 'That code has expired.');
      type('111111');
      await flush();
      await snapshot(`gate-code-${lang}-${mode}`);
      assert.deepEqual(overflowing(gate()), [], `gate code ${mode}`);
      gate().querySelector('.greet-card[data-card=voice]').click();
      await settled(900);
      await snapshot(`greeting-${lang}-${mode}`);
      gate().querySelector('.gate-actions button').click();
    }
    stub.answer('sign_in', state);
    stub.answer('get_state', () => state);
    type('ada@example.com');
    enter();
    await flush();
    type('123456');
    await started;
    assert.equal(gate(), null);
  });

  test('Settings snapshots with and without the theme editor; the thin list in the page\'s language', async () => {
    for (const mode of MODES) {
      state = withState(state, { settings: { theme: mode } });
      stub.emitState(state);
      screen('settingsOpen')();
      await flush();
      await settled(700);
      const panel = document.querySelector('.set-panel');
      const note = panel.querySelector('.set-fill .set-note').textContent;
      const names = [t('bin-turns'), t('bin-hands')];
      const listed = new Intl.ListFormat(lang === 'en' ? 'en-GB' : lang, { style: 'long', type: 'conjunction' }).format(names);
      assert.equal(note, t('gaps-thin', { bins: listed }));
      assert.ok(note.includes(names[0]) && note.includes(names[1]), note);
      await snapshot(`settings-${lang}-${mode}`);
      assert.deepEqual(overflowing(panel), [], `settings ${mode}`);
      panel.querySelector('.pal-new').click();
      panel.scrollTop = panel.querySelector('.pal-editor').offsetTop - 120;
      await settled();
      await snapshot(`settings-editor-${lang}-${mode}`);
      assert.deepEqual(overflowing(panel), [], `theme editor ${mode}`);
      screen('settingsClose')({ instant: true });
    }
  });

  test('first-open card and account card snapshots', async () => {
    const card = buildFirstOpen({ bind, show: () => {} });
    document.querySelector('section.preview').append(card.el);
    for (const mode of MODES) {
      stub.emitState(withState(state, { settings: { theme: mode, improveAsked: false, improve: false, improveVoice: false },
        account: { locked: true, born: null, error: '' } }));
      await settled();
      await snapshot(`first-open-${lang}-${mode}`);
      assert.deepEqual(overflowing(card.el), [], `first-open ${mode}`);
      stub.emitState(withState(state, { settings: { theme: mode }, account: { locked: true, born: null, error: '' } }));
      await settled();
      const account = app.querySelector('.account-card');
      assert.equal(account.hidden, false);
      await snapshot(`account-card-${lang}-${mode}`);
      assert.deepEqual(overflowing(account), [], `account card ${mode}`);
    }
    clock.tick(0);
  });
}
