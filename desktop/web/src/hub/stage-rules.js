// What the preview section shows for a snapshot: the camera view state and its texts, the call
// banner, the eye-contact switch, the chosen devices and voice. No DOM here.

// starting, live, denied, missing, busy or error, from the engine's status and the frames' liveness.
export function viewState(status, live) {
  switch (status) {
    case 'running':
    case 'paused':
      return live ? 'live' : 'starting';
    case 'denied':
      return 'denied';
    case 'busy':
      return 'busy';
    case 'none':
      return 'missing';
    case 'failed':
      return 'error';
    default:
      return 'starting';
  }
}

// The camera-off box per view state: its text and its button (message id and command), or null
// when live.
const VIEW_BOX = {
  starting: { text: 'hub-cam-starting', button: null },
  denied: { text: 'hub-cam-denied', button: { label: 'hub-open-system-settings', command: 'open_camera_settings' } },
  missing: { text: 'hub-cam-missing', button: { label: 'hub-try-again', command: 'retry_camera' } },
  busy: { text: 'hub-cam-busy', button: { label: 'hub-try-again', command: 'retry_camera' } },
  error: { text: 'hub-cam-error', button: { label: 'hub-try-again', command: 'retry_camera' } },
  live: null,
};

// The video file serving as the camera ("file:<path>"), or null for a camera.
export function chosenVideo(camera) {
  if (typeof camera !== 'string' || !camera.startsWith('file:')) return null;
  const path = camera.slice('file:'.length);
  return { path, name: path.split('/').filter(Boolean).pop() ?? path };
}

const TRY_AGAIN = { label: 'hub-try-again', command: 'retry_camera' };

// Why a video file doesn't serve as the camera, in the page's words, from the engine's reason
// (ffprobe's and ffmpeg's own text is no sentence for the user): a missing file or a missing
// ffmpeg can be mended and tried again; a file that isn't a video can't.
function videoBox(video, statusMessage) {
  const said = typeof statusMessage === 'string' ? statusMessage.trim() : '';
  if (said.startsWith('no video file at')) return { text: ['hub-video-missing', { name: video.name }], button: TRY_AGAIN };
  if (said === 'running ffprobe' || said === 'running ffmpeg') return { text: ['hub-video-no-player', {}], button: TRY_AGAIN };
  return { text: ['hub-video-unreadable', { name: video.name }], button: null };
}

// { text: [id, args], button } or null for `view`; `camera` is the chosen camera.
export function viewBox(view, statusMessage, camera = null) {
  const box = VIEW_BOX[view];
  if (!box) return null;
  const video = view === 'error' ? chosenVideo(camera) : null;
  if (video) return videoBox(video, statusMessage);
  const args = view === 'error' ? { detail: typeof statusMessage === 'string' ? statusMessage.trim() : '' } : {};
  return { text: [box.text, args], button: box.button };
}

// The effects shortcut as the paused tag names it.
export function effectsKeys(platform) {
  return String(platform ?? '').startsWith('Mac') ? '⌘⇧E' : 'Ctrl+⇧E';
}

// The call banner for `output` and `micExt`, with the closed-for-this-call flag: null when hidden,
// else { text: [id, args], button: { label, run: [command, args] } | null, link: boolean }.
export const VESMOR_MICROPHONE = 'Vesmor Microphone';

export function bannerContent(output, micExt, closedForCall) {
  if (!output || output.available === null || output.available === undefined) return null;
  if (output.inUse === true || output.onCall !== true || closedForCall) return null;
  const plain = () => ({
    text: micExt === 'ok'
      ? ['hub-pick-both', { name: String(output.name ?? ''), mic: VESMOR_MICROPHONE }]
      : ['hub-pick-output', { name: String(output.name ?? '') }],
    button: null,
    link: true,
  });
  if (output.available === true) return plain();
  switch (output.ext) {
    case 'none':
      return { text: ['hub-vcam-missing', {}], button: null, link: false };
    case 'approve':
      return {
        text: [output.approvalInPrivacy === true ? 'hub-cam-approve-privacy' : 'hub-cam-approve', {}],
        button: { label: 'hub-cam-settings', run: ['open_link', { which: 'camera-ext' }] },
        link: false,
      };
    case 'move':
      return { text: ['hub-cam-move', {}], button: null, link: false };
    case 'reboot':
      return { text: ['hub-cam-reboot', {}], button: null, link: false };
    case 'on':
      return plain();
    default:
      return { text: ['hub-cam-off', {}], button: { label: 'hub-cam-turn-on', run: ['turn_on_camera', {}] }, link: false };
  }
}

