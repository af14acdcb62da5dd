// The small window's eye-contact value: empty unless eye contact is on and training runs; then
// "paused", the time left in words, or the percentage done.
import { timeLeftWords } from '../duration-words.js';
import { t } from '../i18n.js';

export function eyeValue(state, on) {
  const eyes = state.eyes;
  if (!on || eyes?.training === null || eyes?.training === undefined) return '';
  if (eyes.paused) return t('hub-eyes-paused');
  if (eyes.etaS === null || eyes.etaS === undefined) return `${Math.floor(eyes.training * 100)}%`;
  return timeLeftWords(eyes.etaS, t);
}
