// The main window: the top bar over the preview section, whose right column is the side panel.
// Each part is built by its own module; this one only puts them together.
import { registerScreen } from '../screens/registry.js';
import { buildSidePanel } from '../adjust/side-panel.js';
import { createFaceAnalysisView } from '../breakdown/breakdown-view.js';
import { buildPreview } from './preview.js';
import { buildTopBar } from './top-bar.js';

registerScreen('main', (ctx) => {
  const faceView = ctx.faceView ?? createFaceAnalysisView();
  const side = buildSidePanel({ ...ctx, faceView });
  const stage = buildPreview({ ...ctx, side, faceView });
  const top = buildTopBar({ ...ctx, stage, side });
  side.chat.connect?.({ peek: (p) => stage.peek(p), stage: stage.picture, setWanted: (ids) => top.setWanted(ids) });
  // Settings and the small window close the chat's approval sheet through this.
  registerScreen('approvalClose', () => side.chat.closeApprove?.());
  return {
    topBar: top.el,
    preview: stage.el,
    picture: stage.picture,
    compactButton: top.compactButton,
    // What a guided recording dims: the top bar and the preview's rows other than the picture.
    dimmed: () => [top.el, stage.parts.cameraLine, stage.parts.foot, stage.parts.bottom, stage.parts.side].filter(Boolean),
    stage,
    top,
    side,
  };
});
