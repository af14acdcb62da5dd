// The built page outside the app, with a stored colour theme that isn't JSON: the pre-paint
// background in the stylesheet's own tokens, and nothing else.
localStorage.setItem('vz-theme', 'light');
localStorage.setItem('vz-palette', '{"light": {"--sheet": "#000000"');

const root = document.documentElement;

test('only the background shows, in the default light tokens', async () => {
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(document.getElementById('app').childElementCount, 0);
  assert.equal(root.getAttribute('data-theme'), 'light');
  assert.equal(root.style.length, 0, 'a stored value that is not JSON sets no token');
  assert.equal(getComputedStyle(root).backgroundColor, 'rgb(255, 247, 243)');
  await snapshot('outside-en-light');
});

test('the dark background', async () => {
  root.setAttribute('data-theme', 'dark');
  assert.equal(getComputedStyle(root).backgroundColor, 'rgb(42, 32, 31)');
  await snapshot('outside-en-dark');
  root.setAttribute('data-theme', 'light');
});
