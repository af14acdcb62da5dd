import { registerShots } from './shots.js';

registerShots('ko');
