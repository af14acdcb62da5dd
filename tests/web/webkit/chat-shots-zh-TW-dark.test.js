import { registerChatShots } from './chat-shots.js';

// Apart from the light snapshots, so that neither page takes long.
registerChatShots('zh-TW', ['dark']);
