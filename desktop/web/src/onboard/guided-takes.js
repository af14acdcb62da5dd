// The takes of a guided shot: a timed take with its cues and coaching from the face samples, and a
// turns take led by the head-turn coach; both hold the run when the camera or her chin is gone.
import { errorText } from '../bridge.js';
import { t } from '../i18n.js';
import { cueId } from '../shots.js';
import { COACH_SETTINGS, createCoach } from './coach.js';
import { chinOut, createFrontalClock, cueRepeatsInstruction, isFrontOnly, missReason } from './guided-rules.js';
import { CUE_MS, TURN_SAMPLE_MS } from './guided-clock.js';
import { joined } from './guided-view.js';

const SAMPLE_MS = 150;
const CAMERA_GONE_S = 2;
const CHIN_HOLD_S = 2;
const LOST_S = 1.5;
const SIZE_SAMPLES = 10;
const LIGHT_AFTER_S = 5;
const TURN_FLASH_S = 1.5;

export function addGuidedTakes(guide) {
  const { every, stopTimers, runClock, ask, say, setWords, setCoaching, flash, heads } = guide;

  // Cue words of a shot: its catalogue message (for a reordered take, the catalogue cue it came from).
  const cueWords = (shot, k) => t(cueId(shot.name, k));

  // Face samples of a running take every `ms`: the run holds when the camera sent nothing for 2 s
  // of run time, or the chin was out of the picture for 2 s in a row (unless skipChin()); every
  // other sample, null when none came, goes to onSample(s, now). live() false stops them.
  function watchFaces(r, clock, ms, onSample, { skipChin = () => false, live = () => true } = {}) {
    let lastSampleT = 0;
    let chinSince = null;
    let busy = false;
    every(r, ms, () => {
      if (!live()) return;
      if (clock() - lastSampleT > CAMERA_GONE_S) {
        guide.hold(r, t('onboard-held-camera'));
        return;
      }
      if (busy) return;
      busy = true;
      ask(r, 'get_coach', {}).then((s) => {
        busy = false;
        if (!live()) return;
        const now = clock();
        if (s) lastSampleT = now;
        chinSince = s && chinOut(s) && !skipChin() ? chinSince ?? now : null;
        if (chinSince !== null && now - chinSince >= CHIN_HOLD_S) {
          guide.hold(r, t('onboard-held-chin'), { move: 'frame' });
          return;
        }
        onSample(s, now);
      }, () => {
        busy = false;
      });
    });
  }

  function timedShot(r, shot, lead, total) {
    ask(r, 'shot_begin', { name: shot.name }).then(() => {
      const clock = runClock();
      const frontOnly = isFrontOnly(shot);
      const frontal = frontOnly ? createFrontalClock() : null;
      let lastT = 0;
      let lostSince = null;
      let small = 0;
      let big = 0;
      let awaySince = null;
      let lightDone = false;
      const told = new Set();
      const coach = (key, text, move, spoken) => {
        if (!told.has(key)) {
          told.add(key);
          if (spoken) say(spoken, false);
        }
        setCoaching(r, text, move);
      };
      watchFaces(r, clock, SAMPLE_MS, (s, now) => {
        if (!s) return;
        const dt = Math.max(0, now - lastT);
        lastT = now;
        const face = s.face === true;
        if (frontal) {
          const isFrontal = frontal.add(s, dt);
          heads.running('front', frontal.seconds() / 4);
          awaySince = face && !isFrontal ? awaySince ?? now : null;
        }
        lostSince = face ? null : lostSince ?? now;
        let coaching = null;
        if (lostSince !== null && now - lostSince > LOST_S && shot.coach?.lost !== false) {
          coaching = ['lost', t('onboard-coach-lost'), 'frame', t('onboard-say-lost')];
        } else if (shot.coach?.size && face) {
          small = Number(s.size) < 0.22 ? small + 1 : 0;
          big = Number(s.size) > 0.7 ? big + 1 : 0;
          if (small > SIZE_SAMPLES) coaching = ['closer', t('onboard-coach-closer'), 'lean-in', t('onboard-say-closer')];
          else if (big > SIZE_SAMPLES) coaching = ['back', t('onboard-coach-back'), 'lean-back', t('onboard-say-back')];
        }
        if (!coaching && frontal && awaySince !== null && now - awaySince > LOST_S) {
          coaching = ['screen', t('onboard-say-screen'), 'center', t('onboard-say-screen')];
        }
        if (!coaching && shot.coach?.light === 'behind' && !lightDone && now >= LIGHT_AFTER_S && face
            && Number(s.bg) / Math.max(Number(s.luma) || 0, 0.05) < 1.1) {
          lightDone = true;
          coaching = ['light', t('onboard-coach-light'), 'light', null];
        }
        if (coaching) coach(...coaching);
        else if (r.coaching) setCoaching(r, null, null);
      });
      const cues = r.item?.take?.cues ?? shot.cues.map(([at, words], k) => ({ at, cue: k, words }));
      const moves = r.item?.take?.moves ?? shot.moves;
      let due = 0;
      every(r, CUE_MS, () => {
        const at = clock();
        while (due < cues.length && cues[due].at <= at) {
          const i = due;
          due += 1;
          const words = cueWords(shot, cues[i].cue);
          const until = (cues[i + 1]?.at ?? shot.seconds) - cues[i].at;
          const repeats = i === 0 && cueRepeatsInstruction(cues[i].words, shot.instruction);
          if (repeats || r.coaching) {
            setWords(r, words, moves[i]);
            continue;
          }
          say(words, true);
          flash(r, words, moves[i], '', until);
        }
        if (at >= shot.seconds) {
          stopTimers(r);
          if (frontal && frontal.seconds() < shot.seconds / 2) guide.redo(r, shot, 'frontal', ['front']);
          else guide.finish(r, shot);
        }
      });
    }, (error) => guide.hold(r, errorText(error)));
  }

  // A turns take led by the head-turn coach.
  function turnsShot(r, shot, lead, total) {
    const take = r.item?.take ?? null;
    const args = take ? { name: shot.name, cues: take.cues.map((c) => [c.at, c.words]) } : { name: shot.name };
    ask(r, 'shot_begin', args).then(() => {
      const moves = take?.moves ?? shot.moves;
      const turns = moves.filter((_, i) => i % 2 === 0);
      const cueOf = (i) => (take ? take.cues[i].cue : i);
      const coach = createCoach({ turns, settings: COACH_SETTINGS.shots });
      const clock = runClock();
      const misses = [];
      const hits = {};
      watchFaces(r, clock, TURN_SAMPLE_MS, (s, now) => {
        if (!s) return;
        for (const e of coach.feed({ ...s, face: s.face === true }, now)) {
          if (e.type === 'cue') {
            const words = cueWords(shot, cueOf(e.cue));
            say(words, true);
            setCoaching(r, null, null);
            if (e.cue % 2 === 0) flash(r, words, e.move, '', TURN_FLASH_S);
            else setWords(r, words, e.move);
          } else if (e.type === 'say') {
            const words = t(`onboard-say-${e.line}`);
            say(words, false);
            if (e.line === 'good' && e.cue !== undefined && e.cue < moves.length) {
              setCoaching(r, null, null);
              setWords(r, joined([words, cueWords(shot, cueOf(e.cue))]), e.move);
            } else setCoaching(r, words, e.move);
          } else if (e.type === 'hit') {
            hits[e.turn] = (hits[e.turn] ?? 0) + 1;
            heads.running(e.turn, hits[e.turn]);
          } else if (e.type === 'miss') {
            misses.push(e);
          } else if (e.type === 'end') {
            stopTimers(r);
            if (misses.length) guide.redo(r, shot, missReason(misses), [...new Set(misses.map((m) => m.turn))]);
            else guide.finish(r, shot);
            return;
          }
        }
        guide.progressAt(r, (lead + coach.progress() * shot.seconds) / total);
      }, { skipChin: () => coach.isDown() });
    }, (error) => guide.hold(r, errorText(error)));
  }

  Object.assign(guide, { cueWords, watchFaces, timedShot, turnsShot });
}
