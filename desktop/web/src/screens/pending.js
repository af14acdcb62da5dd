// Minimal stand-ins for the screens whose modules haven't landed yet: an empty top bar and
// preview section, and a gate that only shows its element. Each real screen replaces its entry.
import { h } from '../dom.js';
import { registerScreen } from './registry.js';

registerScreen('gate', (app) => {
  app.append(h('div', { class: 'gate', 'data-vz-drag-region': true }));
  return new Promise(() => {});
});

registerScreen('main', () => {
  const topBar = h('header', { class: 'top', 'data-vz-drag-region': true });
  const preview = h('section', { class: 'preview' });
  return { topBar, preview, picture: null, compactButton: null, dimmed: () => [topBar] };
});

registerScreen('accountCard', () => ({ el: null, handlesBirthDate: () => false }));
