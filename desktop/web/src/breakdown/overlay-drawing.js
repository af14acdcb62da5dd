// Draws a metric's overlay items on the 1600 × 900 canvas laid over the stage. Coordinates are
// fractions of the stage.
import { clamp, smoothPieces } from './breakdown-model.js';

const W = 1600;
const H = 900;
const SIDE = Math.min(W, H);
const px = (p) => [p[0] * W, p[1] * H];
const okPoint = (p) => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]);

function trace(g, item) {
  const pts = (Array.isArray(item.pts) ? item.pts : []).filter(okPoint).map(px);
  if (pts.length < 2) return;
  g.beginPath();
  g.moveTo(...pts[0]);
  if (item.smooth && pts.length > 2) {
    for (const [, c1, c2, p2] of smoothPieces(pts, item.closed === true)) g.bezierCurveTo(...c1, ...c2, ...p2);
  } else {
    for (const p of pts.slice(1)) g.lineTo(...p);
    if (item.closed) g.closePath();
  }
  g.stroke();
}

function measure(g, item) {
  if (!okPoint(item.a) || !okPoint(item.b)) return;
  const [ax, ay] = px(item.a);
  const [bx, by] = px(item.b);
  g.beginPath();
  g.moveTo(ax, ay);
  g.lineTo(bx, by);
  const len = Math.hypot(bx - ax, by - ay) || 1;
  const half = 0.008 * SIDE;
  const nx = (-(by - ay) / len) * half;
  const ny = ((bx - ax) / len) * half;
  for (const [x, y] of [[ax, ay], [bx, by]]) {
    g.moveTo(x - nx, y - ny);
    g.lineTo(x + nx, y + ny);
  }
  g.stroke();
  if (typeof item.label === 'string' && item.label) {
    const mx = clamp((item.a[0] + item.b[0]) / 2, 0.06, 0.94) * W;
    const my = clamp((item.a[1] + item.b[1]) / 2, 0.06, 0.94) * H;
    g.textAlign = 'center';
    g.fillText(item.label, mx, my - 8);
  }
}

function tag(g, item) {
  if (!okPoint(item.point) || !okPoint(item.pos)) return;
  const [x, y] = px(item.point);
  const lx = clamp(item.pos[0], 0.04, 0.96) * W;
  const ly = clamp(item.pos[1], 0.05, 0.95) * H;
  g.beginPath();
  g.moveTo(x, y);
  g.lineTo(lx, ly);
  g.stroke();
  g.beginPath();
  g.arc(x, y, 0.0045 * SIDE, 0, 2 * Math.PI);
  g.fill();
  if (typeof item.text === 'string') {
    g.textAlign = item.pos[0] < item.point[0] ? 'right' : 'left';
    g.fillText(item.text, lx, ly);
  }
}

export function drawOverlay(canvas, items) {
  const g = canvas.getContext('2d');
  if (!g) return;
  g.clearRect(0, 0, W, H);
  g.lineWidth = 3;
  g.strokeStyle = 'rgba(255, 255, 255, 0.9)';
  g.fillStyle = 'rgba(255, 255, 255, 0.95)';
  g.font = '600 26px system-ui, sans-serif';
  for (const item of items) {
    if (item?.kind === 'trace') trace(g, item);
    else if (item?.kind === 'measure') measure(g, item);
    else if (item?.kind === 'tag') tag(g, item);
  }
}