// Saving clips is on only with both the picture and the voice.
export const savingClips = (settings) => settings?.improve === true && settings?.improveVoice === true;

const modelThere = (eyes) => Boolean(eyes) && (eyes.fitted === true || (eyes.training !== null && eyes.training !== undefined));

// The eye-contact switch shows on.
export function eyeContactOn(state) {
  return state?.settings?.eyeContact === true && modelThere(state?.eyes);
}

// What pressing the switch does: "off", "ask" (the ask popover) or "on".
export function eyeContactPress(state) {
  if (eyeContactOn(state)) return 'off';
  if (!savingClips(state?.settings) || !modelThere(state?.eyes)) return 'ask';
  return 'on';
}

// Whether turning on should open the eye recording next (a model neither fitted nor training).
export function needsEyeTake(eyes) {
  return Boolean(eyes) && eyes.fitted !== true && (eyes.training === null || eyes.training === undefined);
}

// The options button (Recalibrate) shows.
export function eyeOptionsShown(state) {
  const eyes = state?.eyes;
  return eyeContactOn(state) && eyes?.fitted === true && Boolean(eyes.take) &&
    (eyes.training === null || eyes.training === undefined);
}

// The chosen device's id as the picker shows it: "default" when it left the list.
export function chosenDevice(chosen, list) {
  return (list ?? []).some((entry) => entry.id === chosen) ? chosen : 'default';
}

// The voice the picker names: the chosen entry, else the first; null for "your own voice".
export function shownVoice(voices) {
  const list = voices?.list ?? [];
  const entry = list.find((v) => v.id === voices?.chosen) ?? list[0];
  if (!entry || entry.id === 'own') return null;
  return entry;
}

// The chosen voice's shown name: its name, or the user's own voice in words.
export function shownVoiceName(voices, t) {
  const voice = shownVoice(voices);
  return voice ? String(voice.name ?? voice.id) : t('voice-own');
}

// Why the chosen voice isn't heard in calls, as [message id, args]; null when it is, or when no
// voice is chosen. `voiceLive` names the voice the app last asked for and what became of it.
export function voiceNotHeard(state) {
  const voice = shownVoice(state?.voices);
  const live = state?.voiceLive;
  if (!voice || !live || live.id !== voice.id || state.enabled === false) return null;
  const name = String(voice.name ?? voice.id);
  if (live.state === 'tooSlow') return ['voice-live-too-slow', { name }];
  if (live.state === 'failed') return ['voice-live-failed', { name }];
  if (live.state === 'loading') return ['voice-live-loading', { name }];
  return null;
}

// Whether the reason of voiceNotHeard means the call hears the user's own voice (not only for now).
export function voiceGoesDry(state) {
  const live = state?.voiceLive?.state;
  return voiceNotHeard(state) !== null && (live === 'tooSlow' || live === 'failed');
}

// The voice menu's items: { id, label: [id, args] | text, checked, disabled }. With `live` (the
// snapshot's voiceLive), a voice that can't be heard says why.
export function voiceMenuItems(voices, live) {
  return (voices?.list ?? []).map((voice) => {
    const name = voice.id === 'own' ? null : String(voice.name ?? '');
    const dry = live?.id === voice.id ? live.state : null;
    let label;
    if (voice.failed) label = ['voice-menu-failed', { name: name ?? '' }];
    else if (voice.status === 'making') label = ['voice-menu-making', { name: name ?? '' }];
    else if (name !== null && dry === 'tooSlow') label = ['voice-menu-too-slow', { name }];
    else if (name !== null && dry === 'failed') label = ['voice-menu-load-failed', { name }];
    else label = name === null ? ['voice-own', {}] : name;
    return { id: voice.id, label, checked: voice.id === voices.chosen, disabled: voice.status !== 'ready' };
  });
}
