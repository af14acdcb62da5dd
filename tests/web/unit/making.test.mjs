import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { createStripRow, sendFraction, sendWords, sizeMessage, stripWords } from '../../../desktop/web/src/making/making-rules.js';

const t = (id, args) => (args && Object.keys(args).length ? `${id}(${Object.entries(args).map(([k, v]) => `${k}=${v}`).join(',')})` : id);

describe('sizes and the sending bar', () => {
  test('size words', () => {
    const cases = [
      [1_500_000_000, ['send-gb', { n: '1.5' }]],
      [1_000_000_000, ['send-gb', { n: '1.0' }]],
      [999_999_999, ['send-mb', { n: 1000 }]],
      [300_000, ['send-mb', { n: 1 }]],
      [2_600_000, ['send-mb', { n: 3 }]],
      [0, ['send-mb', { n: 0 }]],
    ];
    for (const [bytes, expected] of cases) assert.deepEqual(sizeMessage(bytes), expected, String(bytes));
  });

  test('words and width of the sending bar', () => {
    const cases = [
      [null, 'send-preparing', 0.02],
      [{ sent: 0, total: 0 }, 'send-preparing', 0.02],
      [{ sent: 300_000, total: 1_500_000_000 }, 'send-of(sent=send-mb(n=1),total=send-gb(n=1.5))', 0.02],
      [{ sent: 750_000_000, total: 1_500_000_000, etaS: 90 },
        'send-of(sent=send-mb(n=750),total=send-gb(n=1.5)) · making-left(about=making-about-min(m=2))', 0.5],
      [{ sent: 2e9, total: 1.5e9, etaS: 5 }, 'send-of(sent=send-gb(n=2.0),total=send-gb(n=1.5))', 1],
    ];
    for (const [send, words, width] of cases) {
      assert.equal(sendWords(send, t), words);
      assert.equal(sendFraction(send), width);
    }
  });
});

describe('a making row', () => {
  const job = (progress, etaS, extra = {}) => ({ step: 'job', job: { jobId: 'j1', state: 'running', progress, etaS, ...extra } });
  const S = 1000;

  test('a rise under 300 s keeps the lower time; 300 s or more shows', () => {
    const row = createStripRow();
    assert.equal(row.paint(job(0.1, 600), 0).eta, 600);
    assert.equal(row.paint(job(0.2, 800), 0).eta, 600, 'a rise of 200 s');
    assert.equal(row.paint(job(0.3, 900), 0).eta, 900, 'a rise of 300 s');
  });

  test('extrapolated by at most 180 s per update and never below 30 s', () => {
    const row = createStripRow();
    row.paint(job(0, 600), 0);
    const later = row.paint(job(0, 600), 1000 * S);
    assert.equal(later.eta, 420);
    assert.ok(Math.abs(later.bar - 0.3) < 1e-9, 'the progress moves by the same share');
    const row2 = createStripRow();
    row2.paint(job(0.5, 100), 0);
    assert.equal(row2.paint(job(0.5, 100), 1000 * S).eta, 30);
    // A new estimate takes a new base: it runs on from there, again by at most 180 s.
    assert.equal(row.paint(job(0.4, 420), 1000 * S).eta, 420);
    assert.equal(row.paint(job(0.4, 420), 1300 * S).eta, 240);
  });

  test('progress is never shown lower, capped at 0.99; a new job forgets', () => {
    const row = createStripRow();
    assert.equal(row.paint(job(0.6, null), 0).bar, 0.6);
    assert.equal(row.paint(job(0.4, null), 0).bar, 0.6);
    assert.equal(row.paint(job(1, null), 0).bar, 0.99);
    assert.equal(row.paint({ step: 'job', job: { jobId: 'j2', state: 'running', progress: 0.1 } }, 0).bar, 0.1);
  });

  test('sending, downloading, ready and paused rows', () => {
    const row = createStripRow();
    const cases = [
      [{ step: 'sending' }, 0, 'making-sending', true],
      [{ step: 'downloading', job: { jobId: 'j1', progress: 0.5 } }, 1, 'making-downloading', false],
      [{ step: 'job', job: { jobId: 'j1', state: 'ready', progress: 0.5 } }, 1, 'making-downloading', false],
      [job(0.42, 300, { message: 'Paused: waiting for a machine' }), 0.42, 'Paused: waiting for a machine', true],
      [job(0.5, 90), 0.5, 'making-about-min(m=2)', true],
      [job(0.5, null), 0.5, '', true],
    ];
    for (const [data, bar, words, closable] of cases) {
      const paint = row.paint(data, 0);
      assert.deepEqual([paint.bar, stripWords(paint.words, t), paint.closable], [bar, words, closable], JSON.stringify(data));
    }
  });
});
