// Whether the user asked the system for reduced motion; read at each use, so a change applies at once.
export function reducedMotion() {
  try {
    return matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}
