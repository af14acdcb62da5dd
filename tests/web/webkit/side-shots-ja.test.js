import { registerSideShots } from './side-shots.js';

registerSideShots('ja', ['light']);
