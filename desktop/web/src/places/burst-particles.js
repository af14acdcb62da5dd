// The particles of the deletion burst: their starts and their motion, one call per animation
// frame. No DOM here: the caller gives the element's box, its colours and a random source.
const range = (random, lo, hi) => lo + random() * (hi - lo);
const int = (random, lo, hi) => Math.floor(range(random, lo, hi + 1));

// box: { cx, cy, left, width }; colours: the debris colours in turn.
export function makeParticles(box, colours, random = Math.random) {
  const out = [];
  const at = (kind, x, y, extra) => out.push({ kind, x, y, vx: 0, vy: 0, age: 0, ...extra });
  at('flash', box.cx, box.cy, { size: 140, life: 14 });
  at('ring', box.cx, box.cy, { size: 220, life: 30 });
  for (let i = 0; i < 24; i++) {
    const angle = range(random, 0, 2 * Math.PI);
    const speed = range(random, 0.5, 2.5);
    at('smoke', box.cx + range(random, -30, 30), box.cy + range(random, -8, 8), {
      vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
      size: range(random, 14, 26), life: int(random, 60, 90),
    });
  }
  for (let i = 0; i < 36; i++) {
    const angle = range(random, 1.05 * Math.PI, 1.95 * Math.PI);
    const speed = range(random, 5, 13);
    at('debris', box.left + random() * box.width, box.cy, {
      vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
      size: range(random, 4, 9), spin: range(random, -0.3, 0.3), angle: range(random, 0, 7),
      colour: colours[i % colours.length], life: int(random, 50, 80),
    });
  }
  for (let i = 0; i < 40; i++) {
    const angle = range(random, 0, 2 * Math.PI);
    const speed = range(random, 4, 11);
    at('spark', box.cx, box.cy, {
      vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
      size: range(random, 1, 2.2), life: int(random, 20, 40),
    });
  }
  return out;
}

// One frame: moves every particle still alive; false once all have lived out their lives.
export function stepParticles(particles) {
  let alive = false;
  for (const p of particles) {
    if (p.age >= p.life) continue;
    p.age += 1;
    if (p.kind === 'smoke') {
      p.vx *= 0.96;
      p.vy = p.vy * 0.96 - 0.03;
    } else if (p.kind === 'debris') {
      p.vy += 0.35;
      p.vx *= 0.99;
      p.angle += p.spin;
    } else if (p.kind === 'spark') {
      p.vy += 0.25;
      p.vx *= 0.97;
    }
    p.x += p.vx;
    p.y += p.vy;
    if (p.age < p.life) alive = true;
  }
  return alive;
}
