import { registerShots } from './welcome-shots.js';

registerShots('en');
