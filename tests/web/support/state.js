// The signed-in snapshot the page tests start from, and withState() to patch it: objects merge
// member by member, anything else (arrays, null) replaces. The base is the backend's own get_state
// of a fresh data folder (window.__VZ_STATES, saved before the page tests run), signed in; without
// it, a hand-written snapshot with the keys the page reads in the serialiser's order.
const handWritten = {
  enabled: true,
  values: {},
  lookId: 'default',
  looks: [{ id: 'default', name: 'Default' }],
  camera: 'default',
  cameras: [],
  microphone: 'default',
  microphones: [],
  micPoor: false,
  voiceSlow: false,
  voiceLive: { id: '', state: 'off', blockMs: 0, contextMs: 0, latencyMs: 0, stepMs: 0 },
  status: 'running',
  statusMessage: null,
  output: { name: 'Vesmor Camera', available: true, inUse: false, onCall: false, ext: 'on', approvalInPrivacy: false },
  local: null,
  shape: { model: false, fresh: false, jobs: [] },
  hair: { model: false },
  onboard: { pane: 'done', routine: 'onboard', shots: [], next: 0, speed: 1, fill: false, eyes: false,
    recording: false, uploading: false, recorded: 0, ended: 'done', cut: false, refused: null, send: null },
  settings: { launchAtLogin: false, improve: true, improveAsked: true, improveVoice: true, theme: 'light',
    earlyUpdates: false, eyeContact: false, palette: 'strawberry', palettes: [], compact: false },
  signedIn: true,
  account: { email: 'ada@example.com', error: '', born: '1990-01-01', locked: false },
  mic: 'granted',
  micExt: 'ok',
  voices: { chosen: 'own', list: [{ id: 'own', name: 'Your own voice', status: 'ready', started: 0, etaS: 0, values: {} }] },
  eyes: null,
};

const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function withState(base, patch) {
  const out = { ...base };
  for (const [key, value] of Object.entries(patch)) {
    out[key] = plain(value) && plain(base[key]) ? withState(base[key], value) : value;
  }
  return out;
}

const signedIn = {
  signedIn: true,
  account: { email: 'ada@example.com', error: '', born: '1990-01-01', locked: false },
  settings: { improve: true, improveAsked: true, improveVoice: true, theme: 'light', palette: 'strawberry',
    palettes: [], compact: false },
  onboard: { pane: 'done' },
};

const saved = globalThis.__VZ_STATES?.fresh;
export const baseState = saved ? withState(saved, signedIn) : handWritten;
