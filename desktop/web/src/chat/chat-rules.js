// The chat pane's rules without the DOM: where rounds sit between the messages, when the chat is
// free, the field's placeholder, client ids and traits.

// The messages with the rounds and voice rounds placed by their `after`: those with `after` 0
// first, then each message followed by those whose `after` is its position plus one.
// Returns [{ kind: 'message', at, message } | { kind: 'round', round } | { kind: 'voice', round }].
export function placeItems(view) {
  const messages = Array.isArray(view?.messages) ? view.messages : [];
  const rounds = Array.isArray(view?.rounds) ? view.rounds : [];
  const voices = Array.isArray(view?.voiceRounds) ? view.voiceRounds : [];
  const after = (n) => [
    ...rounds.filter((r) => (Number(r.after) || 0) === n).map((round) => ({ kind: 'round', round })),
    ...voices.filter((r) => (Number(r.after) || 0) === n).map((round) => ({ kind: 'voice', round })),
  ];
  const items = after(0);
  messages.forEach((message, at) => {
    items.push({ kind: 'message', at, message });
    items.push(...after(at + 1));
  });
  // Rounds placed after the last message (or further) still show, at the end.
  const last = messages.length;
  items.push(...rounds.filter((r) => (Number(r.after) || 0) > last).map((round) => ({ kind: 'round', round })));
  items.push(...voices.filter((r) => (Number(r.after) || 0) > last).map((round) => ({ kind: 'voice', round })));
  return items;
}

export const hasEdits = (view) => Array.isArray(view?.transforms) && view.transforms.length > 0;

// The current round waits for a keep: shown, not kept, not making.
export function waitingForKeep(view) {
  if (!view || view.on === null || view.on === undefined || view.making) return false;
  return (view.kept === null || view.kept === undefined) && Array.isArray(view.rounds)
    && view.rounds.some((r) => r.round === view.on);
}

// Free: nothing pending, no pictures drawn or sides coming, no stale view with edits that has
// not failed, and no round waiting for a keep.
export function chatFree(record) {
  const view = record.view;
  if (record.pending !== null || record.drawing || record.sidesComing) return false;
  if (view?.stale && hasEdits(view) && !record.failed) return false;
  return !waitingForKeep(view);
}

export function placeholderId(record) {
  const view = record.view;
  if (record.drawing || record.pending !== null) return null;
  if (waitingForKeep(view)) return 'chat-keep-to-go-on';
  if (record.engaged && view?.kept !== null && view?.kept !== undefined && view.kept > 0) return 'chat-say-this-one';
  if (hasEdits(view)) return 'chat-say-change';
  return 'chat-say-look';
}

// The milliseconds since 1970, a hyphen, and random base-36 digits.
export function clientId(now = Date.now(), random = Math.random) {
  return `${now}-${Math.floor(random() * 36 ** 8).toString(36).padStart(1, '0')}`;
}

// At most 12 trimmed, non-empty words, or null when none.
export function traitsArg(traits) {
  const words = (Array.isArray(traits) ? traits : []).map((w) => String(w ?? '').trim()).filter(Boolean).slice(0, 12);
  return words.length ? words : null;
}

// Whether a round has side pictures anywhere (then its tiles show three views).
export const hasSides = (round) => [round?.now, ...(round?.pics ?? [])].some((set) => set?.left || set?.right);

// The words as said: a full stop added when they end without one ("。" in Japanese and
// traditional Chinese).
export function spoken(text, language) {
  if (/[.!?。！？]$/.test(text)) return text;
  return text + (language === 'ja' || language === 'zh-TW' ? '。' : '.');
}

// Whether a state change shows something that engages the pane in `look`: a failed making, a
// recording note, or a newly live model while this look's filter is being made (`making`: its view
// says so, or it had a job before).
export function engagesPane(before, after, look, making) {
  const jobsOf = (state) => (Array.isArray(state?.shape?.jobs) ? state.shape.jobs : []).filter((job) => job?.look === look);
  const failed = (job) => job.step === 'failed';
  const noted = (job) => job.step === 'recording' && typeof job.note === 'string' && job.note !== '';
  const shows = (what, sign) => {
    const had = new Set(jobsOf(before).filter(what).map(sign));
    return jobsOf(after).some((job) => what(job) && !had.has(sign(job)));
  };
  if (shows(failed, (job) => job.id) || shows(noted, (job) => `${job.id}\n${job.note}`)) return true;
  const live = after?.shape?.fresh === true && before?.shape?.fresh !== true;
  return live && (making || jobsOf(before).length > 0 || jobsOf(after).length > 0);
}
