// The chat pane's voice rounds: the coach's line before each, making and hearing the samples, and
// using a sample or a ready voice as the look's voice.
import { errorText } from '../bridge.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { createReadyList } from './voice-ready-list.js';
import { buildVoiceRound } from './voice-round.js';
import { replyMessage, wantedRound } from './voice-rules.js';

const VOICE_POLL_MS = 10000;

export function addChatVoiceRounds(pane) {
  const { recordOf, redrawNow, player, readyLists, sampleFailures } = pane;
  // ---- voice rounds ----
  // The coach's line before each voice round (the message at its `after` − 1), by position.
  function replyLines(view) {
    const out = new Map();
    const messages = Array.isArray(view?.messages) ? view.messages : [];
    for (const round of Array.isArray(view?.voiceRounds) ? view.voiceRounds : []) {
      const at = (Number(round?.after) || 0) - 1;
      if (messages[at]?.who === 'us') out.set(at, t(...replyMessage(round, pane.voices, t)));
    }
    return out;
  }

  function voiceRound(round, rec) {
    const id = pane.look;
    const listKey = `${id}/${round.round}`;
    const readyList = () => {
      let ready = readyLists.get(listKey);
      if (!ready) {
        ready = createReadyList({ player, about: round.about ?? '', busy: () => recordOf(id).vbusy !== null,
          use: (voice) => useReady(id, round.round, voice) });
        readyLists.set(listKey, ready);
      } else ready.update(round);
      return ready.el;
    };
    return buildVoiceRound(round, {
      look: id, voices: pane.voices, busy: rec.vbusy === round.round || rec.voicing, playing: player.playingKey(), readyList,
      make: (r) => makeSamples(id, r), use: (r, i) => useSample(id, r, i), remake: (r) => createVoice(id, r),
      choose: (voice) => call('choose_voice', { id: voice }).catch((reason) => pane.fail(id, reason)),
      sampleFailed: (key) => sampleFailures.get(key) ?? null,
      hear: (key, r, i) => {
        sampleFailures.delete(key);
        player.play(key, () => call('chat_voice_sample', { look: id, round: r, i })).catch((reason) => {
          sampleFailures.set(key, errorText(reason));
          redrawNow();
        });
      },
    });
  }

  const voiceRoundOf = (rec, round) => rec.view?.voiceRounds?.find((r) => r.round === round) ?? null;

  // One samples request per look at a time; `round` null asks for the wanted ones.
  async function makeSamples(id, round = null) {
    const rec = recordOf(id);
    if (rec.voicing) return;
    rec.voicing = true;
    const mine = ++rec.vgen;
    const shown = round === null ? null : voiceRoundOf(rec, round);
    if (shown) {
      shown.wanted = true;
      shown.failed = null;
    }
    if (id === pane.look) pane.draw();
    // While they are made, the view's due times are copied in every 10 s.
    const poll = setInterval(async () => {
      try {
        const fresh = await call('chat_get', { look: id });
        if (mine !== rec.vgen) return;
        for (const r of fresh?.voiceRounds ?? []) {
          const own = voiceRoundOf(rec, r.round);
          if (own) own.until = r.until;
        }
        if (id === pane.look) redrawNow();
      } catch {
        // The next poll or the answer brings it.
      }
    }, VOICE_POLL_MS);
    let ok = true;
    let view = null;
    let error = null;
    try {
      view = await call('chat_voice_samples', { look: id, round });
    } catch {
      ok = false;
      try {
        view = await call('chat_get', { look: id });
      } catch (reason) {
        error = reason;
      }
    }
    clearInterval(poll);
    if (mine !== rec.vgen) return;
    rec.voicing = false;
    if (view) pane.take(id, view, { voiceStart: false });
    else pane.fail(id, error);
    if (ok && wantedRound(rec.view)) makeSamples(id);
  }

  async function useSample(id, round, i) {
    const rec = recordOf(id);
    if (rec.voicing || rec.vbusy !== null) return;
    const shown = voiceRoundOf(rec, round);
    if (shown) shown.picked = i;
    rec.vbusy = round;
    if (id === pane.look) pane.draw();
    try {
      const view = await call('chat_voice_pick', { look: id, round, i });
      rec.vbusy = null;
      pane.take(id, view);
      if (voiceRoundOf(rec, round)?.picked === i && id === pane.look) await createVoice(id, round);
    } catch (reason) {
      rec.vbusy = null;
      pane.fail(id, reason);
    }
  }

  async function createVoice(id, round) {
    const rec = recordOf(id);
    rec.vbusy = round;
    if (id === pane.look) redrawNow();
    try {
      const view = await call('chat_voice_create', { look: id, round, name: t('voice-made') });
      rec.vbusy = null;
      pane.take(id, view);
    } catch (reason) {
      rec.vbusy = null;
      pane.fail(id, reason);
    }
  }

  async function useReady(id, round, voice) {
    const rec = recordOf(id);
    if (rec.vbusy !== null) return;
    rec.vbusy = round;
    if (id === pane.look) redrawNow();
    try {
      const view = await call('chat_voice_ready', { look: id, round, id: String(voice.id), name: String(voice.name ?? '') });
      rec.vbusy = null;
      pane.take(id, view);
    } catch (reason) {
      rec.vbusy = null;
      pane.fail(id, reason);
    }
  }

  // Stopping a round's samples drops the running request's answer.
  async function cancelVoice(id, round) {
    const rec = recordOf(id);
    if (voiceRoundOf(rec, round)?.wanted) {
      rec.vgen++;
      rec.voicing = false;
    }
    try {
      pane.take(id, await call('chat_voice_cancel', { look: id, round }), { voiceStart: false });
    } catch (reason) {
      pane.fail(id, reason);
    }
  }

  Object.assign(pane, { replyLines, voiceRound, makeSamples, cancelVoice });
}
