import { registerChatShots } from './chat-shots.js';

registerChatShots('en', ['light']);
