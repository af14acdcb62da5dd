import { registerTopBarShots } from './top-bar-shots.js';

registerTopBarShots('zh-TW');
