// The guided recording: while the backend has a recording up (`onboard.pane` is not "done") the
// page dims the main window, lays a run section under the stage and plays the shots: it shows and
// says each instruction and cue with its demonstration clip, coaches her from the face samples,
// checks every shot through the backend's summary, retries or holds, and ends the run. Every timer
// and every answer belongs to one run; a later run or the pane going away drops them.
//
// The run's parts share one record (`guide`: the state, the run up now and its generation) and add
// their functions to it, so each can call the others: guided-clock.js (run time, commands),
// guided-view.js (what the run shows), guided-run.js (the run's course), guided-takes.js (timed and
// turns takes), guided-eye-take.js (the eye take).
import { snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { registerScreen } from '../screens/registry.js';
import { addGuidedClock } from './guided-clock.js';
import { addGuidedEyeTake } from './guided-eye-take.js';
import { addGuidedRun, jobRecording } from './guided-run.js';
import { addGuidedTakes } from './guided-takes.js';
import { addGuidedView } from './guided-view.js';
import { guidedRunning } from './running.js';
import './onboard.css';

registerScreen('guided', (page, { bind, toast, picture, main, closeSettingsNow }) => {
  const guide = {
    state: snapshot() ?? {},
    run: null, // the run up now
    gen: 0,
  };
  let pane = 'done';
  let refused = null;
  addGuidedClock(guide);
  addGuidedView(guide, { page, picture, main, closeSettingsNow });
  addGuidedRun(guide);
  addGuidedTakes(guide);
  addGuidedEyeTake(guide);
  const { section } = guide;

  bind((next) => {
    const previous = guide.state;
    guide.state = next ?? {};
    const onboard = guide.state.onboard ?? {};
    if (guide.state.signedIn === true && onboard.refused && onboard.refused !== refused) toast(onboard.refused);
    refused = onboard.refused ?? null;
    const now = typeof onboard.pane === 'string' && onboard.pane ? onboard.pane : 'done';
    if (now === pane) return;
    const was = pane;
    pane = now;
    if (now !== 'done') {
      guide.endRun();
      if (!guidedRunning()) guide.enter();
      guide.run = guide.newRun();
      guide.intro(guide.run);
      return;
    }
    const eyes = guide.run?.eyes === true;
    guide.endRun();
    if (was === 'capture' && onboard.ended === 'done' && !eyes && guide.state.local
        && (onboard.routine === 'onboard' || jobRecording(guide.state) || jobRecording(previous))) {
      toast(t('onboard-saved-local', { dir: guide.state.local }));
    }
    if (guidedRunning()) guide.leave();
  });

  // Escape stops the run; a hidden page holds a running shot.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !guide.run) return;
    event.preventDefault();
    event.stopPropagation();
    guide.stopRun(guide.run);
  }, true);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && guide.run && section.dataset.step === 'run') {
      guide.hold(guide.run, t('onboard-held-paused'), { said: false });
    }
  });
});
