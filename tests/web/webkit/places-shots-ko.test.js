import { registerPlacesShots } from './places-shots.js';

registerPlacesShots('ko', ['light']);
