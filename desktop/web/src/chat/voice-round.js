// A voice round in the conversation: the offer card (with the ready-voice list), the three samples
// to hear and use, the voice made from one of them (with why it can't arrive, when this install
// can't fetch it), or the failure with "Try again". Voice names,
// words and failure texts are text nodes.
import { h } from '../dom.js';
import { durationWords } from '../duration-words.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { SAMPLES_S, VOICE_S, hasSamples, roundName, sampleKey, sampleThere, voiceName, voiceOf } from './voice-rules.js';

function failure(text, busy, again) {
  return h('div', { class: 'voice-failed' }, h('p', { class: 'voice-failed-text' }, String(text)),
    h('button', { type: 'button', class: 'text-link voice-again', disabled: busy, onclick: again }, t('chat-try-again')));
}

function wave(bars, key) {
  return h('span', { class: 'voice-wave', 'data-key': key, 'aria-hidden': 'true' },
    ...bars.map((v) => h('i', { style: { height: `${Math.max(2, Math.min(100, Number(v) || 0))}%` } })));
}

// o: { look, voices, busy (the chat is busy with this round), playing (key or null), readyList(round),
// make(round), use(round, i), remake(round), choose(id), hear(key, round, i), sampleFailed(key) → text or null }.
// Returns null while the samples are being made (the strip shows them).
export function buildVoiceRound(round, o) {
  if (round.wanted) return null;
  const attrs = { class: 'voice-round', 'data-voice-round': round.round };
  const voice = voiceOf(o.voices, round.voice);
  const parts = [];
  if (!hasSamples(round) && !round.voice) {
    if (round.failed) parts.push(failure(round.failed, o.busy, () => o.make(round.round)));
    else {
      parts.push(h('div', { class: 'voice-offer' },
        h('p', { class: 'voice-offer-name' }, roundName(round, t)),
        round.about ? h('p', { class: 'voice-offer-about' }, String(round.about)) : null,
        h('button', { type: 'button', class: 'btn primary voice-generate', disabled: o.busy, onclick: () => o.make(round.round) },
          t('voice-generate')),
        h('p', { class: 'voice-takes' }, t('voice-generate-takes', { about: durationWords(SAMPLES_S, t) }))));
      if (!round.refines) parts.push(o.readyList(round));
    }
  }
  if (hasSamples(round)) {
    const made = Boolean(round.voice);
    const rows = round.samples.slice(0, 3).map((sample, i) => {
      const name = t('voice-sample', { n: i + 1 });
      const key = sampleKey(o.look, round.round, i);
      const there = sampleThere(sample);
      const isPlaying = o.playing === key;
      const hear = () => there && o.hear(key, round.round, i);
      const picked = round.picked === i && (made || o.busy);
      return h('li', { class: ['voice-sample', isPlaying && 'playing', picked && 'picked', !there && 'none'], 'data-i': i,
        onclick: (event) => {
          if (!event.target.closest('button')) hear();
        } },
      h('button', { type: 'button', class: 'voice-play', disabled: !there,
        'aria-label': t(isPlaying ? 'voice-stop' : 'voice-hear', { name }), title: t(isPlaying ? 'voice-stop' : 'voice-hear', { name }),
        onclick: hear }, icon(isPlaying ? 'pause' : 'play')),
      h('span', { class: 'voice-sample-name' }, name,
        o.sampleFailed(key) ? h('span', { class: 'voice-sample-why' }, o.sampleFailed(key)) : null),
      there ? wave(sample, key) : h('span', { class: 'voice-wave none', 'aria-hidden': 'true' }),
      made ? null : h('button', { type: 'button', class: 'btn voice-use', disabled: o.busy || !there,
        'aria-label': t('voice-use-named', { name }), onclick: () => o.use(round.round, i) }, t('voice-use')));
    });
    parts.push(h('ul', { class: 'voice-samples', 'aria-label': t('voice-round-label') }, ...rows));
    if (!made) parts.push(h('p', { class: 'voice-takes' }, t('voice-use-takes', { about: durationWords(VOICE_S, t) })));
  }
  if (round.voice) {
    if (voice?.failed) parts.push(failure(voice.failed, o.busy, () => o.remake(round.round)));
    else if (voice?.status === 'making' && voice.held) parts.push(h('p', { class: 'voice-held' }, String(voice.held)));
    else if (voice?.status === 'ready' && o.voices?.chosen !== voice.id) {
      parts.push(h('button', { type: 'button', class: 'btn primary voice-choose', onclick: () => o.choose(voice.id) },
        t('voice-use-named', { name: voiceName(voice, t) })));
    }
  }
  return h('div', attrs, ...parts);
}
