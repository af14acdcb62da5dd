// The in-page side of the WebKitGTK page tests, injected before any page script. Test files call
//   test(name, async fn)            registers a test; all run in order once the page has loaded
//   assert.equal / notEqual / deepEqual / ok / match / rejects / throws
//   snapshot(name)                  "<screen>-<lang>-<mode>": the driver saves the window as PNG
//   takeViolations()                the policy violations seen since the last call (and forgets them)
//   log(text)
//   serviceCode(email)              the code the local service printed for that address
//   showWindow(shown)               hides or shows the window (the page is hidden while it is)
// Each result goes to the driver's "vztest" message handler as { type: "result", name, ok, message };
// the run ends with { type: "done", passed, failed, calls } (calls: the stub bridge's log of
// { cmd, args }, empty without the stub). A policy violation that a test didn't take
// fails that test; one during loading fails the run.
(() => {
  const timers = window.__vzRealTimers ?? {
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
  };
  const tests = [];
  let violations = [];

  const post = (message) => {
    const handler = window.webkit?.messageHandlers?.vztest;
    if (handler) return Promise.resolve(handler.postMessage(message));
    console.log(`vztest ${JSON.stringify(message)}`);
    return Promise.resolve(null);
  };

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI || '(inline)'}`);
  });

  const show = (value) => {
    if (typeof value === 'string') return JSON.stringify(value);
    if (value instanceof Node) return `<${value.nodeName.toLowerCase()}>`;
    try {
      return JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  };

  class AssertionError extends Error {}
  const fail = (what, expected, actual, note) => {
    throw new AssertionError(
      `${note ? note + ': ' : ''}${what}\n  expected: ${show(expected)}\n  actual:   ${show(actual)}`,
    );
  };

  const same = (a, b) => {
    if (Object.is(a, b)) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && same(a[k], b[k]));
  };

  const assert = {
    equal: (actual, expected, note) => Object.is(actual, expected) || fail('equal', expected, actual, note),
    notEqual: (actual, unexpected, note) =>
      !Object.is(actual, unexpected) || fail('not equal', `anything but ${show(unexpected)}`, actual, note),
    deepEqual: (actual, expected, note) => same(actual, expected) || fail('deep equal', expected, actual, note),
    ok: (value, note) => Boolean(value) || fail('truthy', true, value, note),
    match: (text, pattern, note) => pattern.test(String(text)) || fail('match', String(pattern), text, note),
    async rejects(promise, expected, note) {
      let error;
      try {
        await promise;
      } catch (e) {
        error = { value: e };
      }
      if (!error) fail('rejects', expected ?? 'a rejection', 'resolved', note);
      const value = error.value;
      const text = typeof value === 'string' ? value : value?.message;
      if (expected !== undefined && text !== expected) fail('rejection text', expected, text, note);
      return value;
    },
    throws(fn, pattern, note) {
      try {
        fn();
      } catch (e) {
        if (pattern && !pattern.test(String(e?.message ?? e))) fail('error message', String(pattern), e?.message, note);
        return e;
      }
      return fail('throws', pattern ? String(pattern) : 'an error', 'no error', note);
    },
  };

  const settle = () => new Promise((resolve) => timers.setTimeout(resolve, 0));

  async function run() {
    let passed = 0;
    let failed = 0;
    const report = async (name, ok, message) => {
      if (ok) passed++;
      else failed++;
      await post({ type: 'result', name, ok, message });
    };
    await settle();
    if (violations.length) {
      await report('no policy violation while loading', false, violations.join('; '));
      violations = [];
    }
    for (const { name, fn } of tests) {
      let ok = true;
      let message = '';
      try {
        await fn();
      } catch (error) {
        ok = false;
        message = error instanceof AssertionError || !(error instanceof Error) ? String(error?.message ?? error)
          : `${error.name}: ${error.message}\n${error.stack}`;
      }
      await settle();
      if (violations.length) {
        ok = false;
        message = `${message}${message ? '\n' : ''}policy violation: ${violations.join('; ')}`;
        violations = [];
      }
      await report(name, ok, message);
    }
    if (tests.length === 0) await report('the page registers tests', false, 'no test() ran');
    // The stub's call log goes along, so that the driver can replay the page's calls.
    await post({ type: 'done', passed, failed, calls: window.__VZ_STUB__?.calls ?? [] });
  }

  window.test = (name, fn) => tests.push({ name, fn });
  window.assert = assert;
  window.snapshot = (name) => post({ type: 'snapshot', name });
  window.log = (text) => post({ type: 'log', text: String(text) });
  // The sign-in code the local service printed for `email` (a page run with "service": "local").
  window.serviceCode = (email) => post({ type: 'code', email });
  // A real mouse press at the middle of `el` (a user gesture, unlike el.click()).
  window.press = (el) => {
    const box = el.getBoundingClientRect();
    return post({ type: 'press', x: box.left + box.width / 2, y: box.top + box.height / 2 });
  };
  window.showWindow = (shown) => post({ type: 'window', shown: Boolean(shown) });
  window.takeViolations = () => {
    const seen = violations;
    violations = [];
    return seen;
  };
  window.addEventListener('load', () => {
    run().catch((error) => post({ type: 'log', text: `runner: ${error?.stack ?? error}` }));
  });
})();
