import { registerShots } from './shots.js';

registerShots('en');
