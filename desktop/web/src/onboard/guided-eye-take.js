// The eye take of a guided run: the DOM-free take (eyetake.js) decides, this carries out its
// actions: marks, lines, flashes, the camera marker and the dot the eyes follow.
import { errorText } from '../bridge.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { createEyeTake } from './eyetake.js';
import { TURN_SAMPLE_MS } from './guided-clock.js';
import { joined } from './guided-view.js';

export function addGuidedEyeTake(guide) {
  const { speed, later, stopTimers, runClock, ask, say, setWords, setCoaching, flash, marker, dot } = guide;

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
          if (r.gen !== guide.gen) return;
          doAction(a);
        }
      };
      const endTake = () => {
        sampling = false;
        ask(r, 'eye_take_end', {}).then((answer) => actions(take.check(answer)), (error) => guide.hold(r, errorText(error)));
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
            guide.hold(r, t(a.id));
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
              guide.playShot(r);
            } else eyeShot(r, shot, 0, total);
            break;
          case 'done':
            stopTimers(r);
            dot.hidden = true;
            guide.end(r);
            break;
          default:
            break;
        }
      }
      actions(take.start(clock()));
      guide.watchFaces(r, clock, TURN_SAMPLE_MS, (s, now) => {
        actions(take.sample(s ? { ...s, face: s.face === true } : null, now));
        guide.progressAt(r, (lead + take.progressSeconds(now)) / total);
      }, { skipChin: () => take.askedDown(), live: () => sampling });
    }, (error) => guide.hold(r, errorText(error)));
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

  Object.assign(guide, { eyeShot, moveDot });
}
