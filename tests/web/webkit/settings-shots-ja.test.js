import { registerShots } from './settings-shots.js';

registerShots('ja');
