import { registerPlacesShots } from './places-shots.js';

registerPlacesShots('zh-TW', ['light']);
