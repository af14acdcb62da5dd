// The side panel's find bar: searches the text of every tab and panel, ranks the matches, and
// walks through them with Enter / Shift+Enter, marking and scrolling to each.
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';
import { hoverLabel, icon } from '../overlay.js';
import { normalizeQuery, normalizeText, scoreText } from '../sliders/find-score.js';
import { reducedMotion, toggleClass } from './draw-helpers.js';

const DEBOUNCE_MS = 120;
const OPEN_TAB_BONUS = 5;

// Text inside a hidden or aria-hidden element below `root` isn't searched (the panels themselves
// are hidden while not open, which doesn't count).
function hiddenBelow(node, root) {
  for (let el = node.parentElement; el && el !== root; el = el.parentElement) {
    if (el.hidden || el.getAttribute('aria-hidden') === 'true') return true;
  }
  return root.getAttribute('aria-hidden') === 'true';
}

function textNodes(root) {
  const out = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.data.trim() && !hiddenBelow(node, root)) out.push(node);
  }
  return out;
}

const visible = (el) => el.isConnected && el.getClientRects().length > 0;

// Removes the highlight, joining the text back together.
function unmark(mark) {
  if (!mark?.isConnected) return;
  const parent = mark.parentNode;
  mark.replaceWith(document.createTextNode(mark.textContent));
  parent.normalize();
}

// Wraps [start, start + length) of the text of `parent`'s child text nodes in a mark.
function markRange(parent, start, length) {
  let offset = 0;
  for (const node of [...parent.childNodes]) {
    if (node.nodeType !== Node.TEXT_NODE) {
      offset += node.textContent.length;
      continue;
    }
    const end = offset + node.data.length;
    if (start >= offset && start < end) {
      const from = start - offset;
      const middle = node.splitText(from);
      middle.splitText(Math.min(length, middle.data.length));
      const mark = h('mark', { class: 'find-mark' });
      middle.replaceWith(mark);
      mark.append(middle);
      return mark;
    }
    offset = end;
  }
  return null;
}

// tabs(): [{ key, button, panel }]; openTab(): the key shown; showTab(key).
export function buildFindBar({ tabs, openTab, showTab }) {
  const button = hoverLabel(h('button', {
    type: 'button', class: 'find-button', 'aria-label': t('adjust-search'), 'aria-expanded': 'false',
  }, icon('search')));
  const field = h('input', { type: 'search', class: 'find-field', 'aria-label': t('adjust-search'),
    placeholder: t('adjust-search'), autocomplete: 'off', spellcheck: false });
  const count = h('span', { class: 'find-count', 'aria-live': 'polite' });
  const bar = h('div', { class: 'find-bar', role: 'search', hidden: true }, icon('search'), field, count);

  let timer = null;
  let matches = []; // { parent, start, length, tab }
  let index = -1;
  let active = false;
  let mark = null;

  const clearMark = () => {
    unmark(mark);
    mark = null;
  };

  function reset() {
    clearTimeout(timer);
    timer = null;
    clearMark();
    matches = [];
    index = -1;
    active = false;
    setText(count, '');
    toggleClass(bar, 'none', false);
  }

  function search() {
    clearTimeout(timer);
    timer = null;
    clearMark();
    const query = normalizeQuery(field.value);
    if (!query) {
      reset();
      return;
    }
    const found = [];
    let order = 0;
    const open = openTab();
    for (const { key, button: tabButton, panel } of tabs()) {
      for (const root of [tabButton, panel]) {
        for (const node of textNodes(root)) {
          // The offset of this node among its parent's text, for marking after a redraw.
          let before = 0;
          for (let sibling = node.previousSibling; sibling; sibling = sibling.previousSibling) {
            before += sibling.textContent.length;
          }
          const { text, map } = normalizeText(node.data);
          const hit = scoreText(text, query);
          if (!hit) continue;
          const start = map[hit.start];
          const length = map[hit.start + hit.length] - start;
          found.push({ parent: node.parentNode, start: before + start, length, tab: key,
            score: hit.score + (key === open ? OPEN_TAB_BONUS : 0), order: order++ });
        }
      }
    }
    found.sort((a, b) => b.score - a.score || a.order - b.order);
    matches = found;
    active = true;
    index = -1;
    toggleClass(bar, 'none', matches.length === 0);
    if (matches.length === 0) {
      setText(count, t('adjust-nothing-found'));
      return;
    }
    go(1);
  }

  // To the next (+1) or previous (−1) visible match, wrapping.
  function go(step) {
    clearMark();
    for (let tries = 0; tries < matches.length; tries++) {
      index = (index + step + matches.length) % matches.length;
      const match = matches[index];
      if (openTab() !== match.tab) showTab(match.tab);
      if (!match.parent.isConnected || !visible(match.parent)) continue;
      mark = markRange(match.parent, match.start, match.length);
      if (!mark) continue;
      mark.scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
      setText(count, matches.length > 1 ? `${index + 1}/${matches.length}` : '');
      return;
    }
    setText(count, '');
  }

  function open() {
    bar.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    field.focus();
    field.select();
    if (field.value.trim()) search();
  }

  function close({ focusButton = false } = {}) {
    if (bar.hidden) return;
    reset();
    bar.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    if (focusButton) button.focus();
  }

  button.addEventListener('click', () => (bar.hidden ? open() : close()));
  field.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(search, DEBOUNCE_MS);
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (!active || timer !== null) search();
      else if (matches.length > 0) go(event.shiftKey ? -1 : 1);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close({ focusButton: true });
    }
  });
  bar.addEventListener('focusout', (event) => {
    const next = event.relatedTarget;
    if (next instanceof Node && (bar.contains(next) || button.contains(next))) return;
    if (next === null) return; // the window lost focus, or focus went nowhere in particular
    close();
  });
  window.addEventListener('pointerdown', (event) => {
    if (bar.hidden) return;
    if (event.target instanceof Node && (bar.contains(event.target) || button.contains(event.target))) return;
    close();
  }, true);

  return { button, bar, open, close, isOpen: () => !bar.hidden };
}
