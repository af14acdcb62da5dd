// Start-up, store, page guard, small window and page-wide listeners over the stub bridge.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { h } from '../../../desktop/web/src/dom.js';
import { bind, callForState, snapshot } from '../../../desktop/web/src/frame.js';
import { openMenu, overlayOpen } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { registerScreen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');

const seen = { settingsClose: [], approvalClose: 0, analysisStop: 0, settingsOpen: 0 };
const compactButton = h('button', { type: 'button', class: 'compact-toggle' }, 'Small window');
// The app pushes while the page builds (the camera coming up after a restart): one push lands
// between the first snapshot and the rest of start-up.
registerScreen('main', () => {
  stub.emitState(withState(baseState, { lookId: 'pushed-while-building' }));
  const topBar = h('header', { class: 'top', 'data-vz-drag-region': true }, compactButton);
  return { topBar, preview: h('section', { class: 'preview' }), picture: null, compactButton, dimmed: () => [topBar] };
});
registerScreen('settingsClose', (how) => seen.settingsClose.push(how));
registerScreen('approvalClose', () => seen.approvalClose++);
registerScreen('analysisStop', () => seen.analysisStop++);
registerScreen('settingsOpen', () => seen.settingsOpen++);

const early = [];
bind((s) => early.push(s.lookId));

stub.answer('get_state', withState(baseState, { lookId: 'first' }));
stub.answer('set_preview_active', null);
installPageListeners();
const started = start(app, {});

const page = () => app.querySelector(':scope > .page');
const flush = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));

test('start-up asks for the state, then tells the app the page is visible', async () => {
  await started;
  assert.deepEqual(stub.calls.slice(0, 2), [
    { cmd: 'get_state', args: {} },
    { cmd: 'set_preview_active', args: { active: true } },
  ]);
  assert.ok(page(), 'the page is built');
  assert.ok(page().querySelector(':scope > main.body > section.preview'), 'main holds the preview section');
  assert.equal(stub.listening('state'), 1, 'one subscription feeds the store');
  assert.equal(document.documentElement.classList.contains('in-app'), true);
});

test('a push that comes while the page is being built is the state the page shows', () => {
  assert.equal(snapshot().lookId, 'pushed-while-building');
  assert.deepEqual([early[0], early.at(-1)], ['first', 'pushed-while-building'], 'drawn from the push');
});

test('a function bound before the first snapshot drew at the first redraw; one bound after draws at once', () => {
  assert.deepEqual(early.slice(0, 1), ['first']);
  const late = [];
  bind((s) => late.push(s.lookId));
  assert.deepEqual(late, [snapshot().lookId]);
});

test('two state events redraw twice; an identical snapshot changes no element', async () => {
  const drawn = [];
  bind((s) => drawn.push(s.lookId));
  drawn.length = 0;
  const observer = new MutationObserver(() => {});
  stub.emitState(withState(baseState, { lookId: 'a' }));
  stub.emitState(withState(baseState, { lookId: 'b' }));
  assert.deepEqual(drawn, ['a', 'b']);
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(withState(baseState, { lookId: 'b' }));
  await flush();
  const records = observer.takeRecords();
  observer.disconnect();
  assert.deepEqual(drawn, ['a', 'b', 'b']);
  assert.deepEqual(records.map((r) => `${r.type} ${r.target.nodeName} ${r.attributeName ?? ''}`), []);
});

test('a state event before and after a command\'s answer: the last one wins', async () => {
  stub.answer('new_look', withState(baseState, { lookId: 'from-answer' }), { delay: 50 });
  const pending = callForState('new_look', { name: 'Look 2' });
  stub.emitState(withState(baseState, { lookId: 'from-event-before' }));
  assert.equal(snapshot().lookId, 'from-event-before');
  await clock.tickAsync(50);
  await pending;
  assert.equal(snapshot().lookId, 'from-answer');
  stub.emitState(withState(baseState, { lookId: 'from-event-after' }));
  assert.equal(snapshot().lookId, 'from-event-after');
});

test('the page is hidden without an account and inert while the account is locked', () => {
  const cases = [
    [{ account: null }, { hidden: true, inert: false }],
    [{ account: { locked: true, error: 'locked' } }, { hidden: false, inert: true }],
    [{ account: { locked: false } }, { hidden: false, inert: false }],
  ];
  for (const [patch, want] of cases) {
    stub.emitState(withState(baseState, patch));
    assert.deepEqual({ hidden: page().hidden, inert: page().inert }, want, JSON.stringify(patch));
    assert.equal(getComputedStyle(page()).display === 'none', want.hidden, 'shown only with an account');
  }
});

