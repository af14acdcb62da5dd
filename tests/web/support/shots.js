// What the kept-snapshot pages share: their first test, settling the page between steps, and the
// buttons (or other labels) whose text no longer fits, checked before each snapshot.
import { lang } from '../../../desktop/web/src/i18n.js';

// A page's first test: once it has started, it speaks the language it was opened in.
export function testPageLanguage(expected, started) {
  test(`the page's language is ${expected}`, async () => {
    await started;
    assert.equal(lang, expected);
  });
}

export const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

// Real time for the layout, images and transitions (on the engine's own clock, which the fake
// timers don't drive) to settle before the window is saved.
export const settled = (ms = 300) => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, ms));

// A control's label is one line: the lines the longest-wrapping text of a button, tab or switch
// takes (the distinct line tops of each text node's boxes), leaving out text that is made to take
// two lines (a line clamp). A wrapped label spills out of its pill while its scrollWidth still fits.
const CONTROLS = 'button, [role=button], [role=tab], [role=switch]';
function labelLines(el) {
  if (!el.matches(CONTROLS)) return 1;
  const range = document.createRange();
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let most = 1;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim() || getComputedStyle(node.parentElement).webkitLineClamp !== 'none') continue;
    range.selectNodeContents(node);
    const tops = [];
    for (const box of range.getClientRects()) {
      if (box.width > 0 && !tops.some((top) => Math.abs(top - box.top) < 2)) tops.push(box.top);
    }
    most = Math.max(most, tops.length);
  }
  return most;
}

// The shown elements matching `selector` in `root` (`root` itself included) whose content is wider
// than their box (allowing a pixel for rounding), or, for controls, whose label wraps.
export function overflowing(root, selector = 'button') {
  const out = [];
  for (const el of [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)]) {
    if (el instanceof SVGElement || el.getClientRects().length === 0) continue;
    const name = `${el.tagName.toLowerCase()}.${el.className}: "${el.textContent.trim()}"`;
    const lines = labelLines(el);
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${name} ${el.scrollWidth} > ${el.clientWidth}`);
    else if (lines > 1) out.push(`${name} wraps onto ${lines} lines`);
  }
  return out;
}

// The shown .btn elements of `root` that lack the page's button look (the plain engine button has
// square corners and no padding of ours).
export function unstyledButtons(root) {
  const out = [];
  for (const el of root.querySelectorAll('.btn')) {
    if (el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.borderTopLeftRadius !== '10px' || style.paddingLeft !== '16px') {
      out.push(`${el.className}: "${el.textContent.trim()}" radius ${style.borderTopLeftRadius}, padding ${style.paddingLeft}`);
    }
  }
  return out;
}
