// Kept snapshots of the guided recording in one language: the intro, the flash and the run.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { start } from '../../../desktop/web/src/startup.js';
import { guidedPage } from '../support/guided-page.js';
import { baseState } from '../support/state.js';

export function registerGuidedShots(expected, modes) {
  const page = guidedPage(baseState);
  page.stub.answer('chat_get', { look: 'default', messages: [], transforms: [], rounds: [], voiceRounds: [], on: null, kept: null });
  const started = start(document.getElementById('app'), {});

  test(`the page's language is ${expected}`, async () => {
    await started;
    await page.flush();
    assert.equal(lang, expected);
  });

  for (const mode of modes) {
    test(`guided recording snapshots, ${mode}`, async () => {
      page.emit({ settings: { theme: mode } });
      await page.open({ shots: ['still', 'free_talk'] });
      assert.equal(page.line(), t('onboard-intro', { minutes: 1 }));
      await snapshot(`guided-intro-${lang}-${mode}`);
      await page.begin();
      await page.advance(1000);
      assert.ok(page.flashing());
      await snapshot(`guided-flash-${lang}-${mode}`);
      await page.advance(4000);
      assert.equal(page.run().dataset.shot, '1', 'the first shot runs');
      await snapshot(`guided-run-${lang}-${mode}`);
      await page.close();
    });
  }
}
