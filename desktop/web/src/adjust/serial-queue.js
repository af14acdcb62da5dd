// Runs tasks strictly one after another: each starts when the one before has finished, whether it
// succeeded or failed. No DOM.
export function createSerialQueue() {
  let tail = Promise.resolve();
  return (task) => {
    const run = tail.then(() => task());
    tail = run.catch(() => {});
    return run;
  };
}
