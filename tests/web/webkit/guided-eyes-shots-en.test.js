import { registerEyeShots } from './guided-eyes-shots.js';

registerEyeShots('en', 'dark');
