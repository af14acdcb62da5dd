import { registerShots } from './settings-shots.js';

registerShots('zh-TW');
