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

// The shown elements matching `selector` in `root` (`root` itself included) whose content is wider
// than their box, allowing a pixel for rounding.
export function overflowing(root, selector = 'button') {
  const out = [];
  for (const el of [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)]) {
    if (el instanceof SVGElement || el.getClientRects().length === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1) {
      out.push(`${el.tagName.toLowerCase()}.${el.className}: "${el.textContent.trim()}" ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  return out;
}
