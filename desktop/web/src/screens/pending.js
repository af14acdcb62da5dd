// Minimal stand-ins for the screens whose modules haven't landed yet: a gate that only shows
// its element and an account card that is never shown. Each real screen replaces its entry.
import { h } from '../dom.js';
import { registerScreen } from './registry.js';

registerScreen('gate', (app) => {
  app.append(h('div', { class: 'gate', 'data-vz-drag-region': true }));
  return new Promise(() => {});
});

registerScreen('accountCard', () => ({ el: null, handlesBirthDate: () => false }));

// The face-analysis view over the stage: a null view (no element, nothing open) until the flows
// issue builds it. close() and resume() are what stopping and resuming the analysis call.
export function buildFaceAnalysis() {
  return { el: null, close() {}, resume() {}, isOpen: () => false, setPane() {} };
}

// The saving-off line under the picture: nothing yet.
export function buildSavingOffLine() {
  return { el: null };
}
