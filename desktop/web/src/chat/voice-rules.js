// The voice rounds' rules without the DOM: the coach's line before a round, the progress of the
// samples and of a voice being made, the player's keys and the ready list's loading ring. Times come
// in as arguments (seconds since 1970 or milliseconds, as named).

// Samples are due this long after asking; a personal voice takes about this long after Use.
export const SAMPLES_S = 480;
export const VOICE_S = 2700;
// The expected load time of a ready voice's sample: at first, and at most.
export const FIRST_LOAD_S = 30;
const MAX_LOAD_S = 180;
// Only loads slower than this teach the ring a new expected time.
const SLOW_LOAD_S = 3;

// A sample is there when its bars are (an empty entry is a sample that is not available).
export const sampleThere = (sample) => Array.isArray(sample) && sample.length > 0;
export const hasSamples = (round) => Array.isArray(round?.samples) && round.samples.some(sampleThere);

// The voice of the state's list with this id, or null.
export function voiceOf(voices, id) {
  if (id === null || id === undefined) return null;
  return (Array.isArray(voices?.list) ? voices.list : []).find((v) => v?.id === id) ?? null;
}

// A voice's shown name: "own" is the user's own voice; any other by its name.
export function voiceName(voice, t) {
  if (voice?.id === 'own') return t('voice-own');
  return typeof voice?.name === 'string' && voice.name ? voice.name : t('voice-made');
}

// The name a round asked for.
export const roundName = (round, t) => (typeof round?.name === 'string' && round.name ? round.name : t('voice-made'));

// The message id and arguments of the coach's line before a round.
export function replyMessage(round, voices, t) {
  const voice = voiceOf(voices, round?.voice);
  if (round?.voice && !voice?.failed) {
    const name = voice ? voiceName(voice, t) : roundName(round, t);
    if (voice?.status === 'making') return ['voice-reply-getting', { name }];
    if (voices?.chosen === round.voice) return ['voice-reply-on', { name }];
    return ['voice-reply-ready', { name }];
  }
  if (round?.wanted) return ['voice-reply-making', {}];
  if (hasSamples(round)) return ['voice-reply-samples', {}];
  return ['voice-reply-offer', {}];
}

const clamp01 = (x) => Math.max(0, Math.min(1, x));

// The samples' strip row at `nowS`: { p, remaining } (remaining null without a due time).
export function samplesProgress(until, nowS) {
  if (typeof until !== 'number' || !Number.isFinite(until)) return { p: 0.03, remaining: null };
  const remaining = Math.max(0, until - nowS);
  return { p: Math.min(0.97, 1 - remaining / SAMPLES_S), remaining };
}

// A voice being made at `nowS`, from its `started` and `etaS`: { p, remaining }.
export function makingProgress(voice, nowS) {
  const eta = Number(voice?.etaS) || 0;
  const remaining = Math.max(0, (Number(voice?.started) || 0) + eta - nowS);
  return { p: eta > 0 ? clamp01(1 - remaining / eta) : 0, remaining };
}

// The player's cache keys: a round's sample, or a ready voice's.
export const sampleKey = (look, round, i) => `${look}/${round}/${i}`;
export const readyKey = (id) => `ready/${id}`;

// The loading ring's filled part after `t` seconds when a load is expected to take `expected`
// seconds (90 % at the expected time).
export const ringFraction = (t, expected) => 1 - Math.exp((-Math.max(0, t) * Math.LN10) / expected);

// The expected load time after a load that took `took` seconds.
export const learnLoadTime = (expected, took) => (took > SLOW_LOAD_S ? Math.min(MAX_LOAD_S, took) : expected);

// The number of a waveform's bars lit at `progress` (0..1) of its sound.
export const litBars = (progress, n) => Math.round(Math.min(1, Math.max(0, progress)) * n);

// The round that is wanted in a view, or null.
export const wantedRound = (view) => (Array.isArray(view?.voiceRounds) ? view.voiceRounds : []).find((r) => r?.wanted) ?? null;
