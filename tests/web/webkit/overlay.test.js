// The toast, menus, popovers and hover labels, on fake timers.
import '../../../desktop/web/src/style.css';
import { h } from '../../../desktop/web/src/dom.js';
import {
  closeOverlay, hideToast, hoverLabel, icon, openMenu, openPopover, overlayOpen, slashedIcon, toast, toastShowing,
  withPicker,
} from '../../../desktop/web/src/overlay.js';

const clock = window.__vzClock;
const body = document.body;

const pointer = (type, target, init = {}) =>
  target.dispatchEvent(new PointerEvent(type, { bubbles: type !== 'pointerenter' && type !== 'pointerleave',
    pointerType: 'mouse', ...init }));
const button = (label, at) => {
  const b = h('button', { type: 'button', 'aria-label': label, class: 'probe' }, icon('settings'));
  b.style.setProperty('position', 'fixed');
  b.style.setProperty('left', `${at.x}px`);
  b.style.setProperty('top', `${at.y}px`);
  b.style.setProperty('width', '32px');
  b.style.setProperty('height', '32px');
  body.append(b);
  return b;
};
const toastEl = () => document.querySelector('.toast');
const open = () => document.querySelector('.menu:not(.closing), .popover:not(.closing)');

test('a second toast runs the first one\'s gone callback at once and shows a full 6 s', async () => {
  const gone = [];
  toast('first', null, () => gone.push('first'));
  await clock.tickAsync(4000);
  toast('second', null, () => gone.push('second'));
  assert.deepEqual(gone, ['first']);
  assert.equal(toastEl().querySelector('.toast-text').textContent, 'second');
  await clock.tickAsync(5999);
  assert.ok(toastShowing());
  assert.ok(toastEl().classList.contains('show'));
  await clock.tickAsync(1);
  assert.equal(toastShowing(), false);
  assert.equal(toastEl().classList.contains('show'), false);
  assert.deepEqual(gone, ['first', 'second']);
});

test('Undo runs the undo action and not the gone callback', async () => {
  const ran = [];
  toast('Deleted “Evening”', () => ran.push('undo'), () => ran.push('gone'));
  const undo = toastEl().querySelector('.toast-undo');
  assert.equal(undo.textContent, 'Undo');
  undo.click();
  assert.deepEqual(ran, ['undo']);
  assert.equal(toastShowing(), false);
  await clock.tickAsync(7000);
  assert.deepEqual(ran, ['undo']);
  toast('no undo now');
  assert.equal(toastEl().querySelector('.toast-undo'), null);
  hideToast();
});

test('the pointer over the toast stops its timer; leaving starts a new 6 s', async () => {
  toast('hold me');
  await clock.tickAsync(3000);
  pointer('pointerenter', toastEl());
  await clock.tickAsync(20000);
  assert.ok(toastShowing());
  pointer('pointerleave', toastEl());
  await clock.tickAsync(5999);
  assert.ok(toastShowing());
  await clock.tickAsync(1);
  assert.equal(toastShowing(), false);
});

test('toast text is text, never markup', () => {
  toast('<img src=x onerror="window.__hacked=1">');
  assert.equal(toastEl().querySelector('img'), null);
  assert.equal(toastEl().querySelector('.toast-text').textContent, '<img src=x onerror="window.__hacked=1">');
  hideToast();
});

test('a menu near the bottom-right corner stays 8 px inside and flips above its anchor', async () => {
  const w = window.innerWidth;
  const hgt = window.innerHeight;
  const items = [{ label: 'Rename', run: () => {} }, { label: 'Delete', run: () => {} }];
  const menu = openMenu({ x: w - 2, y: hgt - 2 }, items);
  const box = menu.getBoundingClientRect();
  assert.equal(Math.round(box.right), w - 8);
  assert.equal(Math.round(box.bottom), hgt - 8);
  const anchor = button('More', { x: w - 60, y: hgt - 50 });
  const flipped = openMenu({ x: w - 60, y: hgt - 18 }, items, null, anchor);
  const fb = flipped.getBoundingClientRect();
  assert.equal(Math.round(fb.bottom), Math.round(anchor.getBoundingClientRect().top) - 6);
  closeOverlay();
  anchor.remove();
  await clock.tickAsync(200);
});

test('menu items: a click closes the menu, then runs the item; radio items carry their check', async () => {
  const ran = [];
  const closed = [];
  const menu = openMenu({ x: 40, y: 40 }, [
    { label: 'Light', checked: true, run: () => ran.push(['light', overlayOpen()]) },
    { label: 'Dark', checked: false, run: () => ran.push('dark') },
    { label: 'Off', checked: false, disabled: true, run: () => ran.push('off') },
    { label: 'A note below', note: true },
  ], () => closed.push('menu'));
  const items = [...menu.querySelectorAll('button')];
  assert.deepEqual(items.map((b) => [b.getAttribute('role'), b.getAttribute('aria-checked'), b.disabled]),
    [['menuitemradio', 'true', false], ['menuitemradio', 'false', false], ['menuitemradio', 'false', true]]);
  assert.equal(menu.querySelector('.menu-note').textContent, 'A note below');
  items[0].click();
  assert.deepEqual(ran, [['light', false]]);
  assert.deepEqual(closed, ['menu']);
  assert.ok(menu.classList.contains('closing'));
  await clock.tickAsync(119);
  assert.ok(menu.isConnected);
  await clock.tickAsync(1);
  assert.equal(menu.isConnected, false);
});

