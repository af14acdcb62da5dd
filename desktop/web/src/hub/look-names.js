// The looks' names as their tabs show them: short enough for the bar, and still telling the looks
// apart. A long name keeps its beginning; when another look's name begins the same way for longer
// than that, the tab also shows the words where the two part ("Wonderful…wedding 2").

// What a tab has room for, in narrow-character widths (a wide CJK character counts two).
export const TAB_NAME_ROOM = 22;

const isWide = (ch) => {
  const c = ch.codePointAt(0);
  return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
    (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
    (c >= 0xffe0 && c <= 0xffe6) || c >= 0x20000;
};
const width = (letters) => letters.reduce((sum, ch) => sum + (isWide(ch) ? 2 : 1), 0);

// The letters from `from` on that fit in `room`.
function take(letters, from, room) {
  const taken = [];
  let used = 0;
  for (let i = from; i < letters.length; i += 1) {
    used += isWide(letters[i]) ? 2 : 1;
    if (used > room) break;
    taken.push(letters[i]);
  }
  return taken;
}

function sharedStart(a, b) {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n += 1;
  return n;
}

// Where the word holding `at` begins, or the word before it while the span up to `end` fits in
// `room`; in a text without spaces, as far before `at` as lets the rest fit.
function spanStart(letters, at, end, room, floor) {
  const wordStart = (i) => {
    let j = i;
    while (j > floor && letters[j - 1] !== ' ') j -= 1;
    return j;
  };
  let start = wordStart(at);
  if (start === floor && !letters.slice(floor, at).includes(' ')) {
    start = Math.max(floor, at - 2);
    while (start > floor && width(letters.slice(start - 1)) <= room) start -= 1;
    return start;
  }
  for (;;) {
    if (start <= floor) return floor;
    let before = start - 1;
    while (before > floor && letters[before - 1] === ' ') before -= 1;
    const earlier = wordStart(before);
    if (earlier === start || width(letters.slice(earlier, end)) > room) return start;
    start = earlier;
  }
}

// One shown name per name of `names`, in their order.
export function tabNames(names, room = TAB_NAME_ROOM) {
  const all = names.map((name) => [...name]);
  return all.map((letters, i) => {
    if (width(letters) <= room) return names[i];
    const head = take(letters, 0, room - 1);
    const shared = Math.max(0, ...all.map((other, j) => (j === i ? 0 : sharedStart(letters, other))));
    // The names part within what the head shows (with a letter or two of the difference).
    if (head.length >= Math.min(letters.length, shared + 2)) return `${head.join('')}…`;
    // Else: the first word (or so), an ellipsis, then the words where they part.
    let lead = take(letters, 0, Math.floor(room * 0.5));
    const space = lead.lastIndexOf(' ');
    if (space >= 3) lead = lead.slice(0, space);
    const rest = room - width(lead) - 1;
    const end = Math.min(letters.length, shared + 2);
    const start = spanStart(letters, shared, end, rest, lead.length);
    let tail = take(letters, start, rest);
    if (start + tail.length < letters.length) tail = take(letters, start, rest - 1).concat('…');
    return `${lead.join('')}…${tail.join('')}`;
  });
}