test('the small-window button is disabled while the small window is not allowed', () => {
  const cases = [
    ['all clear', {}, true],
    ['signed out', { signedIn: false }, false],
    ['capture pane open', { onboard: { pane: 'capture' } }, false],
    ['account locked', { account: { locked: true } }, false],
    ['clips question not answered', { settings: { improveAsked: false } }, false],
    ['clips saved without sound', { settings: { improve: true, improveVoice: false } }, false],
    ['clips not saved', { settings: { improve: false, improveVoice: false } }, true],
  ];
  for (const [name, patch, allowed] of cases) {
    stub.emitState(withState(baseState, patch));
    assert.equal(compactButton.disabled, !allowed, name);
  }
});

test('turning the small window on closes Settings at once, any overlay, the approval sheet and the analysis', () => {
  stub.emitState(baseState);
  seen.settingsClose.length = 0; // a recording shown before closed it too
  openMenu({ x: 10, y: 10 }, [{ label: 'One', run: () => {} }]);
  assert.ok(overlayOpen());
  stub.emitState(withState(baseState, { settings: { compact: true } }));
  stub.emitState(withState(baseState, { settings: { compact: true }, lookId: 'x' }));
  assert.deepEqual(seen.settingsClose, [{ instant: true }]);
  assert.equal(seen.approvalClose, 1);
  assert.equal(seen.analysisStop, 1);
  assert.equal(overlayOpen(), false);
  stub.emitState(baseState);
});

test('open-settings opens Settings, but not while the page is inert', () => {
  stub.emit('open-settings');
  assert.equal(seen.settingsOpen, 1);
  stub.emitState(withState(baseState, { account: { locked: true } }));
  stub.emit('open-settings');
  assert.equal(seen.settingsOpen, 1);
  stub.emitState(baseState);
});

test('the context menu is suppressed except in text fields', () => {
  const cases = [
    [h('input', { type: 'text' }), false],
    [h('input', { type: 'email' }), false],
    [h('input', {}), false],
    [h('input', { type: 'range' }), true],
    [h('input', { type: 'checkbox' }), true],
    [h('input', { type: 'radio' }), true],
    [h('textarea', {}), false],
    [h('select', {}, h('option', {}, 'a')), false],
    [h('div', { contentEditable: 'true' }, 'edit me'), false],
    [h('button', { type: 'button' }, 'b'), true],
    [h('p', {}, 'text'), true],
  ];
  const box = h('div', {}, cases.map(([el]) => el));
  document.body.append(box);
  for (const [el, suppressed] of cases) {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    el.dispatchEvent(event);
    assert.equal(event.defaultPrevented, suppressed, el.outerHTML);
  }
  box.remove();
});

test('the element factory: properties, attributes, listeners, style map, text children, icons only as markup', () => {
  let clicked = 0;
  const el = h('button', {
    class: ['a', null, 'b'], type: 'button', disabled: true, 'data-x': 'y', 'aria-label': 'Go', hidden: false,
    title: null, onclick: () => clicked++, style: { '--tone': '#123456', marginTop: '3px' },
  }, 'one ', 2, null, false, ['<b>three</b>']);
  assert.equal(el.className, 'a b');
  assert.equal(el.disabled, true);
  assert.equal(el.getAttribute('data-x'), 'y');
  assert.equal(el.hasAttribute('title'), false);
  assert.equal(el.style.getPropertyValue('--tone'), '#123456');
  assert.equal(el.style.marginTop, '3px');
  assert.equal(el.textContent, 'one 2<b>three</b>');
  assert.equal(el.querySelector('b'), null);
  el.disabled = false;
  el.click();
  assert.equal(clicked, 1);
  assert.throws(() => h('div', { html: '<img src=x onerror=alert(1)>' }), /icon/);
  assert.throws(() => h('div', { style: 'color: red' }), /style/);
});

test('the stub bridge has exactly the members of the shell\'s bridge object', async () => {
  const { BRIDGE_MEMBERS, bridgeShape } = await import('../support/bridge-members.js');
  assert.deepEqual(bridgeShape(window.__VZ__), {
    members: BRIDGE_MEMBERS,
    frozen: true,
    types: BRIDGE_MEMBERS.map(() => 'function'),
  });
  await assert.rejects(window.__VZ__.invoke('no_such_command', {}), 'Command no_such_command not found');
  assert.equal(window.__VZ__.frameUrl('/a b/c'), 'vzframe://localhost/a%20b/c');
});
