import { registerSideShots } from './side-shots.js';

registerSideShots('ko', ['light']);
