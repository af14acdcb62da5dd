// Reordering the look tabs by dragging one along the bar: nothing under 5 px (a click), then the
// tab follows the pointer inside the movable slots while the tabs it passes step aside; on release
// it settles into its slot and, after 160 ms, `moved(to)` runs when the index changed.
import { clampedLeft, dropIndex, settleOffset, shifts } from './look-order.js';

const THRESHOLD_PX = 5;
const SETTLE_MS = 160;

const shift = (el, x) => (x ? el.style.setProperty('transform', `translateX(${x}px)`) : el.style.removeProperty('transform'));

// `tabs()`: the tab buttons in order; `started()` hides the underline; `moved(to)` after a change;
// `unmoved()` after a drag that ended where it began. Returns whether a drag just ended (the click
// that follows is then swallowed).
export function dragTabs(nav, { tabs, started, moved, unmoved }) {
  let drag = null;
  let justDragged = false;

  function begin(event) {
    const tab = event.currentTarget;
    if (event.button !== 0 || tab.dataset.id === 'default') return;
    justDragged = false;
    const all = tabs();
    const boxes = all.map((el) => el.getBoundingClientRect()).map((b) => ({ left: b.left, right: b.right }));
    const first = all.findIndex((el) => el.dataset.id !== 'default');
    drag = {
      tab,
      all,
      boxes,
      gap: boxes.length > 1 ? boxes[1].left - boxes[0].right : 0,
      first,
      from: all.indexOf(tab),
      x: event.clientX,
      pointer: event.pointerId,
      on: false,
      to: all.indexOf(tab),
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  }

  function move(event) {
    if (!drag || event.pointerId !== drag.pointer) return;
    const dx = event.clientX - drag.x;
    if (!drag.on) {
      if (Math.abs(dx) < THRESHOLD_PX) return;
      drag.on = true;
      try {
        drag.tab.setPointerCapture(drag.pointer);
      } catch {
        // a pointer the engine doesn't track (a synthetic one) can't be captured
      }
      nav.classList.add('reordering');
      drag.tab.classList.add('dragging');
      started();
    }
    const { boxes, from, first } = drag;
    const left = clampedLeft(boxes, from, first, dx);
    drag.to = dropIndex(boxes, from, first, left);
    shift(drag.tab, left - boxes[from].left);
    const steps = shifts(boxes, from, drag.to, drag.gap);
    drag.all.forEach((el, i) => {
      if (i !== from) shift(el, steps[i]);
    });
  }

  function end(event) {
    if (!drag || event.pointerId !== drag.pointer) return;
    const ended = drag;
    drag = null;
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
    if (!ended.on) return;
    justDragged = true;
    shift(ended.tab, settleOffset(ended.boxes, ended.from, ended.to));
    setTimeout(() => {
      nav.classList.remove('reordering');
      ended.tab.classList.remove('dragging');
      if (ended.to !== ended.from) {
        moved(ended.tab.dataset.id, ended.to);
      } else {
        for (const el of ended.all) shift(el, 0);
        unmoved();
      }
    }, SETTLE_MS);
  }

  return {
    // Wires one tab.
    attach(tab) {
      tab.addEventListener('pointerdown', begin);
    },
    // True once after a drag ended: the click that follows it is not a choice.
    takeDragEnd() {
      const was = justDragged;
      justDragged = false;
      return was;
    },
    dragging: () => drag?.on === true,
  };
}
