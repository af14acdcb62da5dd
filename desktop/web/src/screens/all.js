// Every screen module, each registering itself; the page script and the page tests import this.
import '../hub/main-window.js';
import '../hub/compact.js';
import '../onboard/guided.js';
import '../gate/gate.js';
import '../welcome/account-card.js';
import '../settings/settings.js';
