// The guided run's course: the intro behind the face gate, each shot's lead and take, the summary
// that keeps, retries or holds it, the fill run's choice of the next shot, holds, and the end.
import { errorText } from '../bridge.js';
import { setText } from '../dom.js';
import { call } from '../frame.js';
import { list, t } from '../i18n.js';
import { instructionId, leadSeconds, runMinutes, shotNamed, MAIN_SHOTS } from '../shots.js';
import { turnsTake } from './coach.js';
import { freshEyeRecord } from './eyetake.js';
import { createFillRun, fillMinutes, fillShortWords, shortBy } from './fill-run.js';
import { AGAIN_IDS, chinOut, cutAfter, firstSentence, isTurnsTake, judgeSummary } from './guided-rules.js';
import { CUE_MS } from './guided-clock.js';
import { joined } from './guided-view.js';

const GATE_MS = 250;
const RESUME_LEAD_S = 0.8;
const RETRY_EXTRA_S = 1.5;
const FULL_ENDS_S = 20;
const SHORT_ENDS_S = 3.5;
const CELLS_OF_HANDS = ['hands_head', 'objects'];

export const jobRecording = (state) => (state?.shape?.jobs ?? []).some((job) => job?.step === 'recording');

export function addGuidedRun(guide) {
  const { speed, later, every, stopTimers, runClock, ask, say, setWords, setCoaching, resetFlash, flash, setProgress,
    setStep, setButtons, section, sub, heads, marker, dot
  } = guide;

  function newRun() {
    guide.gen += 1;
    const onboard = guide.state.onboard ?? {};
    const eyes = onboard.eyes === true;
    // The eye take is its one shot, whatever the list says.
    const names = eyes ? ['fill_eyes'] : Array.isArray(onboard.shots) ? onboard.shots : [];
    return {
      gen: guide.gen, timers: new Set(), intervals: new Set(), words: '', move: null, coaching: null,
      eyes, fill: !eyes && onboard.fill === true, routine: onboard.routine,
      shots: names.map((name) => shotNamed(name)).filter(Boolean), k: 0, attempt: 1, reason: null,
      started: new Set(), fillRun: null, counts: null, item: null, extra: [], eyeWhy: null,
      eyeRecord: eyes ? freshEyeRecord() : null,
    };
  }
  function endRun() {
    if (!guide.run) return;
    stopTimers(guide.run);
    guide.gen += 1;
    guide.run = null;
  }

  function stopRun(r) {
    stopTimers(r);
    ask(r, 'capture_stop', {}).catch((error) => setWords(r, errorText(error), null));
  }

  // The face gate before Start, Continue and Go on: the button waits for her face with the chin in.
  function gate(r, button, text, move) {
    button.disabled = true;
    setWords(r, text, move);
    let seen = false;
    let busy = false;
    const check = () => {
      if (busy) return;
      busy = true;
      ask(r, 'get_coach', {}).then((s) => {
        busy = false;
        if (!s) {
          section.dataset.face = 'nocam';
          button.disabled = true;
          setWords(r, text, move);
          return;
        }
        seen = s.face === true || (seen && Number(s.lostMs) < 800);
        const chin = chinOut(s);
        const open = seen && !chin;
        section.dataset.face = !seen ? 'none' : chin ? 'chin' : 'seen';
        button.disabled = !open;
        setWords(r, open ? text : joined([text, t(chin ? 'onboard-coach-chin' : 'onboard-waiting-face')]), move);
      }, () => {
        busy = false;
      });
    };
    r.gateTimer = every(r, GATE_MS * speed(), check);
    check();
  }
  function ungate(r) {
    if (r.gateTimer !== undefined) clearInterval(r.gateTimer);
    r.intervals.delete(r.gateTimer);
    r.gateTimer = undefined;
  }

  function intro(r) {
    setStep('intro');
    setProgress(0);
    heads.set(null);
    const onboard = guide.state.onboard ?? {};
    const notNow = () => stopRun(r);
    if (r.eyes) {
      setText(sub, t('onboard-eyes-volume'));
      const [, start] = setButtons(['onboard-not-now', notNow], ['onboard-proceed', () => begin(r), true]);
      gate(r, start, t('onboard-eyes-intro'), null);
      return;
    }
    setText(sub, t('onboard-volume'));
    const [, start] = setButtons(['onboard-not-now', notNow], ['onboard-start', () => begin(r), true]);
    if (r.fill) {
      r.fillRun = createFillRun();
      start.disabled = true;
      const counted = () => ask(r, 'fill_count', {}).then((counts) => counts, () => null).then((counts) => {
        r.counts = counts;
        heads.set(counts);
        const short = counts && ['front', 'left', 'right', 'up', 'down', 'hands'].some((cell) => shortBy(counts, cell) > 0);
        gate(r, start, counts && !short ? t('onboard-fill-done') : t('onboard-fill-intro', { minutes: fillMinutes(counts) }), null);
      });
      const waitSent = () => {
        if (guide.state.onboard?.uploading === true) {
          setWords(r, t('onboard-fill-wait'), null);
          later(r, 1 * speed(), waitSent);
        } else counted();
      };
      waitSent();
      return;
    }
    const next = Number(onboard.next) || 0;
    let text;
    if (next > 0 && next < r.shots.length) text = t('onboard-resume', { minutes: runMinutes(r.shots.slice(next)) });
    else if (r.routine === 'guided' && r.shots.length < MAIN_SHOTS.length) text = t('onboard-intro-gaps');
    else text = t('onboard-intro', { minutes: runMinutes(r.shots) });
    r.k = next > 0 && next < r.shots.length ? next : 0;
    gate(r, start, text, null);
  }

  function begin(r) {
    ungate(r);
    setStep('run');
    setText(sub, '');
    setButtons(['onboard-stop', () => stopRun(r)]);
    const first = () => (r.fill ? nextFill(r, null) : playShot(r));
    if (r.eyes) {
      first();
      return;
    }
    ask(r, 'capture_start', {}).then(first, (error) => hold(r, errorText(error), { said: false }));
  }

  // The shot list of this run with its current item.
  const currentShot = (r) => r.item?.shot ?? r.shots[r.k] ?? null;

  function progressAt(r, part) {
    const count = r.fill ? Math.max(1, r.fillRun?.played() + 1) : Math.max(1, r.shots.length + r.extra.length);
    setProgress((r.k + Math.max(0, Math.min(1, part))) / count);
    section.dataset.shot = String(r.k + 1);
    section.dataset.of = String(count);
  }

  // One shot: its lead, then the take.
  function playShot(r) {
    const shot = currentShot(r);
    if (!shot) {
      end(r);
      return;
    }
    stopTimers(r);
    setCoaching(r, null, null);
    const retry = r.attempt > 1 || r.reason !== null || r.eyeWhy !== null;
    // The eye take resumes at its phase, but from the lead while still at the camera part.
    const resumed = r.started.has(r.k) && !retry && !(r.eyes && (r.eyeRecord?.phase ?? 'camera') === 'camera');
    r.started.add(r.k);
    const instruction = t(instructionId(shot.name));
    let lead;
    if (resumed) {
      lead = RESUME_LEAD_S;
      setWords(r, instruction, shot.move);
    } else {
      lead = leadSeconds(shot) + (retry ? RETRY_EXTRA_S : 0);
      const again = AGAIN_IDS[r.reason];
      const why = r.eyeWhy ?? (retry ? joined([t('onboard-once-more'), again ? t(again) : '']) : '');
      flash(r, instruction, shot.move, why, lead);
      say(joined([why, instruction]), true);
    }
    r.reason = null;
    r.eyeWhy = null;
    const total = lead + shot.seconds;
    const clock = runClock();
    every(r, CUE_MS, () => progressAt(r, clock() / total));
    progressAt(r, 0);
    later(r, lead, () => {
      const moves = r.item?.take?.moves ?? shot.moves;
      if (r.eyes) guide.eyeShot(r, shot, lead, total);
      else if (isTurnsTake(moves)) guide.turnsShot(r, shot, lead, total);
      else guide.timedShot(r, shot, lead, total);
    });
  }

  // A take that did not come out before its summary: a fill run drops it and chooses again; else
  // a first attempt runs again, a second is dropped and the run goes on.
  function redo(r, shot, reason, cells) {
    if (r.fill && r.fillRun && !r.item?.extra) {
      r.fillRun.dropped(cells, r.item?.take?.turns);
      ask(r, 'shot_end', { keep: false, next: r.k }).catch(() => {});
      nextFill(r, reason);
      return;
    }
    ask(r, 'shot_end', { keep: false, next: r.attempt < 2 ? r.k : r.k + 1 }).catch(() => {});
    if (r.attempt < 2) {
      r.attempt = 2;
      r.reason = reason;
    } else {
      r.attempt = 1;
      r.k += 1;
    }
    playShot(r);
  }

  function finish(r, shot) {
    ask(r, 'shot_summary', {}).then((summary) => {
      const verdict = judgeSummary(shot, summary, r.attempt);
      if (verdict.hold) {
        ask(r, 'shot_end', { keep: false, next: r.k }).catch(() => {});
        hold(r, t(verdict.hold), verdict.hold === 'onboard-held-chin' ? { move: 'frame' } : {});
        return;
      }
      if (verdict.redo) {
        ask(r, 'shot_end', { keep: false, next: r.k }).catch(() => {});
        r.attempt = 2;
        r.reason = verdict.redo;
        playShot(r);
        return;
      }
      return ask(r, 'shot_end', { keep: true, next: r.k + 1 }).then(() => kept(r, shot));
    }).catch((error) => hold(r, errorText(error)));
  }

  function kept(r, shot) {
    r.attempt = 1;
    if (r.fill && !r.item?.extra) {
      const before = r.counts;
      ask(r, 'fill_count', {}).then((counts) => counts, () => null).then((after) => {
        r.fillRun.kept(r.item?.take?.cells ?? shot.cells, before, after, r.item?.take?.turns);
        r.counts = after;
        heads.set(after);
        nextFill(r, null);
      });
      return;
    }
    if (r.fill) {
      r.item = r.extra[r.extra.indexOf(r.item) + 1] ?? null;
      r.k += 1;
      if (r.item) playShot(r);
      else end(r);
      return;
    }
    const next = () => {
      r.k += 1;
      playShot(r);
    };
    if (!r.eyes && cutAfter(r.shots, r.k, guide.state.onboard)) {
      ask(r, 'capture_cut', {}).catch(() => {}).finally(next);
    } else next();
  }

  // The fill run's next shot from the counts, or its finish.
  function nextFill(r, reason) {
    const choice = r.fillRun.next(r.counts);
    if (choice.finish) {
      fillFinish(r, choice.finish);
      return;
    }
    const shot = shotNamed(choice.shot);
    r.item = { shot, take: choice.turns ? turnsTake(shot, choice.turns) : null };
    r.k = r.fillRun.played();
    r.reason = reason;
    r.attempt = 1;
    playShot(r);
  }

  function fillFinish(r, short) {
    stopTimers(r);
    setProgress(1);
    if (short.length) {
      setWords(r, fillShortWords(short, t, list), null);
      later(r, SHORT_ENDS_S, () => end(r));
      return;
    }
    const done = t('onboard-fill-done');
    flash(r, done, null, '', 1.8);
    say(done, true);
    setStep('full');
    setButtons(['onboard-fill-hands', () => {
      stopTimers(r);
      setStep('run');
      setButtons(['onboard-stop', () => stopRun(r)]);
      r.extra = CELLS_OF_HANDS.map((name) => ({ shot: shotNamed(name), take: null, extra: true }));
      r.item = r.extra[0];
      r.k += 1;
      playShot(r);
    }], ['onboard-fill-finish', () => end(r), true]);
    later(r, FULL_ENDS_S, () => {
      if (section.dataset.step === 'full') end(r);
    });
  }

  // A hold: the run waits for her with the reason and a Go on behind the face gate.
  function hold(r, text, { move = null, said = true } = {}) {
    stopTimers(r);
    resetFlash();
    marker.hidden = true;
    dot.hidden = true;
    call('capture_pause', {}).catch(() => {});
    if (said) say(firstSentence(text), false);
    if (!r.eyes) r.attempt = 1;
    setCoaching(r, null, null);
    setStep('held');
    const [, goOn] = setButtons(['onboard-stop', () => stopRun(r)], ['onboard-go-on', () => {
      ungate(r);
      setStep('run');
      setButtons(['onboard-stop', () => stopRun(r)]);
      playShot(r);
    }, true]);
    gate(r, goOn, text, move);
  }

  function end(r) {
    stopTimers(r);
    setProgress(1);
    setStep('done');
    setButtons();
    const thanks = t('onboard-thanks');
    flash(r, thanks, null, '', 1.8);
    say(thanks, true);
    later(r, 1.9, () => {
      if (r.eyes) {
        setWords(r, joined([thanks, t('onboard-eyes-next')]), null);
        later(r, 0.9, () => ask(r, 'eyes_done', {}).catch(() => {}));
        return;
      }
      let next = '';
      if (!guide.state.local) {
        if (jobRecording(guide.state)) next = t('onboard-next-face');
        else if (r.routine !== 'guided') next = t('onboard-next-look');
      }
      setWords(r, joined([thanks, next]), null);
      later(r, 0.9, () => ask(r, 'capture_done', {}).catch(() => {}));
    });
  }

  Object.assign(guide, { newRun, endRun, stopRun, gate, ungate, intro, begin, currentShot, progressAt, playShot,
    redo, finish, kept, nextFill, fillFinish, hold, end
  });
}
