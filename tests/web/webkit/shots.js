// Kept screenshots of the stand-in frame and of the overlays in one language, light and dark.
// Each shots-<lang>.test.js opens the page in its language.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { h } from '../../../desktop/web/src/dom.js';
import { lang, list, t } from '../../../desktop/web/src/i18n.js';
import { closeOverlay, hideToast, hoverLabel, icon, openMenu, openPopover, toast } from '../../../desktop/web/src/overlay.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { baseState, withState } from '../support/state.js';
import { settled as settledFor } from '../support/shots.js';

// The overlays fade in on the engine's own clock, which the fake timers don't drive.
const settled = () => settledFor(400);

export function registerShots(expected) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  stub.answer('get_state', withState(baseState, { settings: { theme: 'light' } }));
  stub.answer('set_preview_active', null);
  const started = start(document.getElementById('app'), {});

  test(`the page's language is ${expected}`, async () => {
    await started;
    assert.equal(lang, expected);
    assert.equal(document.documentElement.lang, expected);
  });

  for (const mode of ['light', 'dark']) {
    test(`snapshots ${mode}`, async () => {
      applyTheme(mode);
      await snapshot(`frame-${lang}-${mode}`);

      toast(t('chat-one-didnt-come'), () => {});
      await clock.tickAsync(300);
      await settled();
      await snapshot(`toast-${lang}-${mode}`);
      hideToast();

      const anchor = h('button', { type: 'button', class: 'shot-anchor', 'aria-label': t('menu-settings') }, icon('settings'));
      for (const [name, value] of [['position', 'fixed'], ['left', '420px'], ['top', '120px']]) {
        anchor.style.setProperty(name, value);
      }
      document.body.append(anchor);
      openMenu({ x: 420, y: 150 }, [
        { label: t('menu-open'), checked: true, run: () => {} },
        { label: t('menu-settings'), checked: false, run: () => {} },
        { label: t('menu-quit'), checked: false, disabled: true, run: () => {} },
        { label: list([t('menu-pause'), t('menu-resume'), t('menu-restart')]), note: true },
      ], null, anchor);
      await settled();
      await snapshot(`menu-${lang}-${mode}`);
      closeOverlay();
      await clock.tickAsync(200);

      openPopover(anchor, t('menu-settings'), (el) => {
        el.append(h('p', {}, t('chat-reference-bad')), h('p', {}, t('cloud-offline-minute')));
      });
      await settled();
      await snapshot(`popover-${lang}-${mode}`);
      closeOverlay();
      await clock.tickAsync(200);

      hoverLabel(anchor);
      anchor.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }));
      await clock.tickAsync(400);
      await settled();
      await snapshot(`hover-label-${lang}-${mode}`);
      anchor.dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }));
      anchor.remove();
      await clock.tickAsync(700);
    });
  }
}
