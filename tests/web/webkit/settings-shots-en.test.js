import { registerShots } from './settings-shots.js';

registerShots('en');
