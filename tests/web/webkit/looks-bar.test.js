// The looks bar over the real look commands: the shell's bridge to a real App with the recording
// backend. What the page sends is read off the bridge's message handler.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { h } from '../../../desktop/web/src/dom.js';
import { buildTopBar } from '../../../desktop/web/src/hub/top-bar.js';
import { call, callForState, snapshot, subscribe, takeState } from '../../../desktop/web/src/frame.js';
import { overlayOpen, closeOverlay, toastShowing } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { contextMenuOn, menuItems, dragBy, flush, key, pointer, standIns, tabNames, tabOf, until } from './top-bar-support.js';

const clock = window.__vzClock;
const handlers = window.webkit.messageHandlers;

// Every command the page sends, as { cmd, args }.
const sent = [];
const vz = handlers.vz;
const post = vz.postMessage.bind(vz);
vz.postMessage = (text) => {
  sent.push(JSON.parse(text));
  return post(text);
};
const sentSince = (mark, cmd) => sent.slice(mark).filter((c) => !cmd || c.cmd === cmd);


installPageListeners();
const { stage, side } = standIns();
const top = buildTopBar({ stage, side });
document.getElementById('app').append(h('div', { class: 'page' }, top.el, h('main', { class: 'body' }, stage.el)));

const ready = (async () => {
  await callForState('get_state', {});
  await subscribe((next) => takeState(next));
})();

const frame = () => clock.tick(20); // the tabs place their underline on the next frame
const looksNow = () => snapshot().looks.map((l) => l.name);
const field = () => top.el.querySelector('.look-rename');

test('with looks "Look 3" and "Look 4", a new look is "Look 5", made current and renamed at once', async () => {
  await ready;
  await call('new_look', { name: 'Look 3' });
  await call('new_look', { name: 'Look 4' });
  await until(() => snapshot().looks.length === 3, 'two looks');
  frame();
  assert.deepEqual(tabNames(top), ['Default', 'Look 3', 'Look 4']);
  const mark = sent.length;
  top.el.querySelector('.look-new').click();
  await until(() => field(), 'the rename field');
  assert.deepEqual(sentSince(mark, 'new_look').map((c) => c.args), [{ name: 'Look 5' }]);
  const made = snapshot().looks.find((l) => l.name === 'Look 5');
  assert.equal(snapshot().lookId, made.id, 'the new look is current');
  assert.equal(field().dataset.id, made.id);
  assert.equal(document.activeElement, field(), 'the field has the focus');
  assert.equal(field().selectionStart, 0);
  assert.equal(field().selectionEnd, 'Look 5'.length, 'its text selected');
  assert.ok(field().classList.contains('on'), 'marked as the current look');
  assert.deepEqual([field().spellcheck, field().autocomplete, field().getAttribute('aria-label')],
    [false, 'off', 'Look name'], 'no spell checking or completion');
});

test('the rename field is as wide as its text + 2 px, also in the CJK fonts', async () => {
  const cases = ['Look 5', 'W', '', '春のメイク', '봄 메이크업', '春天的妝容 with Latin'];
  const canvas = document.createElement('canvas').getContext('2d');
  for (const text of cases) {
    field().value = text;
    field().dispatchEvent(new Event('input'));
    canvas.font = getComputedStyle(field()).font;
    const want = Math.ceil(canvas.measureText(text || ' ').width) + 2;
    assert.equal(field().getBoundingClientRect().width, want, JSON.stringify(text));
    assert.ok(field().scrollWidth <= field().clientWidth, `${JSON.stringify(text)} fits its field`);
  }
  const underline = top.el.querySelector('.look-underline');
  assert.equal(underline.getBoundingClientRect().width, field().getBoundingClientRect().width, 'the underline under it');
});

test('a rename of spaces or the old name sends nothing and brings the tab back', async () => {
  for (const [text, how] of [['   ', 'Enter'], ['Look 5', 'Enter'], ['  Look 5 ', 'blur'], ['Other', 'Escape']]) {
    if (!field()) {
      top.el.querySelector('.look-tab.on').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    }
    const mark = sent.length;
    field().value = text;
    if (how === 'blur') field().blur();
    else key(how, {}, field());
    await flush();
    assert.deepEqual(sentSince(mark, 'rename_look'), [], `${JSON.stringify(text)} by ${how}`);
    assert.equal(field(), null, 'the field is gone');
    assert.equal(tabOf(top, 'Look 5')?.classList.contains('on'), true, 'the tab is back');
  }
});

