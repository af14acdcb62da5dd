import { registerChatShots } from './chat-shots.js';

registerChatShots('ko', ['light']);
