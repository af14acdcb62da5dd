import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { actionParts, askNeeds, chatJob, needsSignature } from '../../../desktop/web/src/making/action-rules.js';

const pic = { tile: '/t.jpg' };
const round = (extra = {}) => ({ round: 1, after: 2, now: pic, pics: [pic, pic], kept: null, back: false, ...extra });
const view = (extra = {}) => ({ look: 'look-1', messages: [], transforms: [{ text: 'softer brows', region: 'brows' }],
  rounds: [round()], on: 1, kept: 1, chosen: 1, undo: false, discarded: null, backTo: null, stale: false, making: false,
  regions: ['brows'], hair: false, filters: [], ...extra });
const onboard = (extra = {}) => ({ pane: 'done', recording: false, uploading: false, recorded: 0, ended: 'done', send: null, ...extra });
const state = (extra = {}) => ({ settings: { improve: true, improveVoice: true }, mic: 'granted', shape: { model: true, jobs: [] },
  onboard: onboard(), ...extra });
const job = (step, extra = {}) => ({ id: 'j1', look: 'look-1', step, makingFor: [1, 1], note: null, error: null, job: null, ...extra });
const kinds = (o) => actionParts({ drawing: false, filling: false, pending: false, failedRun: false, job: null, state: state(),
  needs: null, ...o }).map((p) => p.kind);

describe('the action area over view, job, recording and saving', () => {
  const off = state({ settings: { improve: false, improveVoice: true } });
  const micDenied = state({ mic: 'denied' });
  const cases = [
    ['no edits', { view: view({ transforms: [] }) }, []],
    ['no edits, "As you are" kept and undoable', { view: view({ transforms: [], undo: true, kept: 0 }) }, ['kept-line']],
    ['pictures being drawn', { view: view(), drawing: true }, []],
    ['sides being filled', { view: view(), filling: true }, []],
    ['words pending', { view: view(), pending: true }, []],
    ['a failed picture run', { view: view(), failedRun: true }, ['retry-run']],
    ['a round waiting for a keep', { view: view({ kept: null }) }, ['keep']],
    ['a picture missing', { view: view({ kept: null, rounds: [round({ pics: [pic, null] })] }) }, ['missing', 'keep']],
    ['a variation kept: create', { view: view() }, ['create']],
    ['a variation kept, undoable', { view: view({ undo: true, discarded: 2 }) }, ['kept-line', 'create']],
    ['"As you are" kept', { view: view({ kept: 0, undo: true }) }, ['kept-line']],
    ['its filter already made', { view: view({ filters: [{ round: 1, i: 1 }] }) }, []],
    ['saving off', { view: view(), state: off }, ['create-off']],
    ['the microphone blocks saving', { view: view(), state: micDenied }, ['create-off']],
    ['variety needed, places fill it', { view: view(), needs: { variety: true, fill: { cells: ['left'], shots: ['fill_left'] } } }, ['fill']],
    ['variety needed, nothing to fill', { view: view(), needs: { variety: true, fill: { cells: [], shots: [] } } }, ['needs-calls']],
    ['variety needed while recording', { view: view(), needs: { variety: true, fill: null }, state: state({ onboard: onboard({ recording: true }) }) },
      ['variety-sending']],
    ['making, job idle without a personal model', { view: view({ making: true }), job: job('idle'),
      state: state({ shape: { model: false, jobs: [] } }) }, ['create']],
    ['making, no job', { view: view({ making: true }) }, ['create']],
    ['job recording, saving on', { view: view({ making: true }), job: job('recording') }, ['record']],
    ['job recording, the guided recording up', { view: view({ making: true }), job: job('recording'),
      state: state({ onboard: onboard({ pane: 'capture' }) }) }, ['sending']],
    ['job recording, saving off', { view: view({ making: true }), job: job('recording'), state: off }, ['saving-off']],
    ['job failed', { view: view({ making: true }), job: job('failed') }, ['job-failed']],
    ['job being made: the strip shows it', { view: view({ making: true }), job: job('job') }, []],
  ];
  for (const [name, o, expected] of cases) test(name, () => assert.deepEqual(kinds(o), expected));

  test('create: what it takes, the minutes still needed', () => {
    const [ready] = actionParts({ view: view(), state: state(), needs: { ready: true, variety: false, etaS: 5400, shots: [], short: [] } });
    assert.deepEqual(ready, { kind: 'create', ready: true, etaS: 5400, minutes: null });
    const [short] = actionParts({ view: view(), state: state(), needs: { ready: false, variety: false, etaS: null, shots: [], short: ['turns'] } });
    assert.equal(short.ready, false);
    assert.ok(short.minutes >= 1);
  });

  test('uploading shows as uploading', () => {
    const [part] = actionParts({ view: view({ making: true }), job: job('recording'), state: state({ onboard: onboard({ uploading: true }) }) });
    assert.deepEqual(part, { kind: 'sending', uploading: true });
  });
});

