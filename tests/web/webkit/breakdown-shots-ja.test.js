import { registerBreakdownShots } from './breakdown-shots.js';

registerBreakdownShots('ja', ['light']);
