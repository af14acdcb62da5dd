// Whether a guided recording is up now: other screens keep their shortcuts and pop-ups away then.
let up = false;

export const guidedRunning = () => up;
export function setGuidedRunning(value) {
  up = value === true;
}
