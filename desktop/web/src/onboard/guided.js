// The guided recording: while the backend has a recording up (`onboard.pane` is not "done") the
// page dims the main window, lays a run section under the stage and plays the shots: it shows and
// says each instruction and cue with its demonstration clip, coaches her from the face samples,
// checks every shot through the backend's summary, retries or holds, and ends the run. Every timer
// and every answer belongs to one run; a later run or the pane going away drops them.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call, snapshot } from '../frame.js';
import { lang, list, t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { registerScreen } from '../screens/registry.js';
import { cueId, instructionId, leadSeconds, runMinutes, shotNamed, MAIN_SHOTS } from '../shots.js';
import { COACH_SETTINGS, createCoach, turnsTake } from './coach.js';
import { createEyeTake, freshEyeRecord } from './eyetake.js';
import { createCueClip } from './cue-clip.js';
import { createFillRun, fillMinutes, fillShortWords, shortBy } from './fill-run.js';
import {
  AGAIN_IDS, chinOut, createFrontalClock, cueRepeatsInstruction, cutAfter, firstSentence, isFrontOnly, isTurnsTake,
  judgeSummary, missReason, runSpeed,
} from './guided-rules.js';
import { buildFillHeads } from './fill-heads.js';
import { guidedRunning, setDimmed, setGuidedRunning } from './running.js';
import './onboard.css';

const GATE_MS = 250;
const SAMPLE_MS = 150;
const CUE_MS = 100;
const TURN_SAMPLE_MS = 100;
const CAMERA_GONE_S = 2;
const CHIN_HOLD_S = 2;
const LOST_S = 1.5;
const SIZE_SAMPLES = 10;
const LIGHT_AFTER_S = 5;
const RESUME_LEAD_S = 0.8;
const RETRY_EXTRA_S = 1.5;
const TURN_FLASH_S = 1.5;
const LEAVE_MS = 220;
const FULL_ENDS_S = 20;
const SHORT_ENDS_S = 3.5;
const CELLS_OF_HANDS = ['hands_head', 'objects'];

const joined = (parts) => parts.filter(Boolean).join(lang === 'ja' || lang === 'zh-TW' ? '' : ' ');
const jobRecording = (state) => (state?.shape?.jobs ?? []).some((job) => job?.step === 'recording');

registerScreen('guided', (page, { bind, toast, picture, main, closeSettingsNow }) => {
  const stage = picture ?? page;
  const progressFill = h('div', { class: 'onboard-progress-fill' });
  const progress = h('div', { class: 'onboard-progress', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' },
    progressFill);
  const smallClip = createCueClip('small');
  const line = h('p', { class: 'onboard-line' });
  const sub = h('p', { class: 'onboard-sub' });
  const heads = buildFillHeads();
  const buttons = h('div', { class: 'onboard-buttons' });
  const section = h('section', { class: 'onboard-run', 'aria-label': t('onboard-label'), 'aria-live': 'polite', hidden: true },
    progress, h('div', { class: 'onboard-row' }, smallClip.el, h('div', { class: 'onboard-words' }, line, sub)),
    heads.el, buttons);
  const bigClip = createCueClip('big');
  const flashWhy = h('p', { class: 'onboard-flash-why' });
  const flashWords = h('p', { class: 'onboard-flash-words' });
  const flashBox = h('div', { class: 'onboard-flash', hidden: true }, bigClip.el, flashWhy, flashWords);
  const scrim = h('div', { class: 'onboard-scrim', hidden: true });
  const marker = h('div', { class: 'onboard-camera', hidden: true, 'aria-hidden': 'true' });
  const dot = h('div', { class: 'onboard-dot', hidden: true, 'aria-hidden': 'true' });
  const overStage = [scrim, marker, flashBox];

  let state = snapshot() ?? {};
  let pane = 'done';
  let refused = null;
  let run = null; // the run up now
  let gen = 0;
  let dimmed = [];
  let leaveTimer = null;

  // ---- timers of the run in run time ----
  const speed = () => runSpeed(state);
  function later(r, seconds, fn) {
    const id = setTimeout(() => {
      r.timers.delete(id);
      if (r.gen === gen) fn();
    }, (seconds * 1000) / speed());
    r.timers.add(id);
    return id;
  }
  function every(r, ms, fn) {
    const id = setInterval(() => {
      if (r.gen === gen) fn();
    }, ms / speed());
    r.intervals.add(id);
    return id;
  }
  function stopTimers(r) {
    for (const id of r.timers) clearTimeout(id);
    for (const id of r.intervals) clearInterval(id);
    r.timers.clear();
    r.intervals.clear();
  }
  const runClock = () => {
    const started = Date.now();
    return () => ((Date.now() - started) / 1000) * speed();
  };
  // A command of this run: its answer, or a rejection; answers after the run ended never arrive.
  const ask = (r, name, args) => call(name, args).then(
    (value) => (r.gen === gen ? value : new Promise(() => {})),
    (error) => (r.gen === gen ? Promise.reject(error) : new Promise(() => {})),
  );
  const say = (text, cue) => call('say', { text, cue }).catch(() => {});

  // ---- the line, the flash and the progress ----
  function showLine(r) {
    const coaching = r.coaching;
    line.classList.toggle('coaching', coaching !== null);
    setText(line, coaching?.text ?? r.words);
    smallClip.set(coaching ? coaching.move : r.move);
  }
  function setWords(r, words, move) {
    r.words = words;
    r.move = move ?? null;
    showLine(r);
  }
  function setCoaching(r, text, move) {
    r.coaching = text ? { text, move } : null;
    showLine(r);
  }
  function resetFlash() {
    flashBox.hidden = true;
    flashBox.classList.remove('shrink');
    flashBox.style.transform = '';
    bigClip.set(null);
    scrim.hidden = !guidedRunning();
  }
  // Flashes the words big over the stage for d seconds of run time, then leaves them on the line.
  function flash(r, words, move, why, d) {
    r.flashGen = (r.flashGen ?? 0) + 1;
    const mine = r.flashGen;
    const onLine = joined([why, words]);
    if (d < 0.9) {
      resetFlash();
      setWords(r, onLine, move);
      return;
    }
    flashBox.hidden = false;
    flashBox.classList.remove('shrink');
    flashBox.style.transform = '';
    scrim.hidden = false;
    bigClip.set(move);
    setText(flashWhy, why ?? '');
    flashWhy.hidden = !why;
    setText(flashWords, words);
    const current = () => r.flashGen === mine;
    later(r, Math.min(1.9, d - 0.6), () => {
      if (!current()) return;
      setWords(r, onLine, move);
      if (reducedMotion()) {
        resetFlash();
        return;
      }
      const from = flashWords.getBoundingClientRect();
      const to = line.getBoundingClientRect();
      const scale = (parseFloat(getComputedStyle(line).fontSize) || 1) / (parseFloat(getComputedStyle(flashWords).fontSize) || 1);
      flashBox.style.transform = `translate(${to.left - from.left}px, ${to.top - from.top}px) scale(${scale})`;
      flashBox.classList.add('shrink');
      later(r, 0.6 * speed(), () => {
        if (current()) resetFlash();
      });
    });
  }
  function setProgress(fraction) {
    const value = Math.max(0, Math.min(1, fraction));
    progressFill.style.width = `${(value * 100).toFixed(1)}%`;
    progress.setAttribute('aria-valuenow', String(Math.round(value * 100)));
  }

  // ---- the section ----
  function setStep(step) {
    if (section.dataset.step !== step) section.dataset.step = step;
  }
  function setButtons(...items) {
    buttons.replaceChildren(...items.map(([id, onclick, primary]) =>
      h('button', { type: 'button', class: primary ? 'btn primary' : 'btn', 'data-id': id, onclick }, t(id))));
    return [...buttons.children];
  }
  function place() {
    if (section.hidden) return;
    const box = stage.getBoundingClientRect();
    const host = section.offsetParent?.getBoundingClientRect() ?? { left: 0, top: 0 };
    section.style.left = `${Math.round(box.left - host.left)}px`;
    section.style.top = `${Math.round(box.bottom - host.top + 14)}px`;
    section.style.width = `${Math.round(box.width)}px`;
  }
  const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;

  function enter() {
    clearTimeout(leaveTimer);
    setGuidedRunning(true);
    dimmed = closeSettingsNow?.() ?? [];
    setDimmed(dimmed, true);
    page.classList.add('running');
    page.classList.toggle('eyes-run', state.onboard?.eyes === true);
    for (const el of overStage) if (el.parentNode !== stage) stage.append(el);
    scrim.hidden = false;
    if (section.parentNode !== page) page.append(section);
    if (dot.parentNode !== document.body) document.body.append(dot);
    section.hidden = false;
    section.classList.add('in');
    place();
    resizes?.observe(stage);
    if (main) resizes?.observe(main);
    window.addEventListener('resize', place);
  }
  function leave() {
    setGuidedRunning(false);
    setDimmed(dimmed, false);
    dimmed = [];
    page.classList.remove('running', 'eyes-run');
    resizes?.disconnect();
    window.removeEventListener('resize', place);
    resetFlash();
    scrim.hidden = true;
    marker.hidden = true;
    dot.hidden = true;
    dot.remove();
    section.classList.remove('in');
    const gone = () => {
      section.hidden = true;
      section.remove();
      for (const el of overStage) el.remove();
    };
    if (reducedMotion()) gone();
    else leaveTimer = setTimeout(gone, LEAVE_MS);
  }

  // ---- the run ----
  function newRun() {
    gen += 1;
    const onboard = state.onboard ?? {};
    const eyes = onboard.eyes === true;
    // The eye take is its one shot, whatever the list says.
    const names = eyes ? ['fill_eyes'] : Array.isArray(onboard.shots) ? onboard.shots : [];
    return {
      gen, timers: new Set(), intervals: new Set(), words: '', move: null, coaching: null,
      eyes, fill: !eyes && onboard.fill === true, routine: onboard.routine,
      shots: names.map((name) => shotNamed(name)).filter(Boolean), k: 0, attempt: 1, reason: null,
      started: new Set(), fillRun: null, counts: null, item: null, extra: [], eyeWhy: null,
      eyeRecord: eyes ? freshEyeRecord() : null,
    };
  }
  function endRun() {
    if (!run) return;
    stopTimers(run);
    gen += 1;
    run = null;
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
    const onboard = state.onboard ?? {};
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
        if (state.onboard?.uploading === true) {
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
      if (r.eyes) eyeShot(r, shot, lead, total);
      else if (isTurnsTake(moves)) turnsShot(r, shot, lead, total);
      else timedShot(r, shot, lead, total);
    });
  }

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
        hold(r, t('onboard-held-camera'));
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
          hold(r, t('onboard-held-chin'), { move: 'frame' });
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
          if (frontal && frontal.seconds() < shot.seconds / 2) redo(r, shot, 'frontal', ['front']);
          else finish(r, shot);
        }
      });
    }, (error) => hold(r, errorText(error)));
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
            if (misses.length) redo(r, shot, missReason(misses), [...new Set(misses.map((m) => m.turn))]);
            else finish(r, shot);
            return;
          }
        }
        progressAt(r, (lead + coach.progress() * shot.seconds) / total);
      }, { skipChin: () => coach.isDown() });
    }, (error) => hold(r, errorText(error)));
  }

  // The eye take: the DOM-free take decides, this carries out its actions.
  function eyeShot(r, shot, lead, total) {
    ask(r, 'eye_take_begin', {}).then(() => {
      const take = createEyeTake(shot, r.eyeRecord, { screenOf: () => ({
        x: window.screenX, y: window.screenY, titleBar: Math.max(0, window.outerHeight - window.innerHeight),
        width: window.innerWidth, height: window.innerHeight, screenWidth: screen.width, screenHeight: screen.height,
      }) });
      const clock = runClock();
      let sampling = true;
      const text = (id, args) => (id ? t(id, args) : '');
      const actions = (list) => {
        for (const a of list) {
          if (r.gen !== gen) return;
          doAction(a);
        }
      };
      const endTake = () => {
        sampling = false;
        ask(r, 'eye_take_end', {}).then((answer) => actions(take.check(answer)), (error) => hold(r, errorText(error)));
      };
      function doAction(a) {
        switch (a.do) {
          case 'mark': {
            const args = { kind: a.kind };
            for (const key of ['rewind', 'dot', 'screen']) if (a[key] !== undefined) args[key] = a[key];
            ask(r, 'eye_take_mark', args).catch(() => take.markFailed());
            break;
          }
          case 'say':
            say(text(a.id, a.args), a.id.startsWith('shot-'));
            break;
          case 'line':
            if (a.id === null) setCoaching(r, null, null);
            else if (a.id.startsWith('shot-')) setWords(r, text(a.id, a.args), a.move ?? null);
            else setCoaching(r, text(a.id, a.args), a.move ?? null);
            break;
          case 'flash': {
            const [first, ...rest] = a.ids;
            const why = joined(rest.map((id) => t(id)));
            setCoaching(r, null, null);
            flash(r, t(first), null, why, a.seconds);
            if (a.say) say(joined([why, t(first)]), true);
            break;
          }
          case 'camera':
            marker.hidden = !a.on;
            break;
          case 'dot':
            moveDot(r, a);
            break;
          case 'end':
            endTake();
            break;
          case 'give-up':
            sampling = false;
            call('eye_take_end', {}).catch(() => {}).finally(() => call('eye_take_keep', { keep: false }).catch(() => {}));
            break;
          case 'keep':
            ask(r, 'eye_take_keep', { keep: a.keep }).catch(() => {});
            break;
          case 'hold':
            hold(r, t(a.id));
            break;
          case 'later':
            stopTimers(r);
            dot.hidden = true;
            setWords(r, t('onboard-eyes-later'), null);
            later(r, 2.5, () => ask(r, 'eyes_done', {}).catch(() => {}));
            break;
          case 'redo':
            stopTimers(r);
            if (a.from === 'lead') {
              r.eyeWhy = joined((a.ids ?? []).map((id) => t(id)));
              playShot(r);
            } else eyeShot(r, shot, 0, total);
            break;
          case 'done':
            stopTimers(r);
            dot.hidden = true;
            end(r);
            break;
          default:
            break;
        }
      }
      actions(take.start(clock()));
      watchFaces(r, clock, TURN_SAMPLE_MS, (s, now) => {
        actions(take.sample(s ? { ...s, face: s.face === true } : null, now));
        progressAt(r, (lead + take.progressSeconds(now)) / total);
      }, { skipChin: () => take.askedDown(), live: () => sampling });
    }, (error) => hold(r, errorText(error)));
  }

  // The eye take's dot, in fractions of the window: at a point, or moving from one to another
  // after a wait (run seconds), or hidden.
  function moveDot(r, a) {
    if (a.hide) {
      dot.hidden = true;
      return;
    }
    const put = ([fx, fy], seconds) => {
      dot.style.transition = seconds > 0 ? `left ${seconds / speed()}s linear, top ${seconds / speed()}s linear` : 'none';
      dot.style.left = `${(fx * 100).toFixed(2)}%`;
      dot.style.top = `${(fy * 100).toFixed(2)}%`;
    };
    dot.hidden = false;
    if (a.at) {
      put(a.at, 0);
      return;
    }
    put(a.from, 0);
    later(r, a.wait, () => put(a.to, a.move));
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
    if (!r.eyes && cutAfter(r.shots, r.k, state.onboard)) {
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
      if (!state.local) {
        if (jobRecording(state)) next = t('onboard-next-face');
        else if (r.routine !== 'guided') next = t('onboard-next-look');
      }
      setWords(r, joined([thanks, next]), null);
      later(r, 0.9, () => ask(r, 'capture_done', {}).catch(() => {}));
    });
  }

  // ---- the state ----
  bind((next) => {
    const previous = state;
    state = next ?? {};
    const onboard = state.onboard ?? {};
    if (state.signedIn === true && onboard.refused && onboard.refused !== refused) toast(onboard.refused);
    refused = onboard.refused ?? null;
    const now = typeof onboard.pane === 'string' && onboard.pane ? onboard.pane : 'done';
    if (now === pane) return;
    const was = pane;
    pane = now;
    if (now !== 'done') {
      endRun();
      if (!guidedRunning()) enter();
      run = newRun();
      intro(run);
      return;
    }
    const eyes = run?.eyes === true;
    endRun();
    if (was === 'capture' && onboard.ended === 'done' && !eyes && state.local
        && (onboard.routine === 'onboard' || jobRecording(state) || jobRecording(previous))) {
      toast(t('onboard-saved-local', { dir: state.local }));
    }
    if (guidedRunning()) leave();
  });

  // Escape stops the run; a hidden page holds a running shot.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !run) return;
    event.preventDefault();
    event.stopPropagation();
    stopRun(run);
  }, true);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && run && section.dataset.step === 'run') hold(run, t('onboard-held-paused'), { said: false });
  });
});
