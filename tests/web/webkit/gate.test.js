// The sign-in gate over the stub bridge: e-mail mode, code mode, errors, and the greeting.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { snapshot } from '../../../desktop/web/src/frame.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));

stub.answer('get_state', withState(baseState, { signedIn: false, account: null }));
stub.answer('set_preview_active', null);
stub.answer('send_code', null);
const started = start(app, {});

const gate = () => app.querySelector('.gate');
const field = () => gate().querySelector('.gate-field');
const error = () => gate().querySelector('.gate-error').textContent;
const note = () => gate().querySelector('.gate-note').textContent;
const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const type = (text) => {
  field().value = text;
  field().dispatchEvent(new InputEvent('input', { bubbles: true }));
};
const enter = () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
const button = (text) => [...gate().querySelectorAll('button')].find((b) => b.textContent === text);

test('the gate opens in e-mail mode, a drag region, with its actions hidden', async () => {
  await flush();
  assert.ok(gate(), 'the gate is shown');
  assert.equal(gate().hasAttribute('data-vz-drag-region'), true);
  assert.equal(field().type, 'email');
  assert.equal(field().maxLength, 200);
  assert.equal(field().getAttribute('aria-label'), 'Enter email to receive sign-in code');
  assert.equal(field().spellcheck, false);
  assert.equal(gate().querySelector('.gate-actions').hidden, true);
  assert.equal(document.activeElement, field());
});

test('bad e-mails send nothing and say so; typing clears the error', () => {
  for (const bad of ['ada@example', 'ada,lovelace@example.com', 'ada@exa;mple.com']) {
    type(bad);
    enter();
    assert.equal(error(), "That email doesn't look right.", bad);
  }
  type('ada@example.co');
  assert.equal(error(), '');
  type('   ');
  enter();
  assert.equal(sent('send_code').length, 0);
});

test('a good e-mail sends the code and switches to code mode', async () => {
  type(' ada@example.com ');
  enter();
  assert.equal(field().disabled, true, 'disabled while sending');
  await flush();
  assert.deepEqual(sent('send_code').map((c) => c.args), [{ email: 'ada@example.com' }]);
  assert.equal(field().disabled, false);
  assert.equal(field().inputMode, 'numeric');
  assert.equal(field().value, '');
  assert.equal(field().getAttribute('aria-label'), 'Code');
  assert.equal(note(), 'Vesmor sent a code to ada@example.com.');
  assert.equal(gate().querySelector('.gate-actions').hidden, false);
});

test('"Send a new code" stays in code mode and says a new code went out', async () => {
  button('Send a new code').click();
  await flush();
  assert.equal(sent('send_code').length, 2);
  assert.equal(error(), 'Vesmor sent a new code.');
  assert.equal(field().getAttribute('aria-label'), 'Code');
});

test('technical or empty sign-in errors show the gate\'s own words; readable ones show as text', async () => {
  const cases = [
    ['the server said 502', 'Vesmor couldn\'t sign you in just now. Try again in a minute.'],
    ['{"code": 7}', 'Vesmor couldn\'t sign you in just now. Try again in a minute.'],
    ['<b>bold</b>', 'Vesmor couldn\'t sign you in just now. Try again in a minute.'],
    ['', 'Vesmor couldn\'t sign you in just now. Try again in a minute.'],
    ['Error: That code has expired.', 'That code has expired.'],
  ];
  for (const [text, shown] of cases) {
    stub.fail('sign_in', text);
    type('654321');
    await flush();
    assert.equal(error(), shown, text);
    assert.equal(gate().querySelector('.gate-error').children.length, 0, 'text only');
    assert.equal(field().disabled, false);
  }
});

test('typing keeps at most six digits and clears the error until the sixth', () => {
  stub.fail('sign_in', 'nope');
  type('12a');
  assert.equal(field().value, '12');
  assert.equal(error(), '');
});

test('"Use another email" goes back with the last address selected', () => {
  button('Use another email').click();
  assert.equal(field().type, 'email');
  assert.equal(field().value, 'ada@example.com');
  assert.equal(note(), '');
  assert.equal(gate().querySelector('.gate-actions').hidden, true);
});

test('the greeting glides on every 3.5 s, pauses under the pointer, and jumps from a copy to the real card', async () => {
  const track = gate().querySelector('.greet-track');
  const at = () => Number(track.style.getPropertyValue('--at'));
  const on = () => [...track.children].findIndex((c) => c.classList.contains('on'));
  assert.equal(at(), 1);
  assert.deepEqual([...track.children].map((c) => c.dataset.card), ['eyes', 'look', 'voice', 'eyes', 'look']);
  clock.tick(3500);
  assert.deepEqual([at(), on()], [2, 2]);
  gate().querySelector('.greeting').dispatchEvent(new PointerEvent('pointerenter'));
  clock.tick(7000);
  assert.equal(at(), 2, 'no advance under the pointer');
  gate().querySelector('.greeting').dispatchEvent(new PointerEvent('pointerleave'));
  clock.tick(3500);
  clock.tick(3500);
  assert.equal(at(), 4, 'on the copy of the look card');
  assert.equal(track.classList.contains('glide'), true);
  clock.tick(750);
  assert.deepEqual([at(), on()], [1, 1], 'the real look card');
  assert.equal(track.classList.contains('glide'), false, 'without a transition');
  track.children[0].click();
  assert.equal(at(), 0);
  clock.tick(750);
  assert.equal(at(), 3, 'the first copy stands for the last eyes card');
  const waves = gate().querySelectorAll('.wave');
  assert.equal(waves.length, 2);
  const bars = [...waves[0].querySelectorAll('.wave-bars i')];
  assert.equal(bars.length, 34);
  assert.equal(bars[0].style.height, `${Math.round(5 + Math.abs(Math.sin(1.3) * Math.cos(2.6)) * 20)}px`);
  assert.equal(waves[1].classList.contains('soft'), true);
  assert.equal(waves[1].textContent, 'Softer');
});

test('pasting "12 34 56" signs in with 123456; the answer becomes the state and the gate leaves', async () => {
  type('ada@example.com');
  enter();
  await flush();
  const answer = withState(baseState, { lookId: 'after-sign-in' });
  stub.answer('sign_in', answer);
  type('12 34 56');
  await flush();
  await started;
  assert.deepEqual(stub.calls.filter((c) => c.cmd === 'sign_in').at(-1).args, { email: 'ada@example.com', code: '123456' });
  assert.equal(gate(), null);
  assert.equal(snapshot().lookId, 'after-sign-in');
  assert.ok(app.querySelector(':scope > .page'), 'the main window is built');
});

test('under reduced motion the greeting never advances by itself and a copy jumps at once', async () => {
  const { buildGreeting } = await import('../../../desktop/web/src/welcome/greeting.js');
  const real = window.matchMedia;
  window.matchMedia = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)', media: query,
    addEventListener() {}, removeEventListener() {} });
  try {
    const greeting = buildGreeting({});
    const track = greeting.el.querySelector('.greet-track');
    clock.tick(10000);
    assert.equal(track.style.getPropertyValue('--at'), '1');
    track.children[4].click();
    assert.equal(track.style.getPropertyValue('--at'), '1', 'the copy jumps to the real card at once');
    assert.equal(track.classList.contains('glide'), false);
    greeting.stop();
  } finally {
    window.matchMedia = real;
  }
});
