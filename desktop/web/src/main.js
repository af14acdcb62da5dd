// The page script: the stylesheet, the catalogues and the start-up.
import './style.css';
import catalogues from 'vz:catalogues';
import { media } from './media.js';

const bridge = window.__VZ__;
document.documentElement.classList.toggle('in-app', Boolean(bridge));
if (bridge) {
  import('./shims/core.js').then((core) => core.invoke('get_state', {}));
  import('./shims/event.js');
}
window.__vzPage = { languages: Object.keys(catalogues), media };
