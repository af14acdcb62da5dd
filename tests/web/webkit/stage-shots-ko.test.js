import { registerStageShots } from './stage-shots.js';

registerStageShots('ko', ['light'], ['dark']);
