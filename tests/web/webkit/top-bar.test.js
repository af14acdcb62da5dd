// The top bar over the stub bridge: shortcuts, typing into the chat, the photo badges, the
// small-window switch, failures, and redrawing from an unchanged snapshot.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { h } from '../../../desktop/web/src/dom.js';
import { snapshot } from '../../../desktop/web/src/frame.js';
import { closeOverlay, hideToast, openMenu, overlayOpen, toastShowing } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { registerScreen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { contextMenuOn, dragBy, menuItems, flush, key, registerMainWithTopBar } from './top-bar-support.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const main = registerMainWithTopBar();
const { stage, seen } = main;
const chatPane = main.side.chat;
const screens = { settingsOpen: 0, settingsClose: [], approvalClose: 0, analysisStop: 0, analysisResume: 0 };
registerScreen('settingsOpen', () => screens.settingsOpen++);
registerScreen('settingsClose', (how) => screens.settingsClose.push(how));
registerScreen('approvalClose', () => screens.approvalClose++);
registerScreen('analysisStop', () => screens.analysisStop++);
registerScreen('analysisResume', () => screens.analysisResume++);
const typed = [];
chatPane.type = (k) => typed.push(k);

const looks = [
  { id: 'default', name: 'Default', values: {} },
  { id: 'a', name: 'Morning', values: {} },
  { id: 'b', name: 'Evening', values: {} },
];
const state = withState(baseState, { looks, lookId: 'a', enabled: true });
stub.answer('get_state', state);
stub.answer('set_preview_active', null);
for (const cmd of ['apply_look', 'set_enabled', 'undo', 'redo', 'quit_app', 'finish_look_deletes', 'chat_get']) {
  stub.answer(cmd, null);
}
installPageListeners();
const started = start(document.getElementById('app'), {});

// The calls since `mark`, but the small window's chat_get (asked the first time it shows).
const since = (mark) => stub.calls.slice(mark).filter((c) => c.cmd !== 'chat_get').map((c) => [c.cmd, c.args]);
const field = h('input', { type: 'text', class: 'some-field' });
document.body.append(field);

test('the top bar: brand, look tabs with the underline, the small-window button and the gear', async () => {
  await started;
  clock.tick(20);
  assert.equal(main.top.el.tagName, 'HEADER');
  assert.ok(main.top.el.matches('.top[data-vz-drag-region]'));
  assert.equal(main.top.el.querySelector('.brand').textContent, 'Vesmor');
  const nav = main.top.el.querySelector('nav.look-tabs');
  assert.equal(nav.getAttribute('aria-label'), 'Looks');
  const tabs = [...nav.querySelectorAll('.look-tab')];
  assert.deepEqual(tabs.map((t) => [t.textContent, t.dataset.id, t.getAttribute('aria-current')]),
    [['Default', 'default', null], ['Morning', 'a', 'true'], ['Evening', 'b', null]]);
  assert.equal(nav.nextElementSibling.nextElementSibling.getAttribute('aria-label'), 'New look');
  assert.equal(main.top.compactButton.getAttribute('aria-label'), 'Small window');
  assert.equal(main.top.el.querySelector('.gear').getAttribute('aria-label'), 'Settings');
  const underline = main.top.el.querySelector('.look-underline').getBoundingClientRect();
  const on = tabs[1].getBoundingClientRect();
  assert.deepEqual([underline.left, underline.width], [on.left, on.width], 'under the current tab');
  assert.equal(main.top.el.getBoundingClientRect().height, 76);
});

test('the underline animates only when the current look changed', () => {
  const underline = main.top.el.querySelector('.look-underline');
  const observer = new MutationObserver(() => {});
  // Whether the underline jumped (its transition switched off for the move) after `emit`.
  const jumped = (emit) => {
    observer.observe(underline, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
    emit();
    clock.tick(20);
    const records = observer.takeRecords();
    observer.disconnect();
    return records.some((r) => (r.oldValue ?? '').split(' ').includes('jump'));
  };
  assert.equal(jumped(() => stub.emitState(withState(state, { lookId: 'b' }))), false, 'a new current look moves it');
  assert.equal(getComputedStyle(underline).transitionDuration.split(',')[0], '0.22s', 'in 0.22 s');
  const more = [...looks, { id: 'c', name: 'Night', values: {} }];
  assert.equal(jumped(() => stub.emitState(withState(state, { lookId: 'b', looks: more }))), true,
    'new tabs under the same current look: it jumps');
  assert.equal(jumped(() => window.dispatchEvent(new Event('resize'))), true, 'a resize places it without moving');
  stub.emitState(state);
  clock.tick(20);
});

test('Delete is disabled with one look', () => {
  stub.emitState(withState(state, { looks: [looks[1]], lookId: 'a' }));
  contextMenuOn(main.top.el.querySelector('.look-tab'));
  const items = menuItems();
  assert.deepEqual(items.map((i) => [i.textContent, i.disabled]), [['Rename', false], ['Delete', true]]);
  const mark = stub.calls.length;
  items[1].click();
  assert.deepEqual(since(mark), []);
  closeOverlay();
  stub.emitState(state);
});

test('a failed delete shows its error and no Undo toast', async () => {
  stub.fail('delete_look', 'the last look can\'t be deleted');
  const mark = stub.calls.length;
  contextMenuOn(main.top.el.querySelector('.look-tab[data-id="b"]'));
  menuItems()[1].click();
  await flush();
  assert.deepEqual(since(mark).map(([c]) => c), ['delete_look']);
  assert.equal(document.querySelector('.toast-text').textContent, 'the last look can\'t be deleted');
  assert.equal(document.querySelector('.toast-undo'), null);
  hideToast();
});

test('a second toast finishes the pending deletion at once', async () => {
  stub.answer('delete_look', withState(state, { looks: [looks[0], looks[1]] }));
  contextMenuOn(main.top.el.querySelector('.look-tab[data-id="b"]'));
  menuItems()[1].click();
  await flush();
  const mark = stub.calls.length;
  stub.fail('new_look', 'Command new_look failed');
  main.top.el.querySelector('.look-new').click();
  await flush();
  assert.deepEqual(since(mark).map(([c]) => c), ['new_look', 'finish_look_deletes']);
  assert.equal(document.querySelector('.toast-text').textContent, 'Command new_look failed', 'a failed new look is told');
  hideToast();
});

test('a failed rename or reorder brings back the tabs of the last snapshot', async () => {
  stub.emitState(state);
  clock.tick(20);
  stub.fail('rename_look', 'no such look');
  main.top.el.querySelector('.look-tab[data-id="b"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  const field = main.top.el.querySelector('.look-rename');
  field.value = 'Late';
  let heard = 0;
  const listener = () => heard++;
  window.addEventListener('keydown', listener);
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  window.removeEventListener('keydown', listener);
  assert.equal(heard, 0, 'Escape stops at the field');
  main.top.el.querySelector('.look-tab[data-id="b"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  main.top.el.querySelector('.look-rename').value = 'Late';
  main.top.el.querySelector('.look-rename').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await flush();
  assert.deepEqual([...main.top.el.querySelectorAll('.look-tab')].map((t) => t.textContent), ['Default', 'Morning', 'Evening']);

  stub.fail('move_look', 'the Default look stays first');
  const mark = stub.calls.length;
  dragBy(main.top.el.querySelector('.look-tab[data-id="b"]'), -400);
  clock.tick(160);
  await flush();
  assert.deepEqual(since(mark), [['move_look', { id: 'b', to: 1 }]]);
  const tabs = [...main.top.el.querySelectorAll('.look-tab')];
  assert.deepEqual(tabs.map((t) => [t.dataset.id, t.style.transform]), [['default', ''], ['a', ''], ['b', '']]);
  assert.equal(main.top.el.querySelector('.look-tabs').classList.contains('reordering'), false);
});

// The shortcut table: keys, where the focus is, whether in the small window, what is sent.
test('shortcuts in the main window and in the small window', async () => {
  const cases = [
    ['Cmd+2 chooses the second look', '2', { metaKey: true }, false, null, [['apply_look', { id: 'a' }]], true],
    ['Ctrl counts as Cmd', '3', { ctrlKey: true }, false, null, [['apply_look', { id: 'b' }]], true],
    ['Cmd+4 with three looks does nothing', '4', { metaKey: true }, false, null, [], false],
    ['Cmd+Shift+E turns effects off', 'E', { metaKey: true, shiftKey: true }, false, null,
      [['set_enabled', { enabled: false }]], true],
    ['Cmd+Z undoes', 'z', { metaKey: true }, false, null, [['undo', {}]], true],
    ['Cmd+Shift+Z redoes', 'Z', { metaKey: true, shiftKey: true }, false, null, [['redo', {}]], true],
    ['Cmd+Z in a text field is the field\'s', 'z', { metaKey: true }, false, field, [], false],
    ['a key without Cmd or Ctrl is no shortcut', 'z', { altKey: true }, false, null, [], false],
    ['Cmd+Z in the small window does nothing', 'z', { metaKey: true }, true, null, [], false],
    ['Cmd+N in the small window does nothing', 'n', { metaKey: true }, true, null, [], false],
    ['Cmd+1 in the small window chooses', '1', { metaKey: true }, true, null, [['apply_look', { id: 'default' }]], true],
    ['Cmd+Q in the small window quits', 'q', { metaKey: true }, true, null, [['quit_app', {}]], true],
    ['Cmd+O leaves the small window', 'o', { metaKey: true }, true, null, [['set_compact', { on: false }]], true],
  ];
  stub.answer('set_compact', (args) => withState(state, { settings: { compact: args.on } }));
  for (const [name, k, mods, compact, focus, want, prevented] of cases) {
    stub.emitState(withState(state, { settings: { compact } }));
    if (focus) focus.focus();
    else document.activeElement?.blur?.();
    const mark = stub.calls.length;
    const event = key(k, mods);
    await flush();
    assert.deepEqual(since(mark), want, name);
    assert.equal(event.defaultPrevented, prevented, `${name}: default prevented`);
  }
  stub.emitState(state);
});

test('Cmd+N makes a look; Cmd+, opens Settings, from the small window after leaving it', async () => {
  stub.answer('new_look', (args) => withState(state, {
    looks: [...looks, { id: 'n', name: args.name, values: {} }], lookId: 'n',
  }));
  stub.answer('rename_look', null);
  const mark = stub.calls.length;
  key('n', { metaKey: true });
  await flush();
  assert.deepEqual(since(mark), [['new_look', { name: 'Look 4' }]]);
  assert.equal(main.top.el.querySelector('.look-rename')?.dataset.id, 'n', 'renaming the new look');

  // Cmd+N again while that rename is open: the rename is committed first, the newest look renamed.
  main.top.el.querySelector('.look-rename').value = 'Named';
  stub.answer('new_look', (args) => withState(state, {
    looks: [...looks, { id: 'n', name: 'Named', values: {} }, { id: 'n2', name: args.name, values: {} }], lookId: 'n2',
  }));
  key('n', { metaKey: true });
  await flush();
  assert.deepEqual(since(mark).slice(1), [['rename_look', { id: 'n', name: 'Named' }], ['new_look', { name: 'Look 5' }]]);
  assert.equal(main.top.el.querySelector('.look-rename')?.dataset.id, 'n2');
  key('Escape', {}, main.top.el.querySelector('.look-rename'));
  stub.emitState(state);
  const before = stub.calls.length;
  key('n', { metaKey: true, shiftKey: true });
  await flush();
  assert.deepEqual(since(before), [], 'Cmd+Shift+N makes nothing');

  const opened = screens.settingsOpen;
  key(',', { metaKey: true });
  assert.equal(screens.settingsOpen, opened + 1);
  stub.emitState(withState(state, { settings: { compact: true } }));
  const leaving = stub.calls.length;
  key(',', { ctrlKey: true });
  assert.equal(screens.settingsOpen, opened + 1, 'not before the full window is back');
  await flush();
  assert.deepEqual(since(leaving), [['set_compact', { on: false }]]);
  assert.equal(screens.settingsOpen, opened + 2);
  assert.equal(snapshot().settings.compact, false);
});

test('no shortcut while the page is inert', async () => {
  stub.emitState(withState(state, { account: { locked: true } }));
  const mark = stub.calls.length;
  key('2', { metaKey: true });
  key('x');
  await flush();
  assert.deepEqual(since(mark), []);
  stub.emitState(state);
});

test('a printable key outside a field switches to Describe and reaches the chat', () => {
  const cases = [
    ['a letter', 'a', {}, () => {}, ['describe'], ['a']],
    ['a kana', 'あ', {}, () => {}, ['describe'], ['あ']],
    ['a space', ' ', {}, () => {}, [], []],
    ['a named key', 'ArrowLeft', {}, () => {}, [], []],
    ['with Alt', 'a', { altKey: true }, () => {}, [], []],
    ['in a text field', 'a', {}, () => field.focus(), [], []],
    ['with a menu open', 'a', {}, () => openMenu({ x: 5, y: 5 }, [{ label: 'x', run: () => {} }]), [], []],
    ['while Settings is open', 'a', {}, () => stage.el.classList.add('setting'), [], []],
    ['while the first-open card shows', 'a', {}, () => stage.el.classList.add('welcoming'), [], []],
    ['in the small window', 'a', {}, () => stub.emitState(withState(state, { settings: { compact: true } })), [], []],
    ['while the chat\'s sheet is up', 'a', {}, () => {
      chatPane.blocking = () => true;
    }, [], []],
  ];
  for (const [name, k, mods, arrange, tabs, keys] of cases) {
    stub.emitState(state);
    document.activeElement?.blur?.();
    seen.tabs.length = 0;
    typed.length = 0;
    arrange();
    key(k, mods);
    assert.deepEqual([seen.tabs, typed], [tabs, keys], name);
    stage.el.classList.remove('setting', 'welcoming');
    chatPane.blocking = () => false;
    if (overlayOpen()) key('Escape');
  }
  stub.emitState(state);
});

test('badges sit under their tabs, follow them, and leave while the tab is scrolled out', async () => {
  stub.emitState(state);
  clock.tick(20);
  main.top.setWanted(['b', 'gone']);
  const badges = () => [...document.querySelectorAll('.look-wants')];
  assert.equal(badges().length, 1, 'a look without a tab has no badge on the page');
  const badge = badges()[0];
  assert.equal(badge.textContent, 'Ready for your photos');
  const place = () => {
    const tab = main.top.el.querySelector('.look-tab[data-id="b"]').getBoundingClientRect();
    const box = badge.getBoundingClientRect();
    const middle = tab.left + tab.width / 2;
    assert.ok(Math.abs(box.left + box.width / 2 - middle) <= 1, 'centred under the tab');
    assert.equal(Math.round(box.top), Math.round(tab.top + tab.height / 2 + 14));
    assert.equal(badge.style.getPropertyValue('--arrow'), `${Math.round(middle - Math.round(box.left))}px`);
  };
  place();

  // Many looks: the bar scrolls and the badge goes with its tab.
  const many = [...looks, ...Array.from({ length: 14 }, (_, i) => ({ id: `m${i}`, name: `Look number ${i + 4}`, values: {} }))];
  stub.emitState(withState(state, { looks: many, lookId: 'm13' }));
  clock.tick(20);
  const nav = main.top.el.querySelector('.look-tabs');
  assert.ok(nav.scrollLeft > 0, 'the current tab scrolled into view');
  assert.equal(badge.isConnected, false, 'off the page while its tab is scrolled out');
  nav.scrollLeft = 0;
  nav.dispatchEvent(new Event('scroll'));
  assert.equal(badge.isConnected, true, 'back once its tab shows');
  place();

  const mark = stub.calls.length;
  badge.click();
  await flush();
  assert.deepEqual(since(mark), [['apply_look', { id: 'b' }]]);
  stub.emitState(withState(state, { settings: { compact: true } }));
  assert.equal(getComputedStyle(badge).display, 'none', 'hidden in the small window');
  stub.emitState(state);
  main.top.setWanted([]);
  assert.equal(badges().length, 0);
});

test('seven looks: "+" stays on screen, an arrow shows where tabs are scrolled out, names that share a beginning differ', async () => {
  const wedding = 'Wonderful weekend wedding';
  const many = [looks[0], ...Array.from({ length: 6 }, (_, i) => ({ id: `w${i}`, name: `${wedding} ${i + 1}`, values: {} }))];
  stub.emitState(withState(state, { looks: many, lookId: 'w5' }));
  clock.tick(20);
  const nav = main.top.el.querySelector('nav.look-tabs');
  const box = (el) => el.getBoundingClientRect();
  const shows = (el) => box(el).width > 0 && box(el).left >= 0 && box(el).right <= window.innerWidth;
  const plus = main.top.el.querySelector('.look-new');
  const back = main.top.el.querySelector('.look-scroll-back');
  const on = main.top.el.querySelector('.look-scroll-on');
  const tabs = [...nav.querySelectorAll('.look-tab')];
  assert.ok(nav.scrollWidth > nav.clientWidth, 'the tabs need more room than the bar has');
  assert.ok(shows(plus) && box(plus).left >= box(nav).right - 0.5, '"+" on screen, beside the strip');
  assert.ok(box(tabs[0]).right <= box(nav).left + 1, 'the first tab scrolled out to the left');
  assert.ok(shows(back) && box(back).right <= box(nav).left + 0.5, 'an arrow on the left says so');
  assert.equal(box(on).width, 0, 'nothing hidden on the right: no arrow there');

  // Every tab's words differ from the others'; the tooltip and the accessible name have it all.
  const words = tabs.map((tab) => tab.textContent);
  assert.equal(new Set(words).size, words.length, words.join(' | '));
  for (const [i, tab] of tabs.slice(1).entries()) {
    assert.ok(tab.textContent.endsWith(` ${i + 1}`) && tab.textContent.includes('…'), tab.textContent);
    assert.equal(tab.title, `${wedding} ${i + 1}`);
    assert.equal(tab.getAttribute('aria-label'), `${wedding} ${i + 1}`);
    assert.ok(tab.scrollWidth <= tab.clientWidth, `${tab.textContent} shows whole`);
  }

  // The left arrow scrolls back to the start; then the right one shows and "+" is still there.
  back.click();
  for (let i = 0; i < 50 && nav.scrollLeft > 0; i += 1) {
    clock.tick(20);
    await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 20));
  }
  nav.dispatchEvent(new Event('scroll'));
  assert.equal(nav.scrollLeft, 0);
  assert.ok(box(tabs[0]).left >= box(nav).left - 0.5, 'the first tab shows');
  assert.equal(box(back).width, 0, 'no left arrow at the start');
  assert.ok(shows(on) && box(on).left >= box(nav).right - 0.5, 'the right arrow says more tabs follow');
  assert.ok(shows(plus));
  stub.emitState(state);
  clock.tick(20);
  assert.equal(box(on).width, 0, 'three looks fit: no arrows');
  assert.equal(box(back).width, 0);
});

test('the small-window button closes Settings and any overlay at once, then asks for the small window', async () => {
  stub.emitState(state);
  openMenu({ x: 5, y: 5 }, [{ label: 'x', run: () => {} }]);
  screens.settingsClose.length = 0;
  const stops = screens.analysisStop;
  stub.answer('set_compact', (args) => withState(state, { settings: { compact: args.on } }), { delay: 50 });
  const mark = stub.calls.length;
  main.top.compactButton.click();
  assert.deepEqual(screens.settingsClose, [{ instant: true }]);
  assert.equal(overlayOpen(), false);
  assert.equal(screens.analysisStop, stops + 1);
  await clock.tickAsync(50);
  assert.deepEqual(since(mark), [['set_compact', { on: true }]]);
  assert.equal(snapshot().settings.compact, true, 'the answer is the state');
  assert.ok(document.documentElement.classList.contains('compact'));
  assert.equal(getComputedStyle(main.top.el).display, 'none', 'no top bar in the small window');

  const resumed = screens.analysisResume;
  await Promise.all([main.top.leaveCompact(), clock.tickAsync(50)]);
  assert.equal(snapshot().settings.compact, false);
  assert.equal(screens.analysisResume, resumed + 1);
  const before = stub.calls.length;
  await main.top.leaveCompact();
  assert.deepEqual(since(before), [], 'leaving the full window asks nothing');

  stub.fail('set_compact', 'the whole app is needed now');
  main.top.compactButton.click();
  await flush();
  assert.ok(toastShowing());
  assert.equal(document.querySelector('.toast-text').textContent, 'the whole app is needed now');
  hideToast();
});

test('the gear opens Settings, and closes it while pressed', () => {
  const gear = main.top.el.querySelector('.gear');
  const opened = screens.settingsOpen;
  gear.click();
  assert.equal(screens.settingsOpen, opened + 1);
  gear.setAttribute('aria-pressed', 'true');
  screens.settingsClose.length = 0;
  gear.click();
  assert.deepEqual(screens.settingsClose, [{ instant: false }]);
  gear.setAttribute('aria-pressed', 'false');
});

test('re-sending the same snapshot changes nothing in the top bar', async () => {
  stub.emitState(state);
  clock.tick(20);
  const observer = new MutationObserver(() => {});
  observer.observe(main.top.el, { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  clock.tick(20);
  await flush();
  const records = observer.takeRecords();
  observer.disconnect();
  assert.deepEqual(records.map((r) => `${r.type} ${r.target.className} ${r.attributeName ?? ''}`), []);
});
