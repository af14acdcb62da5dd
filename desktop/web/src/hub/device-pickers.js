// The camera and microphone pickers above the stage, and the choppy-mic warning beside them.
import { call } from '../frame.js';
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';
import { closeOverlay, icon, openMenu } from '../overlay.js';
import { chosenDevice, chosenVideo } from './stage-rules.js';

const MENU_GAP_PX = 6;

// A menu anchored at the button's lower left edge, closed by a second click on the button.
export function anchoredMenu(button, items) {
  const box = button.getBoundingClientRect();
  button.setAttribute('aria-expanded', 'true');
  const menu = openMenu({ x: box.left, y: box.bottom + MENU_GAP_PX }, items, () => {
    button.setAttribute('aria-expanded', 'false');
    if (openFor === button) openFor = null;
  }, button);
  openFor = button;
  return menu;
}
let openFor = null;
export const menuOpenFor = (button) => openFor === button;

// `video`: the camera picker names the video file that serves as the camera, checked in its menu.
function buildPicker({ kind, label, defaultLabel, iconName, refresh, select, chosenKey, listKey, video = false }) {
  let state = null;
  const name = h('span', { class: 'picker-name' });
  const button = h('button', {
    type: 'button', class: ['picker', `picker-${kind}`], 'aria-label': t(label), 'aria-haspopup': 'menu',
    'aria-expanded': 'false', onclick: () => toggle(),
  }, icon(iconName), name, icon('down', 'picker-caret'));

  function open() {
    if (!state) return;
    call(refresh, {}).catch(() => {});
    const list = state[listKey] ?? [];
    const file = video ? chosenVideo(state[chosenKey]) : null;
    const chosen = file ? null : chosenDevice(state[chosenKey], list);
    const items = [{ id: 'default', name: t(defaultLabel) }, ...list.map((d) => ({ id: d.id, name: String(d.name ?? d.id) }))]
      .map((entry) => ({
        label: entry.name,
        checked: entry.id === chosen,
        run: () => call(select, { id: entry.id }).catch(() => {}),
      }));
    if (file) items.unshift({ label: t('hub-camera-video', { name: file.name }), checked: true, run: () => {} });
    anchoredMenu(button, items);
  }

  function toggle() {
    if (menuOpenFor(button)) closeOverlay();
    else open();
  }

  function draw(next) {
    state = next;
    const list = next[listKey] ?? [];
    const file = video ? chosenVideo(next[chosenKey]) : null;
    if (file) {
      setText(name, t('hub-camera-video', { name: file.name }));
      button.title = file.path;
      return;
    }
    button.removeAttribute('title');
    const chosen = chosenDevice(next[chosenKey], list);
    const entry = list.find((d) => d.id === chosen);
    setText(name, entry ? String(entry.name ?? entry.id) : t(defaultLabel));
  }

  return { el: button, draw, open, toggle };
}

export function buildDevicePickers() {
  const camera = buildPicker({
    kind: 'camera', label: 'hub-camera', defaultLabel: 'hub-default-camera', iconName: 'camera',
    refresh: 'refresh_cameras', select: 'select_camera', chosenKey: 'camera', listKey: 'cameras', video: true,
  });
  const microphone = buildPicker({
    kind: 'microphone', label: 'hub-microphone', defaultLabel: 'hub-default-microphone', iconName: 'mic',
    refresh: 'refresh_microphones', select: 'select_microphone', chosenKey: 'microphone', listKey: 'microphones',
  });
  const choppy = h('button', {
    type: 'button', class: 'mic-poor', role: 'status', hidden: true,
    onclick: () => microphone.open(),
  }, t('hub-mic-poor'));
  const el = h('div', { class: 'camera-line' }, camera.el, microphone.el, choppy);

  function draw(state) {
    camera.draw(state);
    microphone.draw(state);
    const poor = state.micPoor === true;
    if (choppy.hidden !== !poor) choppy.hidden = !poor;
  }

  return { el, draw, camera, microphone, choppy };
}
