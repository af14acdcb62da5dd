// The shell's own bridge object: the stub of the page tests has exactly its members.
import { BRIDGE_MEMBERS, bridgeShape } from '../support/bridge-members.js';

test('the real bridge object has the members the stub has', () => {
  assert.deepEqual(bridgeShape(window.__VZ__), {
    members: BRIDGE_MEMBERS,
    frozen: true,
    types: BRIDGE_MEMBERS.map(() => 'function'),
  });
  assert.equal(window.__vzStub, undefined, 'no stub in this page');
});

test('an unknown command rejects with the same text as the stub\'s', async () => {
  await assert.rejects(window.__VZ__.invoke('no_such_command', {}), 'Command no_such_command not found');
  assert.equal(window.__VZ__.frameUrl('/a b/c'), 'vzframe://localhost/a%20b/c');
});
