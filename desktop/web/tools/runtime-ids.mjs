// Message ids that code builds at run time from a table, by table. check-catalogues expands every
// table listed here and requires each id in the catalogues. Code that builds ids from a table of
// its own adds an entry whose `ids()` reads that table: import a DOM-free page module, or read
// the backend's table from its source with `cxxLiterals`, so the check follows the table itself.
import fs from 'node:fs';
import path from 'node:path';
import { REPO_DIR } from './catalogue-check.mjs';
import { catalogueMessageIds } from '../src/sliders/catalogue.js';
import { MAKEUP_PRESETS, presetLabelId } from '../src/sliders/presets.js';
import { VOICE_CONTROLS, voiceControlLabelId } from '../src/sliders/voice-controls.js';
import { metricLabelId, PROFILES, profileLabelId, VOICE_METRICS } from '../src/adjust/voice-analysis-model.js';
import { BINS, SHOTS, cueId, instructionId } from '../src/shots.js';
import { GREETING_CARDS } from '../src/welcome/greeting-shape.js';

// The C++ source text from `marker` up to the next `end` after it.
function cxxSpan(relPath, marker, end) {
  const text = fs.readFileSync(path.join(REPO_DIR, relPath), 'utf8');
  const from = text.indexOf(marker);
  if (from < 0) throw new Error(`${relPath}: "${marker}" not found`);
  const to = text.indexOf(end, from + marker.length);
  if (to < 0) throw new Error(`${relPath}: no "${end}" after "${marker}"`);
  return text.slice(from + marker.length, to);
}

