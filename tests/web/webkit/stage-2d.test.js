// The stage drawn through the 2D context, with WebGL made unavailable before any page script.
import { registerStageCases } from './stage-cases.js';

registerStageCases('2d');
