import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { createMessages } from '../../../desktop/web/src/messages.js';
import {
  BINS, MAIN_SHOTS, SHOTS, cueId, fillShotOf, fillShotsForCells, instructionId, isFillShot, leadSeconds, runMinutes,
  runSeconds, runWords, shotsForBins,
} from '../../../desktop/web/src/shots.js';

const locales = new URL('../../../desktop/web/locales/', import.meta.url);
const catalogue = (lang) => fs.readdirSync(new URL(`${lang}/`, locales)).filter((f) => f.endsWith('.ftl'))
  .map((f) => ({ path: `${lang}/${f}`, text: fs.readFileSync(new URL(`${lang}/${f}`, locales), 'utf8') }));
const faults = [];
const en = createMessages('en', { en: catalogue('en') }, (line) => faults.push(line));
const ja = createMessages('ja', { en: catalogue('en'), ja: catalogue('ja') }, (line) => faults.push(line));

describe('the catalogue document', () => {
  test('holds the fourteen shots with every key', () => {
    assert.equal(SHOTS.length, 14);
    for (const shot of SHOTS) {
      for (const key of ['name', 'seconds', 'frontal', 'bins', 'cells', 'instruction', 'cues', 'move', 'moves', 'check']) {
        assert.ok(key in shot, `${shot.name} has ${key}`);
      }
      assert.equal(shot.moves.length, shot.cues.length, `${shot.name}: one move per cue`);
      for (const bin of shot.bins) assert.ok(BINS.includes(bin), `${shot.name}: bin ${bin}`);
    }
    assert.deepEqual(SHOTS.filter((s) => s.poses).map((s) => s.name), ['hands_head', 'objects']);
    assert.deepEqual(SHOTS.filter((s) => 'local' in s).map((s) => [s.name, s.local]), [['fill_eyes', true]]);
    assert.deepEqual(SHOTS.filter((s) => !s.coach).map((s) => s.name),
      ['head_turns_slow', 'head_fast', 'distance', 'free_talk', 'fill_front', 'fill_eyes']);
  });

  test('every instruction and cue equals its English message', () => {
    for (const shot of SHOTS) {
      assert.equal(en.t(instructionId(shot.name)), shot.instruction);
      shot.cues.forEach(([, words], k) => assert.equal(en.t(cueId(shot.name, k)), words, cueId(shot.name, k)));
      // No message beyond the last cue: the catalogue and the document have the same cues.
      assert.equal(en.t(cueId(shot.name, shot.cues.length)), cueId(shot.name, shot.cues.length));
    }
  });
});

describe('derived sums', () => {
  test('the main shots run 344 s, about 6 minutes', () => {
    assert.equal(MAIN_SHOTS.length, 11);
    assert.ok(MAIN_SHOTS.every((s) => !isFillShot(s.name)));
    assert.equal(Math.round(runSeconds(MAIN_SHOTS) * 10) / 10, 344);
    assert.equal(runMinutes(MAIN_SHOTS), 6);
    assert.equal(runWords(MAIN_SHOTS, en.t), 'about 6 minutes');
  });

  test('lead times: light 7 s, fill 4 s, others 3.2 s', () => {
    const lead = (name) => leadSeconds(SHOTS.find((s) => s.name === name));
    assert.deepEqual(['light_backlit', 'fill_turns', 'fill_front', 'still'].map(lead), [7, 4, 4, 3.2]);
  });

  test('run words below and above 90 s', () => {
    const cases = [
      [['still'], 'about 10 seconds'], // 13.2 s → 10
      [['fill_front'], 'about 20 seconds'], // 20 s
      [['still', 'neutral_talk'], 'about 60 seconds'], // 56.4 s
      [['fill_turns', 'fill_turns', 'fill_turns'], 'about 70 seconds'], // 72 s
      [['neutral_talk', 'hands_head'], 'about 2 minutes'], // 91.4 s
      [['hands_head', 'neutral_talk', 'expressions', 'head_turns_slow'], 'about 3 minutes'],
    ];
    for (const [names, words] of cases) assert.equal(runWords(names, en.t), words, names.join());
    assert.ok(runWords(['still'], ja.t).includes('10'));
    assert.equal(runMinutes(['still']), 1);
  });
});

describe('bins and cells', () => {
  test('shots for bins never include fill shots', () => {
    const cases = [
      [['turns'], ['head_turns_slow', 'head_fast']],
      [['hands'], ['hands_head', 'objects']],
      [['talking'], ['still', 'neutral_talk', 'expressions', 'free_talk', 'light_backlit']],
      [['backlight', 'lean'], ['distance', 'light_backlit']],
      [['fast'], ['head_fast']],
      [['lookdown'], ['look_down']],
      [['Turns'], []],
      [[], []],
    ];
    for (const [bins, names] of cases) assert.deepEqual(shotsForBins(bins), names, bins.join());
    assert.deepEqual(shotsForBins(BINS).filter(isFillShot), []);
  });

  test('fill shots for cells: in cell order, front twice, hands none', () => {
    assert.deepEqual(fillShotsForCells(['front', 'left']), ['fill_front', 'fill_front', 'fill_turns']);
    assert.deepEqual(fillShotsForCells(['left', 'front']), ['fill_front', 'fill_front', 'fill_turns']);
    assert.deepEqual(fillShotsForCells(['hands']), []);
    assert.deepEqual(fillShotsForCells(['up', 'hands']), ['fill_turns']);
    assert.deepEqual(['front', 'left', 'right', 'up', 'down', 'hands'].map(fillShotOf),
      ['fill_front', 'fill_turns', 'fill_turns', 'fill_turns', 'fill_turns', null]);
  });
});

// Only the deliberate look-ups past the last cue found no message.
test('the lookups logged no other fault', () => assert.deepEqual(faults.filter((f) => !/no message shot-\w+-cue-\d+$/.test(f)), []));
