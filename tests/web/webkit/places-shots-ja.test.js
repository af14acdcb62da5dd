import { registerPlacesShots } from './places-shots.js';

registerPlacesShots('ja', ['light']);
