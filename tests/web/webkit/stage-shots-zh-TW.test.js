import { registerStageShots } from './stage-shots.js';

registerStageShots('zh-TW', ['light'], ['dark']);
