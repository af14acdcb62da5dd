// Whether a guided recording is up now: other screens keep their shortcuts and pop-ups away then.
let up = false;

export const guidedRunning = () => up;
export function setGuidedRunning(value) {
  up = value === true;
}

// What a guided recording dims carries this class and is inert, so that neither a click nor a key
// reaches it; drawing functions that set `inert` themselves keep it while the class is there.
export const DIMMED = 'guided-dimmed';
export function setDimmed(elements, on) {
  for (const el of elements) {
    el.classList.toggle(DIMMED, on);
    el.inert = on;
  }
}
