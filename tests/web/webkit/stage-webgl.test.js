// The stage drawn with WebGL.
import { registerStageCases } from './stage-cases.js';

registerStageCases('webgl');