test('popovers open upward near the bottom and line up left near the left edge', async () => {
  const cases = [
    [{ x: window.innerWidth - 100, y: 40 }, { up: false, left: false }],
    [{ x: window.innerWidth - 100, y: window.innerHeight - 60 }, { up: true, left: false }],
    [{ x: 20, y: 40 }, { up: false, left: true }],
    [{ x: 20, y: window.innerHeight - 60 }, { up: true, left: true }],
  ];
  for (const [at, want] of cases) {
    const b = button('Colour', at);
    const popover = openPopover(b, 'Colour', (el) => {
      el.append(h('div', {}, 'content'));
      el.style.setProperty('height', '300px');
    });
    const got = { up: popover.classList.contains('up'), left: popover.classList.contains('left') };
    assert.deepEqual(got, want, JSON.stringify(at));
    const pb = popover.getBoundingClientRect();
    const bb = b.getBoundingClientRect();
    if (want.left) assert.equal(Math.round(pb.left), Math.round(bb.left));
    else assert.equal(Math.round(pb.right), Math.round(bb.right));
    if (want.up) assert.equal(Math.round(pb.bottom), Math.round(bb.top) - 6);
    else assert.equal(Math.round(pb.top), Math.round(bb.bottom) + 6);
    assert.equal(document.activeElement, popover);
    assert.equal(b.getAttribute('aria-expanded'), 'true');
    closeOverlay();
    assert.equal(b.getAttribute('aria-expanded'), 'false');
    assert.equal(b.classList.contains('on'), false);
    b.remove();
  }
  await clock.tickAsync(200);
});

test('Escape closes and gives the focus back; an outside press, blur and resize close; the clean-up runs', async () => {
  const b = button('Edit', { x: 300, y: 100 });
  const closers = [
    ['Escape', () => {
      const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      document.activeElement.dispatchEvent(event);
      assert.ok(event.defaultPrevented, 'Escape does nothing else');
    }],
    ['outside press', () => pointer('pointerdown', document.body)],
    ['blur', () => window.dispatchEvent(new Event('blur'))],
    ['resize', () => window.dispatchEvent(new Event('resize'))],
  ];
  for (const [name, close] of closers) {
    let cleaned = 0;
    const popover = openPopover(b, 'Edit', () => () => cleaned++);
    pointer('pointerdown', popover);
    pointer('pointerdown', b);
    assert.ok(overlayOpen(), `${name}: a press inside or on the anchor keeps it`);
    close();
    assert.equal(overlayOpen(), false, name);
    assert.equal(cleaned, 1, name);
    if (name === 'Escape') assert.equal(document.activeElement, b);
  }
  b.remove();
  await clock.tickAsync(200);
});

test('the picker flag keeps a popover open when the window loses focus', async () => {
  const b = button('Accent', { x: 300, y: 100 });
  openPopover(b, 'Accent', () => {});
  let finish;
  const picking = withPicker(new Promise((resolve) => { finish = resolve; }));
  window.dispatchEvent(new Event('blur'));
  assert.ok(overlayOpen());
  finish('#123456');
  assert.equal(await picking, '#123456');
  window.dispatchEvent(new Event('blur'));
  assert.equal(overlayOpen(), false);
  b.remove();
  await clock.tickAsync(200);
});

test('a second overlay closes the first, whose on-close runs first', async () => {
  const order = [];
  openMenu({ x: 10, y: 10 }, [{ label: 'a', run: () => {} }], () => order.push('first closed'));
  const b = button('Second', { x: 300, y: 100 });
  openPopover(b, 'Second', () => {
    order.push('second built');
    return () => {};
  });
  assert.deepEqual(order, ['first closed', 'second built']);
  assert.equal(document.querySelectorAll('.menu:not(.closing)').length, 0);
  closeOverlay();
  b.remove();
  await clock.tickAsync(200);
});

test('hover labels show after 400 ms, at once within the 600 ms warm period', async () => {
  const a = hoverLabel(button('Settings', { x: 100, y: 100 }));
  const b = hoverLabel(button('Reset', { x: 140, y: 100 }));
  const label = () => document.querySelector('.hover-label');
  pointer('pointerenter', a);
  await clock.tickAsync(399);
  assert.equal(label(), null);
  await clock.tickAsync(1);
  assert.equal(label()?.textContent, 'Settings');
  assert.equal(label().getAttribute('aria-hidden'), 'true');
  assert.equal(Math.round(label().getBoundingClientRect().top), Math.round(a.getBoundingClientRect().bottom) + 6);
  pointer('pointerleave', a);
  assert.equal(label(), null);
  await clock.tickAsync(500);
  pointer('pointerenter', b);
  assert.equal(label()?.textContent, 'Reset', 'within the warm period');
  pointer('pointerleave', b);
  await clock.tickAsync(601);
  pointer('pointerenter', a);
  assert.equal(label(), null, 'after the warm period');
  pointer('pointerdown', a);
  await clock.tickAsync(400);
  assert.equal(label(), null, 'a press hides it');
  b.classList.add('on');
  pointer('pointerenter', b);
  await clock.tickAsync(400);
  assert.equal(label(), null, 'not on a button marked on');
  a.remove();
  b.remove();
});

test('icons are the table\'s markup with no style attribute; the slashed one has its stroke', () => {
  const plain = icon('eye', 'big');
  const slashed = slashedIcon('eye');
  assert.equal(plain.className, 'icon big');
  assert.equal(plain.querySelector('svg').getAttribute('stroke-width'), '1.5');
  assert.equal(slashed.querySelectorAll('path.slash').length, 1);
  assert.equal(document.querySelectorAll('[style] svg, svg[style], svg [style]').length, 0);
  assert.throws(() => icon('nope'), /no icon/);
});
