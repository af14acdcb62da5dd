// A minimal page for the shell until the web frontend lands: asks for the state once, shows the
// latest snapshot and counts the `state` events.
const bridge = window.__VZ__;
const show = (snapshot) => {
  document.getElementById("state").textContent = JSON.stringify(snapshot, null, 2);
};
window.vzPage = { first: null, events: [], error: null };
if (bridge) {
  bridge.listen("state", (snapshot) => {
    window.vzPage.events.push(snapshot);
    document.getElementById("events").textContent = String(window.vzPage.events.length);
    show(snapshot);
  });
  bridge.invoke("get_state", {}).then((snapshot) => {
    window.vzPage.first = snapshot;
    show(snapshot);
  }, (error) => { window.vzPage.error = error; });
}
