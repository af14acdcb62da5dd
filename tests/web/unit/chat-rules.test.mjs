import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { chatFree, clientId, engagesPane, hasSides, placeItems, placeholderId, spoken, traitsArg } from '../../../desktop/web/src/chat/chat-rules.js';
import { ENTRY_MS, createEntryMarks, messageKey, placeKey, roundKey, tileKey } from '../../../desktop/web/src/chat/entry-marks.js';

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

describe('what engages the pane', () => {
  const job = (id, step, extra = {}) => ({ id, look: 'look-1', step, note: null, error: null, ...extra });
  const at = (jobs, fresh = false) => ({ shape: { model: true, fresh, jobs } });
  test('a failed making, a recording note or a newly live model of this look', () => {
    const cases = [
      ['nothing changes', at([job('j1', 'job')]), at([job('j1', 'job')]), false, false],
      ['a making fails', at([job('j1', 'job')]), at([job('j1', 'failed')]), false, true],
      ['still failed', at([job('j1', 'failed')]), at([job('j1', 'failed', { error: 'x' })]), false, false],
      ['another look\'s making fails', at([]), at([job('j1', 'failed', { look: 'look-2' })]), false, false],
      ['a failed making at the first state', null, at([job('j1', 'failed')]), false, true],
      ['a recording note shows up', at([job('j1', 'recording')]), at([job('j1', 'recording', { note: 'Two more minutes.' })]), false, true],
      ['the same note again', at([job('j1', 'recording', { note: 'a' })]), at([job('j1', 'recording', { note: 'a' })]), false, false],
      ['a new note', at([job('j1', 'recording', { note: 'a' })]), at([job('j1', 'recording', { note: 'b' })]), false, true],
      ['a note outside recording', at([job('j1', 'job')]), at([job('j1', 'job', { note: 'a' })]), false, false],
      ['the model turns live after this look\'s job', at([job('j1', 'downloading')]), at([], true), false, true],
      ['the model turns live while the view says making', at([]), at([], true), true, true],
      ['the model turns live for another look', at([job('j1', 'job', { look: 'look-2' })]), at([], true), false, false],
      ['the model stays live', at([job('j1', 'job')], true), at([job('j1', 'job')], true), true, false],
    ];
    for (const [name, before, after, making, engages] of cases) assert.equal(engagesPane(before, after, 'look-1', making), engages, name);
  });
});

describe('entry marks', () => {
  const her = (text) => ({ who: 'her', text });
  let clock = 0;
  const marks = () => createEntryMarks(() => clock);
  const draw = (m, keys, hasView = true) => {
    const out = keys.map((key) => m.fresh(key));
    m.drawn(hasView);
    return out;
  };

  test('the first drawing of a view marks nothing; a later key enters for its entry time only', () => {
    clock = 1000;
    const m = marks();
    const first = [messageKey(0, her('a')), roundKey(1), tileKey(1, 1, { tile: '/p/1.png' })];
    assert.deepEqual(draw(m, [], false), [], 'no view yet');
    assert.deepEqual(draw(m, first), [null, null, null], 'what was there when the look opened');
    const next = [...first, messageKey(1, { who: 'us', text: 'b' }), roundKey(2)];
    assert.deepEqual(draw(m, next), [null, null, null, 0, 0]);
    clock += 150;
    assert.deepEqual(draw(m, next), [null, null, null, 150, 150], 'a rebuild goes on where the entry was');
    clock += ENTRY_MS;
    assert.deepEqual(draw(m, next), [null, null, null, null, null], 'then it is over');
    assert.deepEqual(draw(m, [messageKey(1, her('edited')), tileKey(1, 1, { tile: '/p/2.png' })]), [0, 0],
      'a message with other words at the same place, a tile with another picture');
    m.see(messageKey(2, her('sent')));
    assert.deepEqual(draw(m, [messageKey(2, her('sent'))]), [null], 'the pending bubble becomes its message unmarked');
  });

  test('a tile goes when it turns gone after being shown; the pictures just in develop', () => {
    clock = 0;
    const m = marks();
    const going = (gone) => {
      const out = gone.map((g, i) => m.going(placeKey(1, i), g));
      m.drawn(true);
      return out;
    };
    assert.deepEqual(going([true, false, false]), [null, null, null], 'gone when the look opened');
    assert.deepEqual(going([true, true, false]), [null, 0, null]);
    clock += 100;
    assert.deepEqual(going([true, true, false]), [null, 100, null]);
    clock += ENTRY_MS;
    assert.deepEqual(going([true, true, false]), [null, null, null]);
    assert.deepEqual(going([false, false, true]), [null, null, 0], 'back and gone again');
    assert.equal(m.developing(2), null);
    m.arrive(2);
    clock += 50;
    assert.deepEqual([m.developing(2), m.developing(1)], [50, null]);
    clock += ENTRY_MS;
    assert.equal(m.developing(2), null);
  });
});

describe('the spoken countdown line', () => {
  test('a full stop is added when the line ends without one', () => {
    assert.equal(spoken('Look at the camera', 'en'), 'Look at the camera.');
    assert.equal(spoken('カメラを見てください', 'ja'), 'カメラを見てください。');
    assert.equal(spoken('看著鏡頭', 'zh-TW'), '看著鏡頭。');
    assert.equal(spoken('Ready?', 'en'), 'Ready?');
    assert.equal(spoken('はい。', 'ja'), 'はい。');
  });
});
