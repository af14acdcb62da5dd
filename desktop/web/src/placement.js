// Where menus, popovers and hover labels go, from the boxes involved and the window's size.
// Boxes are { left, top, right, bottom, width, height }; sizes { width, height }. No DOM here.
const EDGE = 8; // the least distance from the window's edges
const GAP = 6; // between an anchor and what it opens

// A menu at `point`, kept inside the window; with an anchor, above it when it would reach too low.
export function placeMenu(point, menu, view, anchor) {
  const left = Math.min(point.x, view.width - menu.width - EDGE);
  let top = Math.min(point.y, view.height - menu.height - EDGE);
  if (anchor && point.y + menu.height > view.height - EDGE) {
    const above = anchor.top - menu.height - GAP;
    if (above >= EDGE) top = above;
  }
  return { left, top };
}

// A popover against its anchor: below it, or above it (`up`) when it doesn't fit below and there
// is more room above; its right edge on the anchor's, or its left edge on the anchor's (`left`)
// when it would come too close to the window's left edge.
export function placePopover(anchor, popover, view) {
  const below = view.height - EDGE - (anchor.bottom + GAP);
  const above = anchor.top - GAP - EDGE;
  const up = popover.height > below && above > below;
  const top = up
    ? Math.max(EDGE, anchor.top - GAP - popover.height)
    : Math.max(EDGE, Math.min(anchor.bottom + GAP, view.height - EDGE - popover.height));
  const right = Math.max(EDGE, view.width - anchor.right);
  if (view.width - right - popover.width < EDGE) return { up, left: true, top, x: anchor.left };
  return { up, left: false, top, right };
}

// A hover label 6 px below its element: right-aligned with it when the element's centre lies right
// of the window's middle, else centred on it; at least 8 px from the window's edges.
export function placeHoverLabel(element, label, view) {
  const centre = element.left + element.width / 2;
  const wanted = centre > view.width / 2 ? element.right - label.width : centre - label.width / 2;
  const left = Math.max(EDGE, Math.min(wanted, view.width - EDGE - label.width));
  return { left, top: element.bottom + GAP };
}
