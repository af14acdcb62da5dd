// Stand-ins for what the flows screens still owe, each behind a named hook that the real module
// replaces.

// Whether the guided recording runs now.
export const guidedRunning = () => false;
