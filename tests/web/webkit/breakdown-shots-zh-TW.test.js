import { registerBreakdownShots } from './breakdown-shots.js';

registerBreakdownShots('zh-TW', ['light']);
