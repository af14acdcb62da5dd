// The page's start-up, run once when the page script has loaded.
import { h } from './dom.js';
import { bind, call, callForState, inApp, onEvent, redraw, snapshot, subscribe, takeState } from './frame.js';
import { closeOverlay, toast } from './overlay.js';
import { screen } from './screens/registry.js';
import { smallWindowAllowed } from './store.js';

// Sets a boolean property only when it changes, so an unchanged snapshot touches nothing.
function setFlag(el, name, value) {
  if (el && el[name] !== value) el[name] = value;
}

export async function start(app, media) {
  // 1. Room for the window's own buttons inside the app.
  document.documentElement.classList.toggle('in-app', inApp);

  // 2. Every `state` event is the new snapshot. Listening starts before the first snapshot is
  // asked for: the app pushes while the page builds (the camera coming up, the account after
  // sign-in) and a push with no listener yet is gone for good.
  try {
    await subscribe((next) => takeState(next));
  } catch (error) {
    if (inApp) console.error(`state: ${typeof error === 'string' ? error : error?.message}`);
  }

  // The first snapshot; outside the app (or when it fails) the page stays at its background.
  try {
    await callForState('get_state', {});
  } catch (error) {
    if (inApp) console.error(`get_state: ${typeof error === 'string' ? error : error?.message}`);
    return;
  }

  // 3. Not signed in: the gate has the page until sign_in answers with the new snapshot.
  if (!snapshot().signedIn) takeState(await screen('gate')(app, { media }));

  // 4. The main window.
  const parts = screen('main')({ media });
  const main = h('main', { class: 'body' }, parts.preview);
  const page = h('div', { class: 'page' }, parts.topBar, main);
  const card = screen('accountCard')({ media }) ?? {};
  app.append(page);
  if (card.el) app.append(card.el);

  // 5. The small window over the same page and preview section.
  screen('compact')(page, { ...parts, main });

  // 6. The compact watcher.
  let wasCompact = snapshot().settings?.compact === true;
  bind((state) => {
    const compact = state.settings?.compact === true;
    if (compact && !wasCompact) {
      screen('settingsClose')({ instant: true });
      closeOverlay();
      screen('approvalClose')();
      screen('analysisStop')();
    }
    wasCompact = compact;
    setFlag(parts.compactButton, 'disabled', !smallWindowAllowed(state));
  });

  // 7. The page guard: hidden without an account, inert while the account card covers it.
  bind((state) => {
    const covered = state.account?.locked === true && !(card.handlesBirthDate?.() ?? false);
    setFlag(page, 'inert', covered);
    setFlag(page, 'hidden', !state.account);
  });

  // 8. The guided recording.
  screen('guided')(page, {
    bind,
    toast,
    picture: parts.picture,
    main,
    closeSettingsNow: () => {
      screen('settingsClose')({ instant: true });
      return parts.dimmed();
    },
  });

  // 10. The tray's Settings item.
  onEvent('open-settings', () => {
    if (!page.inert) screen('settingsOpen')();
  });

  // 11. The backend sends preview frames while the page is visible.
  if (inApp && !document.hidden) call('set_preview_active', { active: true }).catch(() => {});

  // 12.
  redraw();
}
