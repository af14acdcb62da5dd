import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { codeDigits, emailLooksRight, gateErrorText } from '../../../desktop/web/src/gate/gate-rules.js';
import { bornRule, formatBornDigits } from '../../../desktop/web/src/welcome/bornrule.js';
import { TRACK, realPosition, waveHeights } from '../../../desktop/web/src/welcome/greeting-shape.js';
import { accountCardShown, firstOpenAsksBirthDate, firstOpenShown } from '../../../desktop/web/src/welcome/rules.js';

const utc = (y, m, d, h = 0) => Date.UTC(y, m - 1, d, h);

describe('bornRule', () => {
  const now = utc(2026, 1, 15, 10);
  test('dates that are no dates', () => {
    for (const text of ['2000-02-30', '1899-12-31', '2001-13-01', '1990-00-10', '1990-1-01', '19900101', '', 'soon',
      '2026-01-16', '1990-04-31', '0099-01-01']) {
      assert.equal(bornRule(text, now), 'bornrule-not-a-date', text);
    }
  });
  test('18 years ago tomorrow is under 18; today and before pass', () => {
    assert.equal(bornRule('2008-01-16', now), 'bornrule-under-18');
    assert.equal(bornRule('2008-01-15', now), null);
    assert.equal(bornRule(' 1990-01-01 ', now), null);
    assert.equal(bornRule('1900-01-01', now), null);
    assert.equal(bornRule('2026-01-15', now), 'bornrule-under-18', 'born today');
    assert.equal(bornRule('2000-02-29', now), null, 'a real leap day');
  });
  test('a leap-day birthday comes of age on 1 March', () => {
    assert.equal(bornRule('2008-02-29', utc(2026, 2, 28, 12)), 'bornrule-under-18');
    assert.equal(bornRule('2008-02-29', utc(2026, 3, 1)), null);
  });
  test('the field keeps at most eight digits as YYYY-MM-DD', () => {
    const cases = [['19900101', '1990-01-01'], ['199001', '1990-01'], ['1990', '1990'], ['19', '19'],
      ['1990-01-01-77', '1990-01-01'], ['a1b9c9d0', '1990'], ['', '']];
    for (const [typed, shown] of cases) assert.equal(formatBornDigits(typed), shown, typed);
  });
});

describe('gate checks', () => {
  test('e-mail shape', () => {
    for (const good of ['ada@example.com', 'a.b@mail.example.co', 'x+y@h.io']) assert.ok(emailLooksRight(good), good);
    for (const bad of ['ada@example', 'ada,b@example.com', 'ada@exa,mple.com', 'ada;x@example.com', 'ada @example.com',
      '@example.com', 'ada@.com', 'ada@example.', 'ada@@example.com', 'ada@example.com.']) {
      assert.ok(!emailLooksRight(bad), bad);
    }
  });
  test('code digits', () => {
    assert.equal(codeDigits('12 34 56'), '123456');
    assert.equal(codeDigits('1234567'), '123456');
    assert.equal(codeDigits('ab1'), '1');
  });
  test('technical or empty errors become the gate\'s own words', () => {
    const cases = [
      ['That code has expired.', 'That code has expired.'],
      [new Error('Error: Too many tries.'), 'Too many tries.'],
      ['the server said 500', null],
      ['{"error":"x"}', null],
      ['<html>Bad gateway</html>', null],
      ['', null],
      ['Error: ', null],
    ];
    for (const [error, shown] of cases) assert.equal(gateErrorText(error), shown, String(error));
  });
});

describe('first-open and account card rules', () => {
  const state = ({ signedIn = true, asked = true, improve = true, voice = true, locked = false, error = '', born = null } = {}) => ({
    signedIn,
    settings: { improveAsked: asked, improve, improveVoice: voice },
    account: { locked, error, born, email: 'ada@example.com' },
  });
  // [case, state, given here, first-open shown, it asks the date, account card shown]
  const table = [
    ['answered, unlocked', state(), false, false, false, false],
    ['never asked', state({ asked: false, improve: false, voice: false }), false, true, false, false],
    ['video only', state({ improve: true, voice: false }), false, true, false, false],
    ['saving off, answered', state({ improve: false, voice: false }), false, false, false, false],
    ['signed out', state({ signedIn: false, asked: false, locked: true }), false, false, false, false],
    ['asked, locked for the date', state({ asked: false, locked: true }), false, true, true, false],
    ['asked, date given here', state({ asked: false, locked: true }), true, true, false, false],
    ['answered, locked for the date', state({ locked: true }), false, false, false, true],
    ['answered, date given here', state({ locked: true }), true, false, false, false],
    ['locked with an error', state({ asked: false, locked: true, error: 'Account on hold.' }), false, true, false, true],
    ['locked with a date', state({ locked: true, born: '1990-01-01' }), false, false, false, true],
  ];
  for (const [name, s, given, shown, asks, card] of table) {
    test(name, () => {
      assert.equal(firstOpenShown(s), shown, 'first-open card');
      assert.equal(firstOpenAsksBirthDate(s, given), asks, 'asks the date');
      assert.equal(accountCardShown(s, given), card, 'account card');
    });
  }
});

describe('greeting', () => {
  test('waveforms by the formula', () => {
    const first = waveHeights(1.3, 20);
    assert.equal(first.length, 34);
    assert.equal(first[0], Math.round(5 + Math.abs(Math.sin(1.3) * Math.cos(2.6)) * 20));
    assert.ok(first.every((v) => v >= 5 && v <= 25));
    assert.ok(waveHeights(2.1, 15).every((v) => v >= 5 && v <= 20));
  });
  test('copies at each end stand for the real cards', () => {
    assert.deepEqual(TRACK, ['eyes', 'look', 'voice', 'eyes', 'look']);
    assert.deepEqual([0, 1, 2, 3, 4].map(realPosition), [3, null, null, null, 1]);
  });
});
