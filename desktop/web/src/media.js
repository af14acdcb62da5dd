// The page's demonstration pictures and clips, by name; the build gives each its hashed address.
import welcomeBeforeJpg from 'vz-media:welcome-before.jpg';
import welcomeAfterJpg from 'vz-media:welcome-after.jpg';
import welcomeEyesJpg from 'vz-media:welcome-eyes.jpg';
import welcomeBeforeMp4 from 'vz-media:welcome-before.mp4';
import welcomeAfterMp4 from 'vz-media:welcome-after.mp4';
import welcomeEyesMp4 from 'vz-media:welcome-eyes.mp4';
import eyeAskJpg from 'vz-media:eye-ask.jpg';
import brows from 'vz-media:brows.mp4';
import center from 'vz-media:center.mp4';
import down from 'vz-media:down.mp4';
import faces from 'vz-media:faces.mp4';
import frown from 'vz-media:frown.mp4';
import glance from 'vz-media:glance.mp4';
import handFace from 'vz-media:hand-face.mp4';
import left from 'vz-media:left.mp4';
import nod from 'vz-media:nod.mp4';
import poseLeft from 'vz-media:pose-left.mp4';
import poseRight from 'vz-media:pose-right.mp4';
import right from 'vz-media:right.mp4';
import shake from 'vz-media:shake.mp4';
import shoulder from 'vz-media:shoulder.mp4';
import smile from 'vz-media:smile.mp4';
import squint from 'vz-media:squint.mp4';
import still from 'vz-media:still.mp4';
import surprised from 'vz-media:surprised.mp4';
import talk from 'vz-media:talk.mp4';
import tiltLeft from 'vz-media:tilt-left.mp4';
import tiltRight from 'vz-media:tilt-right.mp4';
import turns from 'vz-media:turns.mp4';
import up from 'vz-media:up.mp4';

export const welcome = {
  before: { picture: welcomeBeforeJpg, clip: welcomeBeforeMp4 },
  after: { picture: welcomeAfterJpg, clip: welcomeAfterMp4 },
  eyes: { picture: welcomeEyesJpg, clip: welcomeEyesMp4 },
};

export const eyeAsk = eyeAskJpg;

// The guided recording's silent demonstration clips, by cue name.
export const cueClips = {
  brows, center, down, faces, frown, glance, 'hand-face': handFace, left, nod, 'pose-left': poseLeft,
  'pose-right': poseRight, right, shake, shoulder, smile, squint, still, surprised, talk,
  'tilt-left': tiltLeft, 'tilt-right': tiltRight, turns, up,
};

export const media = { welcome, eyeAsk, cueClips };
