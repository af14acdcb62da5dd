import { registerGuidedShots } from './guided-shots.js';

registerGuidedShots('en', ['dark']);
