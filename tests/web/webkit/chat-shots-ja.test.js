import { registerChatShots } from './chat-shots.js';

registerChatShots('ja', ['light']);
