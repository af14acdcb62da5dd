import { registerGuidedShots } from './guided-shots.js';

// The light snapshots in Japanese are taken by guided-ja.test.js.
registerGuidedShots('ja', ['dark']);
