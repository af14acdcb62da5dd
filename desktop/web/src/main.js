// The page script: the stylesheet, the screens and the start-up.
import './style.css';
import { media } from './media.js';
import { installPageListeners } from './page-listeners.js';
import './screens/all.js';
import { start } from './startup.js';

installPageListeners();
start(document.getElementById('app'), media);
