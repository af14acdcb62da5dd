import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { OUTSIDE_APP, createBridge, errorText } from '../../../desktop/web/src/bridge.js';
import { createStore, smallWindowAllowed, whenChanged } from '../../../desktop/web/src/store.js';
import { resolveMode, storedTokens } from '../../../desktop/web/src/stored-palette.js';

// A stand-in for the shell's bridge object and the two shims over it.
function fakeShell(answers = {}) {
  const listeners = new Map();
  const calls = [];
  const vz = {
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (!(name in answers)) throw `Command ${name} not found`;
      const answer = answers[name];
      if (answer instanceof Rejection) throw answer.value;
      return answer;
    },
    listen: (event, fn) => {
      listeners.set(event, fn);
      return () => listeners.delete(event);
    },
    frameUrl: (path) => `vzframe://localhost/${path}`,
  };
  const loaded = [];
  const shims = {
    core: async () => {
      loaded.push('core');
      return {
        invoke: (name, args) => vz.invoke(name, args),
        convertFileSrc: (path) => vz.frameUrl(path),
      };
    },
    event: async () => {
      loaded.push('event');
      return {
        listen: async (event, fn) => vz.listen(event, (payload) => fn({ event, payload })),
        unlisten: (stop) => stop(),
      };
    },
  };
  const emit = (event, payload) => listeners.get(event)?.(payload);
  return { vz, shims, calls, loaded, listeners, emit };
}

class Rejection {
  constructor(value) {
    this.value = value;
  }
}

describe('bridge', () => {
  test('outside the app every call rejects with the same error and events do nothing', async () => {
    const bridge = createBridge(undefined);
    assert.equal(bridge.inApp, false);
    await assert.rejects(bridge.call('get_state', {}), { message: OUTSIDE_APP });
    await assert.rejects(bridge.subscribe(() => {}), { message: OUTSIDE_APP });
    assert.equal(bridge.onEvent('open-settings', () => assert.fail('no events outside')), undefined);
    assert.equal(OUTSIDE_APP, 'the page runs in the Vesmor app');
  });

  test('calls pass the arguments unchanged and load the command shim once, on first use', async () => {
    const shell = fakeShell({ get_state: { enabled: true }, set_enabled: null });
    const bridge = createBridge(shell.vz, shell.shims);
    assert.deepEqual(shell.loaded, []);
    const args = { enabled: false, nested: { a: [1] } };
    assert.deepEqual(await bridge.call('get_state', {}), { enabled: true });
    assert.equal(await bridge.call('set_enabled', args), null);
    assert.equal(shell.calls[1].args, args);
    assert.deepEqual(shell.loaded, ['core']);
  });

  test('a failed call rejects with its text, whatever shape the rejection had', async () => {
    const cases = [
      ['no such look', 'no such look'],
      [new Error('Error: the Default look can\'t be deleted'), 'Error: the Default look can\'t be deleted'],
      [{ message: 'shaped like an error' }, 'shaped like an error'],
      [{ code: 7 }, '{"code":7}'],
      [42, '42'],
      [null, 'null'],
    ];
    for (const [thrown, text] of cases) {
      const shell = fakeShell({ delete_look: new Rejection(thrown) });
      const bridge = createBridge(shell.vz, shell.shims);
      await assert.rejects(bridge.call('delete_look', { id: 'x' }), (error) => {
        assert.equal(error, text);
        return true;
      });
    }
    const shell = fakeShell();
    await assert.rejects(createBridge(shell.vz, shell.shims).call('nope', {}), (e) => e === 'Command nope not found');
  });

  test('subscribe feeds each state payload and stops; onEvent calls without arguments', async () => {
    const shell = fakeShell();
    const bridge = createBridge(shell.vz, shell.shims);
    const seen = [];
    const stop = await bridge.subscribe((s) => seen.push(s));
    shell.emit('state', { n: 1 });
    shell.emit('state', { n: 2 });
    stop();
    shell.emit('state', { n: 3 });
    assert.deepEqual(seen, [{ n: 1 }, { n: 2 }]);

    const opened = [];
    bridge.onEvent('open-settings', (...args) => opened.push(args));
    await new Promise((r) => setTimeout(r, 0));
    shell.emit('open-settings', null);
    assert.deepEqual(opened, [[]]);
    assert.deepEqual(shell.loaded, ['event']);
  });

  test('file paths become vzframe addresses', async () => {
    const shell = fakeShell({ get_state: {} });
    const bridge = createBridge(shell.vz, shell.shims);
    assert.equal(bridge.fileSrc('a/b.jpg'), 'vzframe://localhost/a/b.jpg');
    await bridge.call('get_state', {});
    assert.equal(bridge.fileSrc('a/b.jpg'), 'vzframe://localhost/a/b.jpg');
  });

  test('errorText gives the message or the value, without a leading "Error: "', () => {
    const cases = [
      [new Error('bad code'), 'bad code'],
      ['Error: That email doesn\'t look right.', 'That email doesn\'t look right.'],
      [new Error('Error: nested'), 'nested'],
      ['Errors: stay', 'Errors: stay'],
      [{ message: 'from an object' }, 'from an object'],
      [{ other: 1 }, '{"other":1}'],
      [undefined, 'undefined'],
    ];
    for (const [error, text] of cases) assert.equal(errorText(error), text);
  });
});

