import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { chatFree, clientId, hasSides, placeItems, placeholderId, traitsArg } from '../../../desktop/web/src/chat/chat-rules.js';

const record = (view, extra = {}) => ({ view, pending: null, drawing: false, sidesComing: false, failed: false, engaged: false, ...extra });

describe('the chat rules', () => {
  test('rounds and voice rounds sit after the message their `after` names', () => {
    const view = {
      messages: [{ text: 'a' }, { text: 'b' }, { text: 'c' }],
      rounds: [{ round: 1, after: 2 }, { round: 0, after: 0 }, { round: 9, after: 7 }],
      voiceRounds: [{ round: 1, after: 3 }],
    };
    const order = placeItems(view).map((item) => (item.kind === 'message' ? item.message.text : `${item.kind}${item.round.round}`));
    assert.deepEqual(order, ['round0', 'a', 'b', 'round1', 'c', 'voice1', 'round9']);
    assert.deepEqual(placeItems(null), []);
  });

  test('free, and the placeholder, by the record', () => {
    const waiting = { on: 1, kept: null, rounds: [{ round: 1 }], transforms: [{ text: 'x' }] };
    const cases = [
      ['idle, no edits', record({ transforms: [] }), true, 'chat-say-look'],
      ['pending', record(null, { pending: { words: 'x' } }), false, null],
      ['drawing', record(null, { drawing: true }), false, null],
      ['side pictures coming', record(null, { sidesComing: true }), false, 'chat-say-look'],
      ['stale with edits', record({ stale: true, transforms: [{ text: 'x' }] }), false, 'chat-say-change'],
      ['stale with edits, failed', record({ stale: true, transforms: [{ text: 'x' }] }, { failed: true }), true, 'chat-say-change'],
      ['a round waits for a keep', record(waiting), false, 'chat-keep-to-go-on'],
      ['a round waits, but making', record({ ...waiting, making: true }), true, 'chat-say-change'],
      ['kept a variation, used', record({ ...waiting, kept: 2 }, { engaged: true }), true, 'chat-say-this-one'],
      ['kept "as you are"', record({ ...waiting, kept: 0 }, { engaged: true }), true, 'chat-say-change'],
    ];
    for (const [name, rec, free, placeholder] of cases) {
      assert.equal(chatFree(rec), free, name);
      assert.equal(placeholderId(rec), placeholder, name);
    }
  });

  test('client ids, traits and sides', () => {
    assert.equal(clientId(1766000000000, () => 0.5), `1766000000000-${Math.floor(0.5 * 36 ** 8).toString(36)}`);
    assert.match(clientId(), /^\d+-[0-9a-z]+$/);
    assert.deepEqual(traitsArg([' soft ', '', null, ...Array.from({ length: 20 }, (_, i) => `w${i}`)]).length, 12);
    assert.equal(traitsArg(['  ', '']), null);
    assert.equal(hasSides({ now: { tile: 'a' }, pics: [null, { tile: 'b', left: { tile: 'c' } }] }), true);
    assert.equal(hasSides({ now: { tile: 'a' }, pics: [] }), false);
  });
});
