// Events among the page's own screens, sent and heard on the window; they never reach the app.
export const SETTINGS_EVENT = 'vz:settings'; // detail: a Settings section name
export const CLIPS_CHANGED_EVENT = 'vz:clips-changed'; // no detail
export const ANALYSIS_PROFILE_EVENT = 'vesmor:analysis-profile'; // detail: the new profile

export function dispatchPageEvent(name, detail) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

// Calls fn with the event's detail; returns the function that stops listening.
export function onPageEvent(name, fn) {
  const handler = (event) => fn(event.detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
