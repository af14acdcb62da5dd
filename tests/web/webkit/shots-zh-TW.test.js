import { registerShots } from './shots.js';

registerShots('zh-TW');
