import { registerShots } from './shots.js';

registerShots('ja');
