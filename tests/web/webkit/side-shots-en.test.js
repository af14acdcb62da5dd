import { registerSideShots } from './side-shots.js';

registerSideShots('en', ['light', 'dark']);
