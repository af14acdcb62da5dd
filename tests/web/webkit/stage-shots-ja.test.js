import { registerStageShots } from './stage-shots.js';

registerStageShots('ja', ['light'], ['dark']);
