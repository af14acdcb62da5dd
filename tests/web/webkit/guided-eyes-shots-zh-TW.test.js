import { registerEyeShots } from './guided-eyes-shots.js';

registerEyeShots('zh-TW', 'light');
