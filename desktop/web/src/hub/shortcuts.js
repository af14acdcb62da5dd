// The keyboard shortcuts of the main window and of the small window, and typing into the chat
// from anywhere outside a text field.
import { isTextField } from '../dom.js';
import { call, snapshot } from '../frame.js';
import { overlayOpen } from '../overlay.js';
import { onPage } from '../page-listeners.js';
import { guidedRunning } from '../onboard/running.js';
import { screen } from '../screens/registry.js';

const ignore = () => {};
const inCompact = () => document.documentElement.classList.contains('compact');

// Cmd+1 … Cmd+9: the look at that position, when there is one.
function lookAt(key) {
  if (!/^[1-9]$/.test(key)) return null;
  return snapshot().looks?.[Number(key) - 1] ?? null;
}

// The action of a Command or Control key press, or null when the combination does nothing.
function commandAction(event, top) {
  const key = event.key.toLowerCase();
  const look = lookAt(key);
  if (look) return () => call('apply_look', { id: look.id }).catch(ignore);
  const typing = isTextField(document.activeElement);
  if (inCompact()) {
    if (key === 'o') return () => top.leaveCompact();
    if (key === ',') return () => top.leaveCompact().then(() => screen('settingsOpen')());
    if (key === 'q') return () => call('quit_app', {}).catch(ignore);
    return null;
  }
  if (key === 'e' && event.shiftKey) {
    return () => call('set_enabled', { enabled: !snapshot().enabled }).catch(ignore);
  }
  if (key === 'z' && !typing) return () => call(event.shiftKey ? 'redo' : 'undo', {}).catch(ignore);
  if (key === 'n' && !event.shiftKey) return () => top.newLook();
  if (key === ',') return () => screen('settingsOpen')();
  return null;
}

// A single printable character other than a space.
const printable = (key) => [...key].length === 1 && key !== ' ' && !/\p{C}/u.test(key);

// Whether a key typed outside a field goes to the chat.
function typesIntoChat(event, preview, chat) {
  if (event.altKey || !printable(event.key) || isTextField(document.activeElement)) return false;
  if (inCompact() || overlayOpen() || chat?.blocking?.()) return false;
  return !preview?.classList.contains('setting') && !preview?.classList.contains('welcoming');
}

// `top`: { el, newLook, leaveCompact }; `stage`: the preview section's parts; `side`: showTab and
// the chat pane it holds.
export function installShortcuts({ top, stage, side }) {
  onPage('keydown', (event) => {
    if (event.defaultPrevented || !snapshot() || !top.el.isConnected) return;
    if (top.el.closest('[inert]') || guidedRunning()) return;
    if (event.metaKey || event.ctrlKey) {
      const action = commandAction(event, top);
      if (!action) return;
      event.preventDefault();
      action();
      return;
    }
    if (!typesIntoChat(event, stage?.el, side?.chat)) return;
    event.preventDefault();
    side?.showTab?.('describe');
    side?.chat?.type(event.key);
  });
}
