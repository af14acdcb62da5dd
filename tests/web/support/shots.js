// What the kept-snapshot pages share: settling the page between steps, and the buttons (or other
// labels) whose text no longer fits, checked before each snapshot.
export const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

// Real time for the layout and images to settle before the window is saved.
export const settled = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 300));

export function overflowing(root, selector = 'button') {
  const out = [];
  for (const el of root.querySelectorAll(selector)) {
    if (el.getClientRects().length === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className}: "${el.textContent}" ${el.scrollWidth} > ${el.clientWidth}`);
  }
  return out;
}
