// Which parts of a look's conversation are new, which round tiles went just now and which round's
// pictures just came in, for their entry animations. No DOM: the pane asks while it builds its
// elements.
//
// A key is new from the drawing that first shows it until its entry is over (ENTRY_MS). The pane
// rebuilds its elements on every change, so each answer is the time since the entry began: a
// rebuilt element carries it as a negative animation delay and goes on where the old one was. The
// first drawing of a look's view shows what was already there, so it marks nothing, and neither
// does a key seen before (a message that comes back after a retry).

export const ENTRY_MS = 600;

export const messageKey = (at, message) => `m:${at}:${message?.who === 'her' ? 'her' : 'us'}:${String(message?.text ?? '')}`;
export const roundKey = (round) => `r:${round}`;
export const voiceRoundKey = (round) => `v:${round}`;
// A tile is new again when its picture changes (a missing one coming back).
export const tileKey = (round, i, set) => `t:${round}:${i}:${String(set?.tile ?? '')}`;
// A tile's place, whatever its picture: what goes.
export const placeKey = (round, i) => `p:${round}:${i}`;

const OLD = -Infinity;

export function createEntryMarks(now = () => Date.now()) {
  const shownAt = new Map(); // key → when it was first shown (OLD: before the look opened)
  const goneAt = new Map(); // place → when it turned gone
  let seeded = false;
  let arrived = null; // { round, at }: the round whose pictures came in
  const since = (at) => {
    const ms = now() - at;
    return ms >= 0 && ms < ENTRY_MS ? ms : null;
  };

  return {
    // Milliseconds since the element of `key` began to enter, or null when it isn't entering.
    // Every key asked is seen from now on.
    fresh(key) {
      if (!shownAt.has(key)) shownAt.set(key, seeded ? now() : OLD);
      return since(shownAt.get(key));
    },
    // Seen without being marked (the pending bubble, which has its own send animation).
    see(key) {
      if (!shownAt.has(key)) shownAt.set(key, OLD);
    },
    // For a tile at `place` that is gone in this drawing: milliseconds since it went, or null when
    // it was already gone when first shown or went longer ago.
    going(place, isGone) {
      const shown = shownAt.has(place);
      if (!shown) shownAt.set(place, OLD);
      if (!isGone) {
        goneAt.delete(place);
        return null;
      }
      if (!goneAt.has(place)) goneAt.set(place, seeded && shown ? now() : OLD);
      return since(goneAt.get(place));
    },
    // The pictures of `round` came in now; their variations develop.
    arrive(round) {
      arrived = { round, at: now() };
    },
    developing(round) {
      return arrived && arrived.round === round ? since(arrived.at) : null;
    },
    // A drawing is done; `live` says it showed the conversation (a view, or words being sent), so
    // the keys after it count as new.
    drawn(live) {
      if (live) seeded = true;
    },
  };
}
