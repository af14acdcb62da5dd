import { registerShots } from './settings-shots.js';

registerShots('ko');
