// The arithmetic of the looks bar: the name of a new look and where a dragged tab lands. No DOM
// here: boxes are { left, right } in window pixels.

// "Look n" for the first n from the number of looks + 1 that no look already carries.
export function newLookName(looks, t) {
  const names = new Set((looks ?? []).map((look) => look.name));
  let n = (looks?.length ?? 0) + 1;
  while (names.has(t('engine-look-n', { n }))) n++;
  return t('engine-look-n', { n });
}

const centre = (box) => (box.left + box.right) / 2;

// The dragged tab's left edge for a pointer moved by `dx`: it stays at or right of the first
// movable tab's left edge, and its right edge at or left of the last tab's right edge.
export function clampedLeft(boxes, from, first, dx) {
  const box = boxes[from];
  const width = box.right - box.left;
  const min = boxes[first].left;
  const max = boxes[boxes.length - 1].right - width;
  return Math.min(Math.max(box.left + dx, min), max);
}

// Where the dragged tab goes when its left edge is at `left`: moving left, the lowest index from
// `first` on whose centre lies right of its left edge; moving right, the highest index whose
// centre lies left of its right edge.
export function dropIndex(boxes, from, first, left) {
  const box = boxes[from];
  const right = left + (box.right - box.left);
  if (left < box.left) {
    for (let i = first; i < boxes.length; i++) if (centre(boxes[i]) > left) return i;
    return from;
  }
  for (let i = boxes.length - 1; i >= first; i--) if (centre(boxes[i]) < right) return Math.max(i, from);
  return from;
}

// How far each tab moves while the dragged one would land at `to`: the tabs between the old and
// the new index step one slot (the dragged tab's width plus the gap) the other way.
export function shifts(boxes, from, to, gap) {
  const slot = boxes[from].right - boxes[from].left + gap;
  return boxes.map((_, i) => {
    if (i === from) return 0;
    if (to < from && i >= to && i < from) return slot;
    if (to > from && i > from && i <= to) return -slot;
    return 0;
  });
}

// The dragged tab's offset from its own place once it settles at index `to`.
export function settleOffset(boxes, from, to) {
  const box = boxes[from];
  if (to < from) return boxes[to].left - box.left;
  if (to > from) return boxes[to].right - box.right;
  return 0;
}