test('a rename commits once (Enter, then the blur it causes) and the tab shows the new name', async () => {
  tabOf(top, 'Look 5').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  const mark = sent.length;
  field().value = '  Café <b>5</b>  ';
  key('Enter', {}, field());
  field()?.blur();
  await until(() => looksNow().includes('Café <b>5</b>'), 'the renamed look');
  frame();
  assert.deepEqual(sentSince(mark, 'rename_look').map((c) => c.args.name), ['Café <b>5</b>']);
  assert.ok(tabOf(top, 'Café <b>5</b>'), 'the name is text');
  assert.equal(top.el.querySelector('b'), null);
});

test('a click chooses a look; 4 px of drag is still a click', async () => {
  for (const dx of [0, 4]) {
    const target = tabOf(top, 'Look 3');
    const mark = sent.length;
    if (dx === 0) target.click();
    else dragBy(target, dx);
    await until(() => snapshot().lookId === snapshot().looks[1].id, 'Look 3 chosen');
    assert.deepEqual(sentSince(mark).map((c) => c.cmd), ['apply_look'], `moved ${dx} px`);
    frame();
    tabOf(top, 'Café <b>5</b>').click();
    await until(() => snapshot().lookId === snapshot().looks[3].id, 'back to the other look');
    frame();
  }
  const mark = sent.length;
  tabOf(top, 'Café <b>5</b>').click();
  await flush();
  assert.deepEqual(sentSince(mark), [], 'the current tab asks nothing');
});

test('a drag past Default stops at the first movable slot, sends move_look and swallows its click', async () => {
  assert.deepEqual(looksNow(), ['Default', 'Look 3', 'Look 4', 'Café <b>5</b>']);
  const dragged = tabOf(top, 'Café <b>5</b>');
  const mark = sent.length;
  dragBy(dragged, -2000);
  assert.ok(top.el.querySelector('.look-tabs').classList.contains('reordering'), 'reordering while it settles');
  assert.ok(dragged.classList.contains('dragging'));
  assert.equal(top.el.querySelector('.look-underline').hidden, true, 'no underline while dragging');
  clock.tick(160);
  await until(() => looksNow()[1] === 'Café <b>5</b>', 'the moved look');
  assert.deepEqual(sentSince(mark).map((c) => [c.cmd, c.args.to]), [['move_look', 1]], 'no apply_look from its click');
  frame();
  assert.deepEqual(tabNames(top), ['Default', 'Café <b>5</b>', 'Look 3', 'Look 4']);
  assert.equal(top.el.querySelector('.look-underline').hidden, false);
});

test('a drag that ends where it began sends nothing and puts every tab back', async () => {
  const dragged = tabOf(top, 'Look 3');
  const mark = sent.length;
  dragBy(dragged, 12);
  clock.tick(160);
  await flush();
  assert.deepEqual(sentSince(mark), []);
  assert.deepEqual([...top.el.querySelectorAll('.look-tab')].map((t) => t.style.transform), ['', '', '', '']);
});

test('Default has no context menu; another tab\'s menu offers Rename and Delete', () => {
  contextMenuOn(tabOf(top, 'Default'));
  assert.equal(overlayOpen(), false);
  const tab = tabOf(top, 'Look 4');
  contextMenuOn(tab);
  assert.ok(overlayOpen());
  assert.ok(tab.classList.contains('ctx'));
  const items = menuItems();
  assert.deepEqual(items.map((i) => [i.textContent, i.disabled]), [['Rename', false], ['Delete', false]]);
  closeOverlay();
  assert.equal(tab.classList.contains('ctx'), false);
});

