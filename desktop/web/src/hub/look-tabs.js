// The look tabs of the top bar: one tab per look with the underline under the current one,
// choosing, the context menu (rename, delete with Undo), renaming in place and reordering by drag.
import { errorText } from '../bridge.js';
import { h } from '../dom.js';
import { call, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { hoverLabel, icon, openMenu, toast } from '../overlay.js';
import { dragTabs } from './look-drag.js';
import { tabNames } from './look-names.js';
import { openRename } from './look-rename.js';

// A look's shown name: the default look by its words, any other by its name.
export const shownLookName = (look) => (look.id === 'default' ? t('hub-default-look') : look.name);

// A name cut to `chars` characters with an ellipsis, for texts that have no room for a long one.
const TOAST_NAME_CHARS = 40;
function cutName(name, chars = TOAST_NAME_CHARS) {
  const letters = [...name];
  return letters.length <= chars ? name : `${letters.slice(0, chars - 1).join('')}…`;
}

const tabsKey = (state) => JSON.stringify([state.lookId, (state.looks ?? []).map((l) => [l.id, l.name])]);
const ignore = () => {};

// `onNew()` makes a new look; `placed()` runs after the tabs or the underline moved (the badges
// follow them).
export function buildLookTabs({ onNew, placed }) {
  const nav = h('nav', { class: 'look-tabs', 'aria-label': t('hub-looks') });
  const underline = h('span', { class: 'look-underline', 'aria-hidden': 'true' });
  // Beside the strip, so that it never scrolls out of sight.
  const newButton = hoverLabel(h('button', {
    type: 'button',
    class: 'look-new',
    'aria-label': t('hub-new-look'),
    onclick: () => onNew(),
  }, icon('plus')));
  // The arrows show on the side where tabs are scrolled out, and scroll the strip that way (the
  // keyboard reaches every tab without them).
  const scroller = (cls, name, way) => h('button', {
    type: 'button', class: ['look-scroll', cls], tabindex: '-1', 'aria-hidden': 'true', hidden: true,
    onclick: () => nav.scrollBy({ left: way * Math.max(nav.clientWidth * 0.8, 40), behavior: 'smooth' }),
  }, icon(name));
  const back = scroller('look-scroll-back', 'back', -1);
  const on = scroller('look-scroll-on', 'right', 1);
  const el = h('div', { class: 'looks' }, back, nav, on, newButton, underline);

  // The arrows for what the strip hides now.
  function showArrows() {
    const hiddenBefore = nav.scrollLeft > 1;
    const hiddenAfter = nav.scrollLeft + nav.clientWidth < nav.scrollWidth - 1;
    if (back.hidden !== !hiddenBefore) back.hidden = !hiddenBefore;
    if (on.hidden !== !hiddenAfter) on.hidden = !hiddenAfter;
  }
  let key = null; // the tabs last built
  let builtFor = null; // the current look when they were built
  let renaming = false;

  const tabs = () => [...nav.querySelectorAll('.look-tab')];
  const tabOf = (id) => tabs().find((tab) => tab.dataset.id === id) ?? null;

  // Under the current tab (or the open rename field); hidden without one. Animated only when asked.
  function placeUnderline(animate = false) {
    const target = nav.querySelector('.look-rename') ?? nav.querySelector('.look-tab.on');
    if (!target || nav.classList.contains('reordering')) {
      underline.hidden = true;
      return;
    }
    underline.classList.toggle('jump', !animate);
    underline.hidden = false;
    // The tab's offset in the bar less the bar's scroll, as the boxes on the screen give it.
    const box = target.getBoundingClientRect();
    underline.style.setProperty('width', `${box.width}px`);
    underline.style.setProperty('transform', `translateX(${box.left - el.getBoundingClientRect().left}px)`);
    if (!animate) {
      void underline.offsetWidth; // the jump lands before the transition comes back
      underline.classList.remove('jump');
    }
  }

  const drag = dragTabs(nav, {
    tabs,
    started: () => {
      underline.hidden = true;
    },
    moved: (id, to) => {
      call('move_look', { id, to }).catch(() => rebuild(snapshot(), true));
    },
    unmoved: () => {
      placeUnderline();
      placed();
    },
  });

  function choose(look) {
    if (drag.takeDragEnd()) return;
    if (look.id !== snapshot()?.lookId) call('apply_look', { id: look.id }).catch(ignore);
  }

  function contextMenu(event, tab, look) {
    event.preventDefault();
    const count = snapshot()?.looks?.length ?? 0;
    tab.classList.add('ctx');
    openMenu({ x: event.clientX, y: event.clientY }, [
      { label: t('hub-rename'), run: () => rename(look.id) },
      { label: t('hub-delete'), disabled: count < 2, run: () => deleteLook(look.id) },
    ], () => tab.classList.remove('ctx'));
  }

  function makeTab(look, current, shown) {
    const full = shownLookName(look);
    const tab = h('button', {
      type: 'button',
      class: ['look-tab', current && 'on'],
      'aria-current': current ? 'true' : null,
      'aria-label': shown === full ? null : full,
      'data-id': look.id,
      onclick: () => choose(look),
    }, shown);
    if (look.id !== 'default') {
      tab.addEventListener('contextmenu', (event) => contextMenu(event, tab, look));
      tab.addEventListener('dblclick', () => rename(look.id));
      drag.attach(tab);
    }
    return tab;
  }

  // Builds the tabs when the looks or the current look changed (or when `force`d).
  function rebuild(state, force = false) {
    if (!state || renaming) return;
    const now = tabsKey(state);
    if (!force && now === key) return;
    key = now;
    const moved = builtFor !== null && builtFor !== state.lookId;
    builtFor = state.lookId;
    const looks = state.looks ?? [];
    const shown = tabNames(looks.map(shownLookName));
    nav.replaceChildren(...looks.map((look, i) => makeTab(look, look.id === state.lookId, shown[i])));
    requestAnimationFrame(() => {
      // A name cut for its tab ends in an ellipsis; the tab's tooltip has all of it.
      for (const tab of tabs()) {
        const full = tab.getAttribute('aria-label') ?? tab.textContent;
        if (full !== tab.textContent || tab.scrollWidth > tab.clientWidth) tab.title = full;
        else tab.removeAttribute('title');
      }
      showArrows();
      nav.querySelector('.look-tab.on')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      showArrows();
      placeUnderline(moved);
      placed();
    });
  }

  function rename(id) {
    const look = snapshot()?.looks?.find((l) => l.id === id);
    const tab = tabOf(id);
    if (!look || !tab || id === 'default' || renaming) return;
    renaming = true;
    openRename(tab, {
      name: look.name,
      current: id === snapshot()?.lookId,
      placed: () => {
        placeUnderline();
        placed();
      },
      done: (name) => {
        renaming = false;
        key = null;
        if (name === null) {
          rebuild(snapshot());
          return;
        }
        // The next snapshot shows the new name; without one the tabs come back as they were.
        call('rename_look', { id, name }).catch(() => rebuild(snapshot()));
      },
    });
  }

  async function deleteLook(id) {
    const state = snapshot();
    const at = state.looks.findIndex((l) => l.id === id);
    if (at < 0) return;
    const copy = structuredClone(state.looks[at]);
    const current = state.lookId === id;
    try {
      await call('delete_look', { id });
    } catch (error) {
      toast(errorText(error));
      return;
    }
    // A long name is cut so that Undo stays beside it; the toast's tooltip has the whole name.
    toast(
      t('hub-deleted', { name: cutName(copy.name) }),
      () => call('restore_look', { look: copy, at, current }).catch((error) => toast(errorText(error))),
      () => call('finish_look_deletes', {}).catch(ignore),
      t('hub-deleted', { name: copy.name }),
    );
  }

  nav.addEventListener('scroll', () => {
    showArrows();
    placeUnderline();
    placed();
  });

  return {
    el,
    nav,
    tabOf,
    rebuild,
    rename,
    renaming: () => renaming,
    // Commits an open rename (its field loses the focus).
    finishRename: () => nav.querySelector('.look-rename')?.blur(),
    // Placed again without animation (a window resize).
    place: () => {
      showArrows();
      placeUnderline();
      placed();
    },
  };
}
