import { registerPlacesShots } from './places-shots.js';

registerPlacesShots('en', ['light', 'dark']);