describe('the chat\'s job', () => {
  const jobs = [job('job', { id: 'a', look: null, makingFor: null }), job('job', { id: 'b', makingFor: [1, 2] }),
    job('job', { id: 'c', makingFor: [1, 1] }), job('job', { id: 'd', look: 'look-2' })];
  test('the one making the kept variation, else the last of the look or none', () => {
    assert.equal(chatJob(jobs, 'look-1', { on: 1, kept: 2 }).id, 'b');
    assert.equal(chatJob(jobs, 'look-1', { on: 1, kept: 1 }).id, 'c');
    assert.equal(chatJob(jobs, 'look-1', { on: 2, kept: 1 }), null, 'nothing makes that one');
    assert.equal(chatJob(jobs, 'look-1', { on: 1, kept: 0 }).id, 'c');
    assert.equal(chatJob(jobs, 'look-3', { on: 1, kept: null }).id, 'a');
  });
});

describe('needs', () => {
  test('the signature changes with what matters, and with the minute only while variety is known', () => {
    const v = view();
    const s = state();
    const at = Date.UTC(2026, 0, 1, 10, 0, 5);
    const base = needsSignature('look-1', v, s, false, at);
    assert.equal(needsSignature('look-1', v, s, false, at + 120000), base);
    assert.notEqual(needsSignature('look-1', v, s, true, at), needsSignature('look-1', v, s, true, at + 60000));
    assert.notEqual(needsSignature('look-1', view({ transforms: [{ text: 'redder lips' }] }), s, false, at), base);
    assert.notEqual(needsSignature('look-1', v, state({ onboard: onboard({ recorded: 1 }) }), false, at), base);
    assert.notEqual(needsSignature('look-1', v, state({ shape: { model: false } }), false, at), base);
  });

  function fakeCall(answers) {
    const calls = [];
    const call = (cmd, args) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      const value = typeof a === 'function' ? a(args) : a;
      return value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value);
    };
    return { call, calls };
  }

  test('look and hair asked, short bins joined, shots named; the eta from the look', async () => {
    const { call, calls } = fakeCall({
      needs: (a) => (a.kind === 'look' ? { ready: false, short: ['turns', 'talking'], variety: false, etaS: 3600 }
        : { ready: false, short: ['turns', 'lean'], variety: false, etaS: 99 }),
      capture_shots: ['turns', 'talk'],
    });
    const needs = await askNeeds(call, view({ hair: true, transforms: [{ text: 'a' }, { text: 'b' }] }));
    assert.deepEqual(calls[0], { cmd: 'needs', args: { kind: 'look', regions: ['brows'], words: 'a; b' } });
    assert.equal(calls[1].args.kind, 'hair');
    assert.deepEqual(calls[2], { cmd: 'capture_shots', args: { bins: ['turns', 'talking', 'lean'] } });
    assert.deepEqual(needs, { ready: false, short: ['turns', 'talking', 'lean'], shots: ['turns', 'talk'], variety: false, etaS: 3600, fill: null });
  });

  test('failures count as no answer; variety fills from the places', async () => {
    const { call } = fakeCall({ needs: new Error('offline') });
    assert.deepEqual(await askNeeds(call, view()), { ready: true, short: [], shots: [], variety: false, etaS: null, fill: null });
    const places = fakeCall({ needs: { ready: true, short: [], variety: true, etaS: 100 }, get_places: { first: true, places: [] },
      current_place: new Error('no place') });
    const needs = await askNeeds(places.call, view());
    assert.equal(needs.ready, false);
    assert.equal(needs.variety, true);
    assert.ok(needs.fill.cells.length > 0 && needs.fill.shots.length > 0);
  });
});
