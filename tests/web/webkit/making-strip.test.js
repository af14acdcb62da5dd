// The making strip above the chat field over the stub bridge: which jobs show, the extrapolated
// time between updates, the ticker, and the cancel button that asks first.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 4; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }, { id: 'look-2', name: 'Look 2' }];
const job = (id, look, step, extra = {}) => ({ id, look, step, makingFor: null, note: null, error: null,
  job: { jobId: `j-${id}`, state: 'running', progress: 0.2, etaS: 600, message: null, ...extra } });
let state = withState(baseState, { looks, lookId: 'look-1', shape: { model: false, fresh: false, jobs: [] } });
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', (args) => ({ look: args.look, messages: [], transforms: [], rounds: [], voiceRounds: [], on: null }));
const started = start(app, {});

const strip = () => document.querySelector('#describe-pane .making-strip');
const rows = () => [...strip().querySelectorAll('.pr-row')];
const time = (i = 0) => rows()[i].querySelector('.pr-time').textContent;
const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const jobs = (...list) => emit({ shape: { jobs: list } });
const tick = async (ms) => {
  clock.tick(ms);
  await flush();
};

test('one row per job of the shown look (or of none) that sends, is made or downloads', async () => {
  await started;
  await flush();
  assert.equal(strip().hidden, true);
  jobs(job('a', 'look-1', 'job'), job('b', null, 'sending'), job('c', 'look-2', 'job'), job('d', 'look-1', 'recording'),
    job('e', 'look-1', 'downloading'));
  assert.equal(strip().hidden, false);
  assert.equal(rows().length, 3);
  const row = rows()[0];
  assert.equal(row.querySelector('.pr-label').textContent, 'Making your look');
  const bar = row.querySelector('[role=progressbar]');
  assert.equal(bar.getAttribute('aria-label'), 'Progress of making your look');
  assert.equal(bar.getAttribute('aria-valuenow'), '20');
  assert.equal(time(0), 'about 10 min');
  assert.deepEqual([time(1), time(2)], ['Sending…', 'Downloading…']);
  assert.equal(rows()[2].querySelector('.pr-close').hidden, true, 'no cancel while downloading');
  snapshot('making-strip-en-light');
});

test('the time runs down between updates by at most 180 s; a small rise keeps the lower time', async () => {
  jobs(job('a', 'look-1', 'job'));
  await tick(35000);
  assert.equal(time(), 'about 9 min', 'the 5 s ticker repaints: 565 s left');
  await tick(400000);
  assert.equal(time(), 'about 7 min', 'at most 180 s ahead');
  jobs(job('a', 'look-1', 'job', { progress: 0.5, etaS: 580 }));
  assert.equal(time(), 'about 7 min', 'a rise under 300 s is not shown');
  jobs(job('a', 'look-1', 'job', { progress: 0.55, etaS: 900 }));
  assert.equal(time(), 'about 15 min');
});

test('closing asks first; a second press within 4 s cancels; after 4 s the time is back', async () => {
  jobs(job('a', 'look-1', 'job', { etaS: 600 }));
  const close = () => rows()[0].querySelector('.pr-close');
  assert.equal(close().getAttribute('aria-label'), 'Stop making it');
  close().click();
  assert.equal(time(), 'Stop making it?');
  assert.equal(sent('look_cancel').length, 0);
  await tick(4000);
  assert.match(time(), /^about \d+ min$/);
  close().click();
  await tick(3000);
  stub.fail('look_cancel', 'the service said no');
  close().click();
  await flush();
  assert.deepEqual(sent('look_cancel').at(-1).args, { id: 'a' });
  assert.equal(time(), 'the service said no');
  assert.equal(close().disabled, false);
});

test('a paused job shows its message; the same snapshot again changes nothing; rows go with their jobs', async () => {
  jobs(job('a', 'look-1', 'job', { message: 'Paused: waiting for a free machine', progress: 0.42 }));
  assert.equal(time(), 'Paused: waiting for a free machine');
  const seen = [];
  const observer = new MutationObserver((records) => seen.push(...records));
  observer.observe(strip(), { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  await tick(5000);
  seen.push(...observer.takeRecords());
  observer.disconnect();
  assert.equal(seen.length, 0);
  jobs();
  assert.equal(rows().length, 0);
  assert.equal(strip().hidden, true);
});
