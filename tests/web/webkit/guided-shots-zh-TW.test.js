import { registerGuidedShots } from './guided-shots.js';

registerGuidedShots('zh-TW', ['light', 'dark']);
