// Which parts of a look's conversation are new since its last drawing, for their entry animations,
// and which round tiles went just now. No DOM: the pane asks while it builds its elements.
//
// A key is new once: the drawing that first shows it. The first drawing of a look's view shows what
// was already there, so it marks nothing, and neither does a key seen before (a message that comes
// back after a retry, a round redrawn when the state changes).

export const messageKey = (at, message) => `m:${at}:${message?.who === 'her' ? 'her' : 'us'}:${String(message?.text ?? '')}`;
export const roundKey = (round) => `r:${round}`;
export const voiceRoundKey = (round) => `v:${round}`;
// A tile is new again when its picture changes (a missing one coming back).
export const tileKey = (round, i, set) => `t:${round}:${i}:${String(set?.tile ?? '')}`;
// A tile's place, whatever its picture: what goes.
export const placeKey = (round, i) => `p:${round}:${i}`;

export function createEntryMarks() {
  const seen = new Set();
  let gone = new Set();
  let nextGone = new Set();
  let seeded = false;
  let drawing = false;

  return {
    // A drawing starts.
    begin() {
      drawing = true;
      nextGone = new Set();
    },
    // Whether the element of `key` enters now. Every key asked is seen from now on.
    fresh(key) {
      const isNew = seeded && !seen.has(key);
      seen.add(key);
      return isNew;
    },
    // Seen without being marked (the pending bubble, which has its own send animation).
    see(key) {
      seen.add(key);
    },
    // Whether the tile at `place` (a placeKey), gone in this drawing, went just now: shown before
    // and not gone then.
    going(place, isGone) {
      const before = seen.has(place);
      seen.add(place);
      if (!isGone) return false;
      nextGone.add(place);
      return seeded && before && !gone.has(place);
    },
    // The drawing is done; after the first that showed a view, new keys count as new.
    end(hasView) {
      if (!drawing) return;
      drawing = false;
      gone = nextGone;
      if (hasView) seeded = true;
    },
  };
}
