import { registerTopBarShots } from './top-bar-shots.js';

registerTopBarShots('ja');
