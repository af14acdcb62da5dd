import { registerShots } from './welcome-shots.js';

registerShots('zh-TW');
