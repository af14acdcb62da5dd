import { registerSideShots } from './side-shots.js';

registerSideShots('zh-TW', ['light']);
