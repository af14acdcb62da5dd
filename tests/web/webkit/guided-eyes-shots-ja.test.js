import { registerEyeShots } from './guided-eyes-shots.js';

registerEyeShots('ja', 'light');
