// The page's line icons: 16 × 16, a 1.5 px stroke in the text colour, round caps and joins, no
// fill (play is filled), presentation attributes only. No DOM here.
const SHAPES = {
  settings:
    '<circle cx="8" cy="8" r="2"/><circle cx="8" cy="8" r="4.4"/>' +
    '<path d="M8 1.5v2.1M8 12.4v2.1M1.5 8h2.1M12.4 8h2.1M3.4 3.4l1.5 1.5M11.1 11.1l1.5 1.5M3.4 12.6l1.5-1.5M11.1 4.9l1.5-1.5"/>',
  down: '<path d="M4 6l4 4 4-4"/>',
  right: '<path d="M6 4l4 4-4 4"/>',
  reset: '<path d="M3 8a5 5 0 1 0 1.5-3.5"/><path d="M3 2.5v3h3"/>',
  help: '<circle cx="8" cy="8" r="6.25"/><path d="M6.3 6.3a1.8 1.8 0 1 1 2.4 1.7c-.5.2-.7.6-.7 1.1v.4"/><path d="M8 11.6v.1"/>',
  check: '<path d="M3.5 8.5l3 3 6-7"/>',
  play: '<path d="M5 3.5v9l7-4.5z" fill="currentColor"/>',
  pause: '<path d="M5.5 3.5v9M10.5 3.5v9"/>',
  copy:
    '<rect x="5.5" y="5.5" width="8" height="8" rx="1.5"/>' +
    '<path d="M10.5 5.5V4A1.5 1.5 0 0 0 9 2.5H4A1.5 1.5 0 0 0 2.5 4v5A1.5 1.5 0 0 0 4 10.5h1.5"/>',
  plus: '<path d="M8 3v10M3 8h10"/>',
  edit: '<path d="M10.5 2.5l3 3-8 8h-3v-3z"/><path d="M9 4l3 3"/>',
  close: '<path d="M4 4l8 8M12 4l-8 8"/>',
  trash: '<path d="M2.5 4.5h11M6 4.5V3h4v1.5M4 4.5l.7 9h6.6l.7-9M6.8 7v4M9.2 7v4"/>',
  up: '<path d="M4 10l4-4 4 4"/>',
  picture:
    '<rect x="2" y="3" width="12" height="10" rx="1.5"/><circle cx="5.75" cy="6.25" r="1.25"/>' +
    '<path d="M2.5 12l3.5-3.5 2.5 2.5 2-2 3.5 3.5"/>',
  upload: '<path d="M8 10.5v-8M4.5 6L8 2.5 11.5 6M2.5 10.5v2a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1v-2"/>',
  search: '<circle cx="7" cy="7" r="4.5"/><path d="M10.3 10.3l3.2 3.2"/>',
  back: '<path d="M10 4L6 8l4 4"/>',
  dropper: '<path d="M11 2.5l2.5 2.5-1.8 1.8-2.5-2.5z"/><path d="M9.8 5.2l-6.3 6.3-.8 1.8 1.8-.8 6.3-6.3"/>',
  eye: '<path d="M1.5 8s2.4-4.5 6.5-4.5 6.5 4.5 6.5 4.5-2.4 4.5-6.5 4.5S1.5 8 1.5 8z"/><circle cx="8" cy="8" r="2"/>',
  expand: '<path d="M9.5 2.5h4v4M13.5 2.5L9 7M6.5 13.5h-4v-4M2.5 13.5L7 9"/>',
  collapse: '<path d="M13.5 2.5l-4 4M9.5 3v3.5H13M2.5 13.5l4-4M6.5 13V9.5H3"/>',
  mic: '<rect x="6" y="2" width="4" height="7.5" rx="2"/><path d="M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5v2"/>',
  voice: '<path d="M2.5 7v2M5 5v6M8 3v10M11 5v6M13.5 7v2"/>',
  camera: '<rect x="1.5" y="4" width="9.5" height="8" rx="1.5"/><path d="M11 7l3.5-2v6L11 9"/>',
  headphones:
    '<path d="M2.5 11V8a5.5 5.5 0 0 1 11 0v3"/><path d="M2.5 10h2v3.5h-1a1 1 0 0 1-1-1zM13.5 10h-2v3.5h1a1 1 0 0 0 1-1z"/>',
  clips:
    '<rect x="2" y="2.5" width="12" height="11" rx="1.5"/>' +
    '<path d="M5 2.5v11M11 2.5v11M2 6h3M2 10h3M11 6h3M11 10h3"/>',
};

// The extra stroke of a switch that is off; the stylesheet shows or hides it.
const SLASH = '<path class="slash" d="M2.5 2.5l11 11"/>';

const svg = (inner) =>
  '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5" ' +
  `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${inner}</svg>`;

export const ICON_NAMES = Object.freeze(Object.keys(SHAPES));
export const ICONS = Object.freeze(Object.fromEntries(ICON_NAMES.map((name) => [name, svg(SHAPES[name])])));
export const SLASHED_ICONS = Object.freeze(
  Object.fromEntries(ICON_NAMES.map((name) => [name, svg(SHAPES[name] + SLASH)])),
);

const TABLE = new Set([...Object.values(ICONS), ...Object.values(SLASHED_ICONS)]);

// Whether `markup` is one of the table's entries: the only markup the page ever builds from text.
export const isIconMarkup = (markup) => typeof markup === 'string' && TABLE.has(markup);
