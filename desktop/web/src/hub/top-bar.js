// The main window's top bar: the brand, the look tabs, the small-window button and the Settings
// gear; making a new look, the small-window switch, the photo badges and the shortcuts.
import './top-bar.css';
import { errorText } from '../bridge.js';
import { h } from '../dom.js';
import { bind, callForState, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { closeOverlay, hoverLabel, icon, toast } from '../overlay.js';
import { onPage } from '../page-listeners.js';
import { screen } from '../screens/registry.js';
import { buildLookBadges } from './look-badges.js';
import { newLookName } from './look-order.js';
import { buildLookTabs } from './look-tabs.js';
import { installShortcuts } from './shortcuts.js';

// `stage` (the preview section's parts) and `side` (the side panel's) come from the main window.
export function buildTopBar({ stage, side } = {}) {
  let badges = null;
  const looks = buildLookTabs({ onNew: () => newLook(), placed: () => badges?.place() });
  badges = buildLookBadges(looks);

  const compactButton = hoverLabel(h('button', {
    type: 'button',
    class: 'top-button compact-toggle',
    'aria-label': t('compact-collapse'),
    onclick: () => enterCompact(),
  }, icon('collapse')));
  const gear = hoverLabel(h('button', {
    type: 'button',
    class: 'top-button gear',
    'aria-label': t('settings-title'),
    'aria-pressed': 'false',
    onclick: () => {
      if (gear.getAttribute('aria-pressed') === 'true') screen('settingsClose')({ instant: false });
      else screen('settingsOpen')();
    },
  }, icon('settings')));
  const el = h('header', { class: 'top', 'data-vz-drag-region': true },
    h('span', { class: 'brand', 'data-vz-drag-region': true }, 'Vesmor'),
    looks.el,
    h('div', { class: 'top-space', 'data-vz-drag-region': true }),
    compactButton,
    gear);

  // The "+" button, Cmd+N and the small window's "New": a look named "Look n", renamed at once.
  async function newLook() {
    screen('settingsClose')({ instant: false });
    looks.finishRename();
    try {
      await callForState('new_look', { name: newLookName(snapshot()?.looks, t) });
    } catch (error) {
      toast(errorText(error));
      return;
    }
    looks.rename(snapshot().lookId);
  }

  async function enterCompact() {
    screen('settingsClose')({ instant: true });
    closeOverlay();
    screen('approvalClose')();
    screen('analysisStop')();
    try {
      await callForState('set_compact', { on: true });
    } catch (error) {
      toast(errorText(error));
    }
  }

  // Resolves once the full window is back (or at once when it already is), so callers can chain.
  async function leaveCompact() {
    if (snapshot()?.settings?.compact !== true) return;
    try {
      await callForState('set_compact', { on: false });
    } catch (error) {
      toast(errorText(error));
      return;
    }
    screen('analysisResume')();
  }

  bind((state) => looks.rebuild(state));
  onPage('resize', () => looks.place());
  const top = { el, compactButton, gear, newLook, enterCompact, leaveCompact, setWanted: badges.setWanted };
  installShortcuts({ top, stage, side });
  return top;
}