// The string literals of a C++ source between `marker` and the next `end` (a flat list).
export function cxxLiterals(relPath, marker, end = '};') {
  return [...cxxSpan(relPath, marker, end).matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
}

// The first group of every match of `pattern` between `marker` and `end`.
export function cxxMatches(relPath, marker, end, pattern) {
  return [...cxxSpan(relPath, marker, end).matchAll(pattern)].map((m) => m[1]);
}

const dashed = (key) => key.replaceAll('.', '-').replaceAll('_', '-');

// Controls that share a group with the control that names it (a shade's amount, a style's shade):
// the group's label comes from its first control, these have none of their own.
const GROUPED_CONTROLS = new Set([
  'makeup.style.amount', 'makeup.lips.amount', 'makeup.blush.amount', 'makeup.liner.shade',
  'makeup.liner.amount', 'makeup.lashes.shade', 'makeup.lashes.amount', 'makeup.brows.shape',
  'makeup.brows.darkness', 'makeup.lenses.amount',
]);

export const RUNTIME_ID_TABLES = [
  {
    name: "the side panel's sections, groups, headings, shades and options (sl-)",
    ids: catalogueMessageIds,
  },
  {
    name: "the side panel's preset chips (preset- + id)",
    ids: () => [...MAKEUP_PRESETS.map((preset) => presetLabelId(preset.id)), 'preset-original'],
  },
  {
    name: "the Voice tab's controls (voice-control- + name)",
    ids: () => VOICE_CONTROLS.map((control) => voiceControlLabelId(control.name)),
  },
  {
    name: 'voice analysis metrics (va-m- + id) and profiles (bd-profile- + profile)',
    ids: () => [...VOICE_METRICS.map(metricLabelId), ...PROFILES.map(profileLabelId)],
  },
  {
    name: 'slider labels (sl- + key)',
    ids: () => cxxLiterals('desktop/app/state/src/looks.cpp', 'SLIDER_IDS = {')
      .filter((key) => !GROUPED_CONTROLS.has(key))
      .map((key) => 'sl-' + key.replaceAll('.', '-')),
  },
  {
    name: 'style choices (sl-opt- + word)',
    // "none" is the absence of a style, offered by clearing the choice rather than as an option.
    ids: () => ['kPresetWords = {', 'kLinerWords = {', 'kLashWords = {', 'kBrowWords = {']
      .flatMap((marker) => cxxLiterals('desktop/graph/src/look.cpp', marker))
      .filter((word) => word !== 'none')
      .map((word) => 'sl-opt-' + word),
  },
  {
    name: 'preset chips (preset- + id)',
    ids: () => cxxMatches('desktop/app/looks/src/cmd_looks.cpp', 'make_presets()', '\n}', /\bp\("([a-z-]+)"/g)
      .map((id) => 'preset-' + id),
  },
  {
    name: 'voice controls (voice-control- + name)',
    ids: () => cxxMatches('desktop/app/state/src/voices.cpp', 'voice_control_catalogue()', '\n}', /for \(const char\* name :\s*(\{[^}]*\})/g)
      .flatMap((list) => [...list.matchAll(/"([a-z]+)"/g)].map((m) => 'voice-control-' + m[1])),
  },
  {
    name: 'place lights (corpus-light- + kind)',
    ids: () => cxxLiterals('desktop/collect/upload/src/calltime.cpp', 'const char* light =', ';')
      .map((kind) => 'corpus-light-' + dashed(kind)),
  },
  {
    name: 'shot words (shot- + name + -instruction / -cue- + k, from shots.json)',
    ids: () => SHOTS.flatMap((shot) => [instructionId(shot.name), ...shot.cues.map((_, k) => cueId(shot.name, k))]),
  },
  {
    name: 'coverage bins (bin- + bin)',
    ids: () => BINS.map((bin) => 'bin-' + bin),
  },
  {
    name: 'greeting cards (gate- + card + -title / -line)',
    ids: () => GREETING_CARDS.flatMap((card) => [`gate-${card}-title`, `gate-${card}-line`]),
  },
];

// The stage's texts and buttons, from its own rules over every view state and banner case.
RUNTIME_ID_TABLES.push({
  name: 'stage views and call banner (hub-)',
  ids: async () => {
    const rules = await import('../src/hub/stage-rules.js');
    const views = ['starting', 'live', 'denied', 'missing', 'busy', 'error']
      .map((view) => rules.viewBox(view, ''))
      .filter(Boolean)
      .flatMap((box) => [box.text[0], box.button?.label].filter(Boolean));
    const outputs = [true, false].flatMap((available) => ['none', 'approve', 'move', 'reboot', 'on', 'off']
      .flatMap((ext) => [true, false].flatMap((approvalInPrivacy) => ['ok', 'missing'].map((micExt) =>
        rules.bannerContent({ name: 'x', available, inUse: false, onCall: true, ext, approvalInPrivacy }, micExt, false)))));
    const banners = outputs.flatMap((c) => [c.text[0], c.button?.label].filter(Boolean));
    const voices = rules.voiceMenuItems({ chosen: 'own', list: [
      { id: 'own', status: 'ready' }, { id: 'a', status: 'making' }, { id: 'b', status: 'ready', failed: 'x' },
    ] }).map((item) => item.label).filter(Array.isArray).map((label) => label[0]);
    return [...new Set([...views, ...banners, ...voices])];
  },
});

// The face-analysis view's metric names, the head cells' words, the coach's lines, the guided
// recording's and the eye take's reasons, from their own tables.
RUNTIME_ID_TABLES.push({
  name: 'face-analysis metrics (bd-m- + id), cells (clips-cell- + cell), coach lines, recording and eye-take reasons',
  ids: async () => {
    const { KNOWN_METRICS } = await import('../src/breakdown/breakdown-model.js');
    const { CELLS } = await import('../src/shots.js');
    const { EYE_REASONS } = await import('../src/onboard/eyetake.js');
    const { AGAIN_IDS } = await import('../src/onboard/guided-rules.js');
    const lines = ['lost', 'screen', 'too-far', 'other-way', 'further', 'hold', 'good', 'eyes-face', 'eyes-still'];
    return [
      ...KNOWN_METRICS.map((id) => `bd-m-${id}`),
      ...CELLS.map((cell) => `clips-cell-${cell}`),
      ...lines.map((line) => `onboard-say-${line}`),
      ...Object.values(EYE_REASONS),
      ...Object.values(AGAIN_IDS),
    ];
  },
});

// The words of the face-analysis readings (bd-w- + words), from the backend's own texts: the
// fragments its readings are made of, the words it picks at run time and the anchor names.
RUNTIME_ID_TABLES.push({
  name: 'face-analysis reading words (bd-w- + words)',
  ids: async () => {
    const { readingWordId, readingWords } = await import('../src/breakdown/breakdown-model.js');
    const folder = 'desktop/graph/src';
    const literals = fs.readdirSync(path.join(REPO_DIR, folder))
      .filter((name) => /^analysis_.*\.cpp$/.test(name))
      .flatMap((name) => [...fs.readFileSync(path.join(REPO_DIR, folder, name), 'utf8').matchAll(/"((?:[^"\\]|\\.)*)"/g)])
      .map((m) => m[1])
      // Reading fragments carry a unit or a separator, or are one word after a number (" zygo");
      // the words picked at run time are the axis words. Ids, slider keys and chat words are neither.
      .filter((text) => /[%°×·]| : |\.\./.test(text) || /^ [a-z]+$/.test(text) || /^(sharp|soft|balanced)$/.test(text));
    const anchors = cxxMatches('desktop/graph/include/vz/graph/anchors.h', 'ANCHORS = {{', '}};', /\{"([a-z_]+)"/g)
      .map((name) => name.replaceAll('_', ' '));
    return [...new Set([...literals, ...anchors].flatMap(readingWords).map(readingWordId))];
  },
});
