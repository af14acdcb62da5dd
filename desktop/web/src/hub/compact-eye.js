// The small window's eye-contact value: empty unless eye contact is on and training runs; then
// "paused", the time left in words, or the percentage done.
import { t } from '../i18n.js';

// "about 5 min left" for the seconds left of a training.
function timeLeft(seconds) {
  const s = Math.max(0, seconds);
  let about;
  if (s < 60) {
    about = t('making-under-minute');
  } else if (Math.round(s / 60) < 60) {
    about = t('making-about-min', { m: Math.round(s / 60) });
  } else {
    const steps = Math.round(s / 300) * 300;
    const h = Math.floor(steps / 3600);
    const m = Math.round((steps % 3600) / 60);
    about = m === 0 ? t('making-about-h', { h }) : t('making-about-h-min', { h, m });
  }
  return t('making-left', { about });
}

export function eyeValue(state, on) {
  const eyes = state.eyes;
  if (!on || eyes?.training === null || eyes?.training === undefined) return '';
  if (eyes.paused) return t('hub-eyes-paused');
  if (eyes.etaS === null || eyes.etaS === undefined) return `${Math.floor(eyes.training * 100)}%`;
  return timeLeft(eyes.etaS);
}
