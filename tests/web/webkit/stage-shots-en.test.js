import { registerStageShots } from './stage-shots.js';

registerStageShots('en', ['light', 'dark']);
