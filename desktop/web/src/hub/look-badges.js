// The floating "Ready for your photos" buttons under the tabs of the looks the chat pane names:
// each centred under its tab, its arrow on the tab's centre, and off the page while its tab is
// scrolled out of the bar or gone.
import { h } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';

const EDGE_PX = 8;
const BELOW_CENTRE_PX = 14;

export function buildLookBadges({ nav, tabOf }) {
  const badges = new Map(); // look id → button

  function place() {
    const bar = nav.getBoundingClientRect();
    for (const [id, badge] of badges) {
      const tab = tabOf(id);
      const box = tab?.getBoundingClientRect();
      if (!box || box.right <= bar.left || box.left >= bar.right || box.width === 0) {
        badge.remove();
        continue;
      }
      if (!badge.isConnected) document.body.append(badge);
      const width = badge.getBoundingClientRect().width;
      const middle = box.left + box.width / 2;
      const left = Math.round(Math.max(EDGE_PX, Math.min(middle - width / 2, window.innerWidth - EDGE_PX - width)));
      badge.style.setProperty('left', `${left}px`);
      badge.style.setProperty('top', `${Math.round(box.top + box.height / 2 + BELOW_CENTRE_PX)}px`);
      badge.style.setProperty('--arrow', `${Math.round(middle - left)}px`);
    }
  }

  // One button per listed look; the others go.
  function setWanted(ids) {
    const wanted = new Set((ids ?? []).map(String));
    for (const [id, badge] of badges) {
      if (wanted.has(id)) continue;
      badge.remove();
      badges.delete(id);
    }
    for (const id of wanted) {
      if (badges.has(id)) continue;
      badges.set(id, h('button', {
        type: 'button',
        class: 'look-wants',
        'data-id': id,
        onclick: () => call('apply_look', { id }).catch(() => {}),
      }, t('hub-wants')));
    }
    place();
  }

  return { setWanted, place };
}
