// The page's one voice-sample player, shared by the voice rounds and the ready-voice lists: one
// audio context made on the first play, decoded sounds cached by key, one sound at a time, and the
// waveform bars of the playing key lit as it plays.
import { litBars } from './voice-rules.js';

function bytesOf(base64) {
  const text = atob(String(base64 ?? ''));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

// onChange(): the playing key changed (started or ended).
export function createVoicePlayer({ onChange = () => {}, root = () => document } = {}) {
  let context = null;
  const cache = new Map(); // key → AudioBuffer
  let playing = null; // { key, source, start, duration }
  let frame = 0;
  let ticket = 0;

  function light() {
    frame = 0;
    if (!playing) return;
    const progress = playing.duration > 0 ? (context.currentTime - playing.start) / playing.duration : 1;
    for (const wave of root().querySelectorAll('.voice-wave')) {
      if (wave.dataset.key !== playing.key) continue;
      const bars = wave.children;
      const lit = litBars(progress, bars.length);
      for (let i = 0; i < bars.length; i++) bars[i].classList.toggle('lit', i < lit);
    }
    frame = requestAnimationFrame(light);
  }

  function unlight(key) {
    for (const wave of root().querySelectorAll('.voice-wave')) {
      if (wave.dataset.key === key) for (const bar of wave.children) bar.classList.remove('lit');
    }
  }

  function stop() {
    ticket++;
    if (!playing) return;
    const { key, source } = playing;
    playing = null;
    source.onended = null;
    try {
      source.stop();
    } catch {
      // It had ended already.
    }
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    unlight(key);
    onChange();
  }

  // Plays `key` (fetch() gives its Base64 text when it is not cached), or stops it when it plays.
  // Rejects with the failure's reason; nothing plays then.
  async function play(key, fetch) {
    if (playing?.key === key) {
      stop();
      return;
    }
    stop();
    const mine = ticket;
    context ??= new AudioContext();
    context.resume?.().catch(() => {});
    let sound = cache.get(key);
    if (!sound) {
      const text = await fetch();
      sound = await context.decodeAudioData(bytesOf(text));
      cache.set(key, sound);
    }
    if (mine !== ticket) return;
    const source = context.createBufferSource();
    source.buffer = sound;
    source.connect(context.destination);
    source.onended = () => {
      if (playing?.source !== source) return;
      playing = null;
      unlight(key);
      onChange();
    };
    source.start();
    playing = { key, source, start: context.currentTime, duration: sound.duration };
    frame = requestAnimationFrame(light);
    onChange();
  }

  return {
    play,
    stop,
    playingKey: () => playing?.key ?? null,
    cached: (key) => cache.has(key),
    // The audio context's time, for tests and the ring: null before the first play.
    time: () => context?.currentTime ?? null,
  };
}
