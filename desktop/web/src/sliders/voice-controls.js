// The seventeen voice controls of a voice, their kinds and the order the Voice tab shows them in,
// and the values the side panel's rows show. No DOM.

export const VOICE_CONTROLS = [
  ['pitch', 'bipolar'], ['resonance', 'bipolar'], ['warmth', 'bipolar'], ['presence', 'bipolar'],
  ['evenness', 'amount'], ['noise', 'amount'], ['body', 'bipolar'], ['brightness', 'bipolar'], ['air', 'bipolar'],
  ['boxiness', 'amount'], ['harshness', 'amount'], ['level', 'bipolar'], ['peaks', 'amount'],
  ['sibilance', 'amount'], ['rumble', 'amount'], ['hum', 'amount'], ['plosives', 'amount'],
].map(([name, kind]) => ({ name, id: `voice.${name}`, kind }));

// Shown first; the rest sits under the "More mic tools" disclosure.
export const VOICE_FIRST = ['pitch', 'resonance', 'warmth', 'presence', 'evenness', 'noise'];
export const VOICE_MORE = ['body', 'brightness', 'air', 'boxiness', 'harshness', 'sibilance', 'level', 'peaks', 'rumble',
  'hum', 'plosives'];

const BY_ID = new Map(VOICE_CONTROLS.map((control) => [control.id, control]));

export const isVoiceControlId = (id) => BY_ID.has(id);
export const voiceControlOf = (id) => BY_ID.get(id) ?? null;
export const voiceControlLabelId = (name) => `voice-control-${name}`;

// The chosen voice of a snapshot: the one of `voices.list` named by `voices.chosen`, else the first.
export function chosenVoice(snapshot) {
  const list = Array.isArray(snapshot?.voices?.list) ? snapshot.voices.list : [];
  return list.find((voice) => voice?.id === snapshot.voices.chosen) ?? list[0] ?? null;
}

// The values the rows show: the look's values without voice control keys, plus the chosen
// voice's values.
export function shownValues(snapshot) {
  const out = {};
  for (const [key, value] of Object.entries(snapshot?.values ?? {})) {
    if (!isVoiceControlId(key)) out[key] = value;
  }
  const voice = chosenVoice(snapshot);
  for (const [key, value] of Object.entries(voice?.values ?? {})) {
    if (isVoiceControlId(key)) out[key] = value;
  }
  return out;
}

// How many voice control keys the chosen voice holds (the Voice tab's count).
export function voiceValueCount(snapshot) {
  return Object.keys(chosenVoice(snapshot)?.values ?? {}).filter(isVoiceControlId).length;
}
