import { registerBreakdownShots } from './breakdown-shots.js';

registerBreakdownShots('en', ['light', 'dark']);