describe('store', () => {
  test('a function bound before the first snapshot draws at the first redraw; one bound after at once', () => {
    const store = createStore();
    const drawn = [];
    store.bind((s) => drawn.push(['early', s.n]));
    store.redraw();
    assert.deepEqual(drawn, []);
    store.set({ n: 1 });
    assert.deepEqual(drawn, []);
    store.redraw();
    assert.deepEqual(drawn, [['early', 1]]);
    store.bind((s) => drawn.push(['late', s.n]));
    assert.deepEqual(drawn, [['early', 1], ['late', 1]]);
    store.set({ n: 2 });
    store.redraw();
    assert.deepEqual(drawn.slice(2), [['early', 2], ['late', 2]]);
  });

  test('one drawing function that throws does not stop the others', () => {
    const store = createStore();
    const drawn = [];
    const error = console.error;
    console.error = () => {};
    try {
      store.bind(() => {
        throw new Error('broken screen');
      });
      store.bind((s) => drawn.push(s.n));
      store.set({ n: 5 });
      store.redraw();
    } finally {
      console.error = error;
    }
    assert.deepEqual(drawn, [5]);
  });

  test('whenChanged draws only when its key changes', () => {
    const drawn = [];
    const draw = whenChanged((s) => JSON.stringify([s.a, s.b]), (s) => drawn.push(s.a));
    draw({ a: 1, b: 2, c: 0 });
    draw({ a: 1, b: 2, c: 9 });
    draw({ a: 3, b: 2 });
    draw({ a: 3, b: 2 });
    assert.deepEqual(drawn, [1, 3]);
  });
});

describe('small window', () => {
  const allowed = {
    signedIn: true,
    onboard: { pane: 'done' },
    account: { locked: false },
    settings: { improveAsked: true, improve: true, improveVoice: true },
  };
  const cases = [
    ['all clear', {}, true],
    ['saving clips without sound', { settings: { improveAsked: true, improve: true, improveVoice: false } }, false],
    ['not saving clips', { settings: { improveAsked: true, improve: false, improveVoice: false } }, true],
    ['clips question not answered', { settings: { improveAsked: false, improve: false, improveVoice: false } }, false],
    ['signed out', { signedIn: false }, false],
    ['capture pane open', { onboard: { pane: 'capture' } }, false],
    ['a run is shown', { onboard: { pane: 'run' } }, true],
    ['account locked', { account: { locked: true } }, false],
    ['account not known yet', { account: null }, true],
  ];
  for (const [name, patch, want] of cases) {
    test(name, () => assert.equal(smallWindowAllowed({ ...allowed, ...patch }), want));
  }
});

describe('stored tokens', () => {
  const cases = [
    ['the mode\'s tokens', '{"light":{"--sheet":"#fff"},"dark":{"--sheet":"#000"}}', 'dark', [['--sheet', '#000']]],
    ['not JSON', '{"light":', 'light', []],
    ['absent', null, 'light', []],
    ['mode member not an object', '{"light":"#fff"}', 'light', []],
    ['mode member an array', '{"light":["--a"]}', 'light', []],
    ['top level an array', '[{"light":{}}]', 'light', []],
    ['keys without "--" and values that are not text', '{"light":{"sheet":"#fff","--n":3,"--ok":"1px","--o":{}}}',
      'light', [['--ok', '1px']]],
    ['other mode missing', '{"light":{"--a":"1"}}', 'dark', []],
  ];
  for (const [name, text, mode, want] of cases) {
    test(name, () => assert.deepEqual(storedTokens(text, mode), want));
  }

  test('appearance resolves against the system scheme only for "system"', () => {
    const cases = [['system', true, 'dark'], ['system', false, 'light'], ['dark', false, 'dark'],
      ['light', true, 'light'], ['sepia', true, 'light'], [undefined, true, 'light']];
    for (const [appearance, systemDark, want] of cases) assert.equal(resolveMode(appearance, systemDark), want);
  });
});
