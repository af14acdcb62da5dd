import { registerEyeShots } from './guided-eyes-shots.js';

registerEyeShots('ko', 'light');
