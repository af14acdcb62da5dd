// The built page under the app's content security policy: its own inline script runs, an injected
// one without a listed hash doesn't, and the page reaches nothing but its own origin and vzframe.
const root = document.documentElement;
const settle = (ms = 100) => new Promise((resolve) => setTimeout(resolve, ms));
const blockedBy = (directive) => takeViolations().filter((v) => v.startsWith(directive));

test('the pre-paint script ran and loading reported no policy violation', () => {
  assert.ok(root.hasAttribute('data-theme'));
  assert.deepEqual(takeViolations(), []);
});

test('an injected inline script without a listed hash is blocked and reported', async () => {
  const script = document.createElement('script');
  script.textContent = 'window.__injectedRan = true;';
  document.body.append(script);
  await settle();
  assert.equal(window.__injectedRan, undefined);
  assert.equal(blockedBy('script-src').length, 1);
});

test('a style element made at run time is refused', async () => {
  const style = document.createElement('style');
  style.textContent = 'html { background: rgb(1, 2, 3) !important; }';
  document.head.append(style);
  await settle();
  assert.notEqual(getComputedStyle(root).backgroundColor, 'rgb(1, 2, 3)');
  assert.equal(blockedBy('style-src').length, 1);
  style.remove();
});

test('a vzframe fetch is answered', async () => {
  const answer = await fetch('vzframe://localhost/next?after=0');
  assert.ok(answer.status === 200 || answer.status === 204, `status ${answer.status}`);
  assert.deepEqual(takeViolations(), []);
});

test('a fetch to another local port, a frame and a form post are refused', async () => {
  await assert.rejects(fetch('http://127.0.0.1:9/'));
  assert.equal(blockedBy('connect-src').length, 1);

  const frame = document.createElement('iframe');
  frame.src = 'vzapp://localhost/index.html';
  document.body.append(frame);
  await settle(300);
  assert.equal(blockedBy('frame-src').length, 1);
  frame.remove();

  const form = document.createElement('form');
  form.method = 'post';
  form.action = 'vzapp://localhost/index.html';
  document.body.append(form);
  form.submit();
  await settle(300);
  assert.equal(blockedBy('form-action').length, 1);
  form.remove();
});
