// The page's one store: the latest state snapshot and the functions that draw from it. No DOM.
export function createStore() {
  let snapshot = null;
  const drawers = [];
  const store = {
    get: () => snapshot,
    // Keeps `next` as the snapshot; the caller redraws.
    set(next) {
      snapshot = next;
    },
    // Appends a drawing function for the life of the page; with a snapshot held it draws at once.
    bind(fn) {
      drawers.push(fn);
      if (snapshot) fn(snapshot);
    },
    // Every drawing function in the order bound; one that throws doesn't stop the others.
    redraw() {
      if (!snapshot) return;
      for (const fn of drawers) {
        try {
          fn(snapshot);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  return store;
}

// A drawing function that runs `draw` only when `key(snapshot)` differs from the last one drawn.
export function whenChanged(key, draw) {
  let last;
  let drawn = false;
  return (snapshot) => {
    const now = key(snapshot);
    if (drawn && now === last) return;
    drawn = true;
    last = now;
    draw(snapshot);
  };
}

// The small window can't be chosen while any of these holds.
export function smallWindowAllowed(snapshot) {
  const settings = snapshot?.settings ?? {};
  if (!snapshot?.signedIn) return false;
  if (snapshot.onboard?.pane === 'capture') return false;
  if (snapshot.account?.locked === true) return false;
  if (!settings.improveAsked) return false;
  if (settings.improve === true && settings.improveVoice === false) return false;
  return true;
}
