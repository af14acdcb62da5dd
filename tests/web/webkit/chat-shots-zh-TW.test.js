import { registerChatShots } from './chat-shots.js';

registerChatShots('zh-TW', ['light']);
