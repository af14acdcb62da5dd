// How the side panel sends values: look sliders through set_slider, one undo step per gesture;
// voice controls through edit_voice, strictly one after another. A failure forgets the drag and
// redraws every row from the last snapshot.
import { call } from '../frame.js';
import { isVoiceControlId } from '../sliders/voice-controls.js';
import { createSerialQueue } from './serial-queue.js';

// What a moved slider sends: 0 removes the value, except for makeup ids.
export const sentValue = (id, v) => (v === 0 && !id.startsWith('makeup.') ? null : v);

export function createSender({ onFailure }) {
  const voiceQueue = createSerialQueue();
  let fresh = true;
  const sender = { dragging: null };

  const fail = () => {
    sender.dragging = null;
    fresh = true;
    onFailure();
    return false;
  };

  // Sends one value; resolves true when the backend took it.
  function send(id, value, merge) {
    if (isVoiceControlId(id)) {
      return voiceQueue(() => call('edit_voice', { edits: { [id]: value }, preset: null })).then(() => true, fail);
    }
    return call('set_slider', { id, value, merge }).then(() => true, fail);
  }

  sender.failed = fail;
  // Voice edits through the same queue (Apply and Undo of the voice analysis, the voice reset).
  sender.editVoice = (edits, preset = null) => voiceQueue(() => call('edit_voice', { edits, preset }));

  // The next change starts a gesture; the control counts as dragged.
  sender.begin = (id) => {
    fresh = true;
    sender.dragging = id;
  };
  sender.end = (id) => {
    fresh = true;
    if (sender.dragging === id) sender.dragging = null;
  };
  // A change of a gesture: the first is its own undo step, the following merge into it.
  sender.move = (id, v) => {
    const merge = !fresh;
    fresh = false;
    return send(id, sentValue(id, v), merge);
  };
  // Back to no value, as a gesture of its own.
  sender.clear = (id) => {
    fresh = true;
    const sent = send(id, null, false);
    fresh = true;
    return sent;
  };
  // A shade or style chosen (or null): with its group's amount at 0, the amount becomes 60 in
  // the same undo step. `merge` continues an open colour wheel's step.
  sender.choose = async (id, value, { amountId = null, amount = 0, merge = false } = {}) => {
    fresh = true;
    const ok = await send(id, value, merge);
    if (ok && value !== null && amountId && amount === 0) return send(amountId, 60, true);
    return ok;
  };
  return sender;
}
