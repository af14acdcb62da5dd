// The burst over a deleted element: the element hides at once; unless reduced motion is asked
// for, particles fly from it on a full-window canvas and the page shakes briefly.
import { reducedMotion } from '../motion.js';
import { makeParticles, stepParticles } from './burst-particles.js';

const SHAKE_MS = 450;

function debrisColours(el) {
  const page = getComputedStyle(document.documentElement);
  const own = getComputedStyle(el);
  return [
    page.getPropertyValue('--over').trim() || '#ef3b3b',
    page.getPropertyValue('--line').trim() || own.borderTopColor,
    own.color,
    '#ffb347',
  ];
}

function drawParticle(g, p) {
  const n = Math.min(1, p.age / p.life);
  g.save();
  if (p.kind === 'flash') {
    g.globalCompositeOperation = 'lighter';
    g.globalAlpha = (1 - n) ** 2;
    g.fillStyle = 'rgb(255, 250, 235)';
    g.beginPath();
    g.arc(p.x, p.y, p.size * (0.4 + n), 0, 2 * Math.PI);
    g.fill();
  } else if (p.kind === 'ring') {
    g.globalAlpha = 1 - n;
    g.strokeStyle = 'rgb(255, 200, 120)';
    g.lineWidth = 6 * (1 - n) + 1;
    g.beginPath();
    g.arc(p.x, p.y, p.size * (1 - (1 - n) ** 3), 0, 2 * Math.PI);
    g.stroke();
  } else if (p.kind === 'smoke') {
    g.globalAlpha = 0.35 * (1 - n);
    g.fillStyle = 'rgb(120, 120, 128)';
    g.beginPath();
    g.arc(p.x, p.y, p.size * (0.5 + 1.4 * n), 0, 2 * Math.PI);
    g.fill();
  } else if (p.kind === 'debris') {
    g.globalAlpha = 1 - n * n;
    g.fillStyle = p.colour;
    g.translate(p.x, p.y);
    g.rotate(p.angle);
    g.fillRect(-p.size / 2, -p.size * 0.33, p.size, p.size * 0.66);
  } else {
    g.globalCompositeOperation = 'lighter';
    g.globalAlpha = 1 - n;
    g.fillStyle = `hsl(${40 - 20 * n}, 100%, ${75 - 30 * n}%)`;
    g.beginPath();
    g.arc(p.x, p.y, p.size, 0, 2 * Math.PI);
    g.fill();
  }
  g.restore();
}

export function deletionBurst(el) {
  const rect = el.getBoundingClientRect();
  const colours = debrisColours(el);
  el.style.setProperty('visibility', 'hidden');
  if (reducedMotion()) return;

  const ratio = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.className = 'burst-canvas';
  canvas.setAttribute('aria-hidden', 'true');
  canvas.width = Math.round(innerWidth * ratio);
  canvas.height = Math.round(innerHeight * ratio);
  document.body.append(canvas);
  const g = canvas.getContext('2d');
  const particles = makeParticles(
    { cx: rect.left + rect.width / 2, cy: rect.top + rect.height / 2, left: rect.left, width: rect.width }, colours);

  document.body.classList.remove('burst-shaking');
  void document.body.offsetWidth; // restarts the shake when a burst follows another
  document.body.classList.add('burst-shaking');
  setTimeout(() => document.body.classList.remove('burst-shaking'), SHAKE_MS);

  const frame = () => {
    const alive = stepParticles(particles);
    if (!alive) {
      canvas.remove();
      return;
    }
    if (g) {
      g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.clearRect(0, 0, innerWidth, innerHeight);
      for (const p of particles) if (p.age < p.life) drawParticle(g, p);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
