// The side panel over the real command layer (an App with the recording backend): a drag, a
// shade with the amount rule and a preset chip each make one undo step at the backend, and the
// rows follow the state events.
import '../../../desktop/web/src/style.css';
import { buildSidePanel } from '../../../desktop/web/src/adjust/side-panel.js';
import { h } from '../../../desktop/web/src/dom.js';
import { call, callForState, snapshot, subscribe, takeState } from '../../../desktop/web/src/frame.js';
import { t } from '../../../desktop/web/src/i18n.js';

const values = () => snapshot()?.values ?? {};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The real command layer answers on the app's threads: allow for a busy machine.
async function until(what, test) {
  for (let i = 0; i < 500; i++) {
    if (test()) return;
    await pause(20);
  }
  throw new Error(`${what}: not within 10 s; values ${JSON.stringify(values())}`);
}

let side;
const q = (selector) => side.el.querySelector(selector);
const pointer = (type, el) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: 'mouse' }));
function drag(id, moves) {
  const range = q(`.sl-row[data-id="${id}"] input`);
  pointer('pointerdown', range);
  for (const v of moves) {
    range.value = String(v);
    range.dispatchEvent(new Event('input', { bubbles: true }));
  }
  pointer('pointerup', range);
}

test('set up: a new look on the real command layer', async () => {
  await callForState('get_state', {});
  await subscribe((next) => takeState(next));
  await callForState('new_look', { name: 'Look 1' });
  side = buildSidePanel();
  document.getElementById('app').append(h('section', { class: 'preview' }, side.el));
  side.showTab('light');
  assert.notEqual(snapshot().lookId, 'default');
});

test('a drag is one undo step; the row follows the state', async () => {
  drag('light.brightness', [10, 20, 30]);
  await until('brightness 30', () => values()['light.brightness'] === 30);
  assert.equal(q('.sl-row[data-id="light.brightness"] .sl-value').textContent, '+30%');
  await call('undo', {});
  await until('undone', () => values()['light.brightness'] === undefined);
  assert.equal(q('.sl-row[data-id="light.brightness"] input').value, '0');
});

test('a lip shade with lips at 0 sets 60 in the same undo step', async () => {
  side.showTab('makeup');
  q(`#side-makeup .swatch[aria-label="${t('sl-shade-coral')}"]`).click();
  await until('coral at 60', () => values()['makeup.lips.shade'] === 'coral' && values()['makeup.lips.amount'] === 60);
  await call('undo', {});
  await until('both undone', () => values()['makeup.lips.shade'] === undefined && values()['makeup.lips.amount'] === undefined);
});

test('a preset chip applies the backend\'s preset and shows pressed; pressed again, the original', async () => {
  const chip = [...q('.preset-chips').children].find((c) => c.textContent === t('preset-statement-lip'));
  // The chips take one call at a time and show it ("busy"): a click meanwhile does nothing. The
  // second click comes once the first call has answered; the state it pushed can come before that.
  const answered = () => !q('.preset-chips').classList.contains('busy');
  chip.click();
  await until('statement lip', () => values()['makeup.lips.amount'] === 82 && answered());
  assert.equal(chip.getAttribute('aria-pressed'), 'true');
  chip.click();
  await until('original', () => values()['makeup.lips.amount'] === undefined);
  assert.equal(chip.getAttribute('aria-pressed'), 'false');
});

test('Reset clears the look and disables itself', async () => {
  drag('makeup.lips.shine', [40]);
  await until('shine', () => values()['makeup.lips.shine'] === 40);
  const reset = q('.side-reset:not(.voice)');
  assert.equal(reset.disabled, false);
  reset.click();
  await until('reset', () => values()['makeup.lips.shine'] === undefined);
  assert.equal(reset.disabled, true);
});
