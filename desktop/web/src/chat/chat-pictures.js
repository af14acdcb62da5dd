// A round's pictures in the chat pane: drawing them (from new photos of her when there are edits),
// their sides, a made filter copied into another look, and the approval sheet that makes a look.
import { errorText } from '../bridge.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { openMenu } from '../overlay.js';
import { openApproval } from '../making/approval-sheet.js';
import { hasEdits } from './chat-rules.js';
import { DEFAULT_LOOK } from './chat-conversation.js';

export function addChatPictures(pane) {
  const { recordOf, redrawNow, photos, el } = pane;
  function closeApprove() {
    pane.approvalGen++;
    pane.approval?.close();
    pane.approval = null;
  }

  // The sheet belongs to the look it was asked for; a close while it opens keeps it shut.
  async function createFilter(id) {
    closeApprove();
    const mine = pane.approvalGen;
    const sheet = await openApproval({ look: id, make: () => makeLook(id) });
    if (mine !== pane.approvalGen || id !== pane.look) sheet.close();
    else pane.approval = sheet;
  }

  async function makeLook(id) {
    const rec = recordOf(id);
    const short = rec.needs && !rec.needs.ready && rec.needs.short.length ? rec.needs.short : null;
    try {
      const view = await call('chat_make', { look: id, short });
      pane.take(id, view);
      rec.held = null;
      if (id === pane.look) redrawNow();
    } catch (reason) {
      pane.fail(id, reason);
    }
  }

  // ---- a made filter in another look ----
  function copyMenu(round, i, button) {
    const id = pane.look;
    const copy = (to) => call('chat_copy', { look: id, round, i, to }).catch((reason) => pane.fail(id, reason));
    const others = (Array.isArray(pane.lastState?.looks) ? pane.lastState.looks : []).filter((l) => l?.id !== DEFAULT_LOOK && l?.id !== id);
    const box = button.getBoundingClientRect();
    openMenu({ x: box.left, y: box.bottom }, [
      { label: t('chat-use-in-new'), run: () => copy(null) },
      ...others.map((l) => ({ label: t('chat-use-in', { name: String(l.name ?? '') }), run: () => copy(l.id) })),
    ], null, button);
  }

  // One picture run at a time per look; a request during a run runs it once more afterwards.
  async function drawPictures(id) {
    const rec = recordOf(id);
    if (rec.drawing) {
      rec.again = true;
      return;
    }
    rec.drawing = true;
    rec.failed = false;
    rec.note = null;
    if (id === pane.look) pane.draw();
    const view = rec.view;
    try {
      let sides = false;
      let answer;
      // Pictures with edits are made from photos of her: the current "as you are" picture, the
      // photos of a failed run, or three new ones.
      if (hasEdits(view) && !view?.now?.tile && !rec.shots?.front) {
        if (!(await photos.ask(id, el))) throw null;
        const front = await photos.take(id, 'front');
        if (!front) throw null;
        rec.shots = { front };
        if (id === pane.look) pane.draw();
        const pictures = call('chat_pictures', { look: id });
        pictures.catch(() => {});
        for (const angle of ['left', 'right']) {
          const set = await photos.take(id, angle).catch(() => null);
          if (set) {
            rec.shots = { ...rec.shots, [angle]: set };
            sides = true;
            if (id === pane.look) pane.draw();
          }
        }
        answer = await pictures;
      } else {
        answer = await call('chat_pictures', { look: id });
      }
      rec.drawing = false;
      rec.shots = null;
      // Pictures without sides to come are in: their variations develop.
      if (!sides) rec.marks.arrive(answer?.on);
      pane.take(id, answer);
      if (sides) await sidesOf(id, 'chat_sides');
      else if (answer?.resides) await sidesOf(id, 'chat_resides');
    } catch (reason) {
      rec.drawing = false;
      rec.failed = true;
      if (reason !== null) rec.note = errorText(reason);
      if (id === pane.look) pane.draw();
    }
    if (rec.again) {
      rec.again = false;
      if (rec.view?.stale && !rec.failed) await drawPictures(id);
    }
  }

  async function sidesOf(id, command) {
    const rec = recordOf(id);
    rec.sidesComing = true;
    if (id === pane.look) pane.draw();
    try {
      pane.take(id, await call(command, { look: id }));
    } catch (reason) {
      rec.note = errorText(reason);
    }
    rec.sidesComing = false;
    if (id === pane.look) pane.draw();
  }

  Object.assign(pane, { closeApprove, createFilter, copyMenu, drawPictures, sidesOf });
}
