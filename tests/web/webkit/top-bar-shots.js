// Kept snapshots of the top bar and of the small window in one language, light and dark, with the
// check that no text of the bar, its tabs or its buttons overflows its box. Each
// top-bar-shots-<lang>.test.js opens the page in its language.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { closeOverlay } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { overflowing as overflowingOf, settled as settledFor, testPageLanguage } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';
import { contextMenuOn, registerMainWithTopBar } from './top-bar-support.js';

const settled = () => settledFor(400);
// Every element of `root` whose content is wider than its box.
const overflowing = (root) => overflowingOf(root, '*');


export function registerTopBarShots(expected) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  const main = registerMainWithTopBar();
  const looks = [
    { id: 'default', name: 'Default', values: {} },
    { id: 'glam', name: t('preset-soft-glam'), values: {} },
    { id: 'lip', name: t('preset-statement-lip'), values: {} },
    { id: 'fresh', name: t('preset-fresh-natural'), values: {} },
    { id: 'five', name: t('engine-look-n', { n: 5 }), values: {} },
  ];
  const state = withState(baseState, {
    looks,
    lookId: 'lip',
    settings: { theme: 'light', eyeContact: true },
    eyes: { fitted: false, training: 0.42, etaS: 1500, paused: false, take: false },
    voices: { chosen: 'v1', list: [{ id: 'own', name: 'own', status: 'ready' }, { id: 'v1', name: 'Aurora', status: 'ready' }] },
  });
  stub.answer('get_state', state);
  stub.answer('set_preview_active', null);
  stub.answer('chat_get', (args) => (args.look === 'glam'
    ? { rounds: [{ kept: 1, pics: [{ tile: '/pictures/photo.jpg' }] }] } : { rounds: [] }));
  installPageListeners();
  const started = start(document.getElementById('app'), {});
  const app = document.getElementById('app');

  testPageLanguage(expected, started);

  for (const mode of ['light', 'dark']) {
    test(`top bar and small window, ${mode}`, async () => {
      const shown = withState(state, { settings: { theme: mode } });
      applyTheme(mode);
      stub.emitState(shown);
      clock.tick(20);
      await settled();
      assert.deepEqual(overflowing(main.top.el), [], 'nothing in the top bar overflows');
      await snapshot(`top-bar-${lang}-${mode}`);

      contextMenuOn(main.top.el.querySelector('.look-tab[data-id="fresh"]'));
      main.top.setWanted(['glam']);
      await settled();
      assert.deepEqual(overflowing(document.querySelector('.menu')), [], 'nothing in the menu overflows');
      assert.deepEqual(overflowing(document.querySelector('.look-wants')), [], 'nor in the badge');
      await snapshot(`top-bar-menu-${lang}-${mode}`);
      closeOverlay();
      main.top.setWanted([]);
      clock.tick(200);

      main.top.el.querySelector('.look-tab[data-id="five"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      clock.tick(20);
      await settled();
      assert.deepEqual(overflowing(main.top.el), [], 'nor while renaming');
      await snapshot(`top-bar-rename-${lang}-${mode}`);
      main.top.el.querySelector('.look-rename').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

      // The small window's size.
      for (const [name, value] of [['width', '340px'], ['height', '271px']]) app.style.setProperty(name, value);
      try {
        stub.emitState(withState(shown, { settings: { compact: true } }));
        await settled();
        const panel = document.querySelector('.compact-panel');
        assert.deepEqual(overflowing(document.querySelector('.compact-top')), [], 'nothing in its header overflows');
        // A chip's name stays on one line and a long one is cut: its tooltip holds it whole.
        const cutNames = [...panel.querySelectorAll('.compact-name')].filter((el) => el.scrollWidth > el.clientWidth + 1);
        assert.deepEqual(cutNames.filter((el) => el.closest('.compact-chip')?.title !== el.textContent.trim())
          .map((el) => el.textContent), [], 'a cut name is whole in its chip\'s tooltip');
        assert.deepEqual(overflowing(panel).filter((line) => !line.startsWith('div.compact-chips')
          && !line.startsWith('span.compact-name')), [], 'nor in its rows (the chips scroll)');
        await snapshot(`compact-${lang}-${mode}`);
      } finally {
        for (const name of ['width', 'height']) app.style.removeProperty(name);
        stub.emitState(shown);
      }
    });
  }
}
