import { registerBreakdownShots } from './breakdown-shots.js';

registerBreakdownShots('ko', ['light']);
