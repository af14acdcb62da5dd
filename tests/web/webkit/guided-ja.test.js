// The guided recording in Japanese: the why line and the words of a retry are joined without a
// space, and the intro, flash and run as they look in the language.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { t } from '../../../desktop/web/src/i18n.js';
import { guidedPage } from '../support/guided-page.js';
import { baseState } from '../support/state.js';

const { stub, flush, advance, sent, run, line, button, emit } = guidedPage(baseState);
stub.answer('shot_summary', { frames: 300, face: 1, chin: 0, frontal: 0.2 });
const started = start(document.getElementById('app'), {});

test('a retry in Japanese: "Once more." and the reason joined without a space, before the instruction', async () => {
  await started;
  await flush();
  emit({ onboard: { pane: 'capture', shots: ['still', 'free_talk'], routine: 'onboard', next: 0, speed: 1 } });
  await advance(600);
  assert.equal(line(), t('onboard-intro', { minutes: 1 }));
  snapshot('guided-intro-ja-light');
  button('onboard-start').click();
  await advance(1000);
  snapshot('guided-flash-ja-light');
  await advance(2200 + 10000 + 300);
  const why = t('onboard-once-more') + t('onboard-again-frontal');
  assert.equal(document.querySelector('.stage .onboard-flash-why').textContent, why);
  assert.equal(sent('say').at(-1).args.text, why + t('shot-still-instruction'));
  await advance(2000);
  assert.equal(line(), why + t('shot-still-instruction'), 'on the line without a space too');
  snapshot('guided-run-ja-light');
});
