// The preview section: the camera line, the stage, the foot (eye contact; voice and "Hear
// yourself"), the warning lines, the side panel and the first-open card; the frame fetcher that
// feeds the stage, and what the page's visibility starts and stops.
import { bind, call, callForState, inApp, redraw, snapshot } from '../frame.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { onPage } from '../page-listeners.js';
import { registerScreen, screen } from '../screens/registry.js';
import { buildSavingOffLine } from '../making/saving-off-line.js';
import { buildNewPlaceBanner } from '../places/new-place-banner.js';
import { buildFirstOpen } from '../welcome/first-open.js';
import { DIMMED } from '../onboard/running.js';
import { buildDevicePickers } from './device-pickers.js';
import { buildEyeContact } from './eye-contact.js';
import { createFrameFetcher } from './frame-fetcher.js';
import { buildStage } from './stage.js';
import { buildVoiceControls } from './voice-controls.js';
import './preview.css';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The preview frames' address: "next" on the vzframe scheme.
function frameAsker() {
  const next = window.__VZ__?.frameUrl?.('next');
  return (after) => (next ? fetch(`${next}?after=${after}`, { cache: 'no-store' }) : Promise.reject(new Error('no app')));
}

export function buildPreview({ side, media, faceView = null }) {
  let fetcher = null;
  const stage = buildStage({ isLive: () => fetcher?.isLive() === true });
  fetcher = createFrameFetcher({
    ask: frameAsker(),
    draw: (width, height, rgba) => stage.drawing.draw(width, height, rgba),
    wait,
    onLive: () => redraw(),
  });

  const devices = buildDevicePickers();
  const eyes = buildEyeContact({ eyeAskPicture: media?.eyeAsk });
  const voice = buildVoiceControls();
  const foot = h('div', { class: 'foot' },
    h('div', { class: 'foot-group', role: 'group', 'aria-label': t('hub-video') }, eyes.el),
    h('div', { class: 'foot-group', role: 'group', 'aria-label': t('hub-audio') }, voice.picker, voice.hear));
  const voiceSlow = h('p', { class: 'warn-line voice-slow', role: 'status', hidden: true }, t('hub-voice-slow'));
  const savingOff = buildSavingOffLine({ bind });
  // The reason a chosen voice isn't heard goes on a line of its own, under the picker.
  const bottom = h('div', { class: 'bottom' }, voice.reason, voiceSlow, savingOff.el);
  const el = h('section', { class: 'preview' }, devices.el, stage.el, foot, bottom, side?.el ?? null);

  // The new-place banner on the picture.
  const newPlace = buildNewPlaceBanner();
  stage.el.append(newPlace.el);
  bind(newPlace.draw);

  // The face-analysis view over the stage; its close and resume are the analysis's stop and resume.
  // What it calls: a reading, applying sliders (the answer is the state), and Describe with words.
  const analysis = faceView ?? {};
  if (analysis.el) stage.el.append(analysis.el);
  const analysisCalls = {
    reading: (profile) => call('analyze_face', { profile }),
    applySliders: (sliders) => callForState('apply_sliders_batch', { look: snapshot()?.lookId, sliders }),
    refineInDescribe: (text) => {
      side?.showTab?.('describe');
      side?.chat?.ask?.(text);
    },
  };
  analysis.connect?.({
    takeSnap: analysisCalls.reading,
    applySliders: analysisCalls.applySliders,
    adaptive: (presets, traits) => side?.chat?.setTraits?.(traits),
    describe: (words) => analysisCalls.refineInDescribe(words),
  });
  registerScreen('analysisStop', () => analysis.close?.());
  registerScreen('analysisResume', () => analysis.resume?.());

  // Frames run once the clips question is out of the way, and only while the page is visible.
  let card = null;
  const mayRun = () => {
    const state = snapshot();
    return !state?.signedIn || state?.settings?.improveAsked === true || card?.answered?.() === true;
  };
  function startWhenAllowed() {
    if (!document.hidden && mayRun()) fetcher.start();
  }

  // The first-open card (it may show itself while it is built): while it shows, the rest of the
  // section is inert (the card's own class keeps it out); when it closes, the frames start.
  let welcoming = false;
  // Also run on every snapshot, for what joined the section later (the small window's panel). A
  // row a guided recording dimmed stays inert.
  function applyWelcoming() {
    if (el.classList.contains('welcoming') !== welcoming) el.classList.toggle('welcoming', welcoming);
    for (const child of el.children) {
      const inert = welcoming || child.classList.contains(DIMMED);
      if (!child.classList.contains('first-open') && child.inert !== inert) child.inert = inert;
    }
  }
  card = buildFirstOpen({
    bind,
    show: (on) => {
      // The card held the focus (its buttons, answered by keyboard): the focus moves on to the
      // section's first control rather than to nothing.
      const held = !on && card?.el && (card.el.contains(document.activeElement) || document.activeElement === document.body);
      welcoming = Boolean(on);
      applyWelcoming();
      if (held) devices.camera.el.focus({ preventScroll: true });
      if (!welcoming) startWhenAllowed();
    },
  });
  if (card?.el) el.append(card.el);

  onPage('visibility', (hidden) => {
    if (inApp) call('set_preview_active', { active: !hidden }).catch(() => {});
    eyes.visibility(hidden);
    if (hidden) {
      fetcher.stop();
      screen('analysisStop')();
    } else {
      startWhenAllowed();
      if (screen('settingsIsOpen')() !== true) screen('analysisResume')();
    }
  });

  bind((state) => {
    applyWelcoming();
    stage.draw(state);
    devices.draw(state);
    eyes.draw(state);
    voice.draw(state);
    const slow = state.voiceSlow === true;
    if (voiceSlow.hidden !== !slow) voiceSlow.hidden = !slow;
  });

  startWhenAllowed();

  return {
    el,
    picture: stage.el,
    canvas: stage.canvas,
    parts: { cameraLine: devices.el, foot, bottom, side: side?.el ?? null },
    eyeContact: { press: () => eyes.press(), isOn: (state) => eyes.isOn(state) },
    openVoiceMenu: (anchor) => voice.openMenu(anchor),
    peek: (p) => stage.peek(p),
    fetcher: { start: () => startWhenAllowed(), stop: () => fetcher.stop(), isRunning: () => fetcher.isRunning() },
    drawing: stage.drawing,
    analysisCalls,
  };
}
