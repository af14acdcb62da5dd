// "vz-theme" = "system" under a dark system scheme: the first paint is dark, with the stored dark
// tokens; keys without "--" and values that aren't text are left out.
localStorage.setItem('vz-theme', 'system');
localStorage.setItem('vz-palette', JSON.stringify({
  light: { '--sheet': '#eeeeee' },
  dark: { '--sheet': '#101820', '--ink': '#fafafa', sheet: '#ff0000', '--accent': 7 },
}));

const root = document.documentElement;
let painted = null;
document.addEventListener('DOMContentLoaded', () => {
  painted = { theme: root.getAttribute('data-theme'), sheet: root.style.getPropertyValue('--sheet') };
});

test('dark with the stored dark tokens before the page script ran', async () => {
  assert.deepEqual(painted, { theme: 'dark', sheet: '#101820' });
  const custom = [];
  for (let i = 0; i < root.style.length; i++) custom.push(root.style.item(i));
  assert.deepEqual(custom.sort(), ['--ink', '--sheet']);
  assert.equal(getComputedStyle(root).backgroundColor, 'rgb(16, 24, 32)');
  await snapshot('prepaint-en-dark');
});