test('Delete shows the toast; Undo restores the look at its old index and as current', async () => {
  const current = snapshot().lookId;
  const tab = top.el.querySelector('.look-tab.on');
  const name = tab.textContent;
  const at = snapshot().looks.findIndex((l) => l.id === current);
  contextMenuOn(tab);
  menuItems()[1].click();
  // The state comes before the answer, the toast after it.
  await until(() => toastShowing(), 'the toast');
  assert.equal(snapshot().looks.some((l) => l.id === current), false, 'deleted');
  assert.equal(document.querySelector('.toast-text').textContent, `Deleted “${name}”`);
  const mark = sent.length;
  document.querySelector('.toast-undo').click();
  await until(() => snapshot().looks.some((l) => l.id === current), 'the restored look');
  assert.equal(snapshot().looks.findIndex((l) => l.id === current), at, 'at its old index');
  assert.equal(snapshot().lookId, current, 'current again');
  assert.deepEqual(sentSince(mark).map((c) => c.cmd), ['restore_look'], 'no finish_look_deletes after Undo');
});

test('when the toast goes without Undo, finish_look_deletes is sent', async () => {
  const tab = tabOf(top, 'Look 4');
  const id = tab.dataset.id;
  contextMenuOn(tab);
  menuItems()[1].click();
  await until(() => toastShowing(), 'the toast');
  assert.equal(snapshot().looks.some((l) => l.id === id), false, 'deleted');
  const mark = sent.length;
  clock.tick(6000);
  await flush();
  assert.equal(toastShowing(), false);
  assert.deepEqual(sentSince(mark).map((c) => c.cmd), ['finish_look_deletes']);
});

test('a press on the header starts a window move; a press on a tab or a button does not', () => {
  const press = (el) => {
    const box = el.getBoundingClientRect();
    const event = new MouseEvent('mousedown', {
      bubbles: true, cancelable: true, button: 0, clientX: box.left + 2, clientY: box.top + 2,
    });
    el.dispatchEvent(event);
    return event;
  };
  const cases = [
    [top.el, true],
    [top.el.querySelector('.brand'), true],
    [top.el.querySelector('.top-space'), true],
    [top.el.querySelector('.look-tab'), false],
    [top.el.querySelector('.look-new'), false],
    [top.el.querySelector('.gear'), false],
    [top.el.querySelector('.compact-toggle'), false],
  ];
  // The shell's handler takes the press (prevents its default) exactly when it moves the window.
  for (const [el, moves] of cases) assert.equal(press(el).defaultPrevented, moves, el.className);
  pointer('pointerup', top.el, 0, 0);
});

// A long name is cut short in its tab and in the delete toast, with the whole name in their
// tooltips: "+" and Undo stay in the window, and the page doesn't scroll sideways.
test('a 240-character name leaves "+" and Undo on screen; the tab and the toast keep it whole in a tooltip', async () => {
  const inWindow = (el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth &&
      box.bottom <= window.innerHeight;
  };
  for (const long of ['Long'.repeat(60), 'Evening look for calls '.repeat(11).slice(0, 240)]) {
    await callForState('new_look', { name: long });
    await until(() => tabOf(top, long), 'the long tab');
    frame();
    const tab = tabOf(top, long);
    const nav = top.el.querySelector('nav.look-tabs').getBoundingClientRect();
    const plus = top.el.querySelector('.look-new');
    assert.ok(inWindow(plus), '"+" in the window');
    assert.ok(plus.getBoundingClientRect().left >= nav.right - 0.5, '"+" beside the tabs, never scrolled out with them');
    assert.ok(inWindow(tab), 'the tab in the window');
    assert.equal(tab.title, long, 'the tab\'s tooltip');
    assert.ok(document.documentElement.scrollWidth <= window.innerWidth, 'no sideways scroll');

    const id = tab.dataset.id;
    contextMenuOn(tab);
    menuItems()[1].click();
    await until(() => toastShowing(), 'the toast');
    clock.tick(20);
    const text = document.querySelector('.toast-text');
    assert.ok(text.textContent.length < 80 && text.textContent.includes('…'), text.textContent);
    assert.equal(text.title, `Deleted “${long}”`, 'the toast\'s tooltip');
    const undo = document.querySelector('.toast-undo');
    assert.ok(inWindow(undo), 'Undo in the window');
    assert.ok(document.documentElement.scrollWidth <= window.innerWidth, 'no sideways scroll with the toast');
    undo.click();
    await until(() => snapshot().looks.some((l) => l.id === id && l.name === long), 'the restored look');
    await call('delete_look', { id });
    await call('finish_look_deletes', {});
  }
});
