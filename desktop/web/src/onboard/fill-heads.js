// The fill run's little heads, one per cell, each turned toward its cell and marked full with a
// tick once the place has enough clips of it.
import { h } from '../dom.js';
import { CELLS } from '../shots.js';
import { cellFraction } from './fill-run.js';

const SVG = 'http://www.w3.org/2000/svg';
// Where the face looks, in units of the head's radius / 4.
const TURN = { front: [0, 0], hands: [0, 0], left: [-1, 0], right: [1, 0], up: [0, -0.9], down: [0, 0.9] };

const svg = (tag, attrs) => {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  return el;
};

function headIcon(cell) {
  const [dx, dy] = TURN[cell];
  const x = 12 + dx * 4;
  const y = 12 + dy * 4;
  const icon = svg('svg', { viewBox: '0 0 24 24', width: 24, height: 24, 'aria-hidden': 'true' });
  icon.append(
    svg('circle', { cx: 12, cy: 12, r: 9, class: 'head' }),
    svg('circle', { cx: x - 3, cy: y - 1.5, r: 1.1, class: 'eye' }),
    svg('circle', { cx: x + 3, cy: y - 1.5, r: 1.1, class: 'eye' }),
    svg('path', { d: `M${x - 2.5} ${y + 3} q2.5 1.6 5 0`, class: 'mouth' }),
    svg('path', { d: 'M15 19.5l2.2 2.2 4.3-4.6', class: 'tick' }),
  );
  if (cell === 'hands') icon.append(svg('path', { d: 'M3 21v-5.5a1.6 1.6 0 0 1 3.2 0V19', class: 'hand' }));
  return h('span', { class: 'fill-head', 'data-cell': cell }, icon);
}

export function buildFillHeads() {
  const icons = new Map(CELLS.map((cell) => [cell, headIcon(cell)]));
  const el = h('div', { class: 'onboard-heads', hidden: true }, ...icons.values());
  let counts = null;
  const running = {};
  const draw = () => {
    for (const [cell, icon] of icons) {
      const full = counts ? cellFraction(counts, cell, running[cell] ?? 0) >= 1 : false;
      icon.classList.toggle('full', full);
    }
  };
  return {
    el,
    // The counts of fill_count (null hides the heads); what the running shot counted is cleared.
    set(next) {
      counts = next && typeof next === 'object' ? next : null;
      for (const cell of CELLS) delete running[cell];
      el.hidden = counts === null;
      draw();
    },
    // Clips the running shot counted so far in a cell.
    running(cell, n) {
      running[cell] = n;
      draw();
    },
  };
}
