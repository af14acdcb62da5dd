import { registerGuidedShots } from './guided-shots.js';

registerGuidedShots('ko', ['light', 'dark']);
