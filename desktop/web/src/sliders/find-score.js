// How well a text matches the find bar's query: a substring with bonuses for a word start and
// the whole text, else a fuzzy match of the query against runs of words (optimal string
// alignment, so "brihgt" finds "Brightness"). No DOM.

const PUNCTUATION = /[\p{P}\p{S}]/u;
const isBreak = (ch) => /\s/.test(ch) || PUNCTUATION.test(ch);

// Lower case with every run of white space as one space; `map[i]` is the offset in `text` of the
// i-th character of the result (map has one more entry: the end).
export function normalizeText(text) {
  const source = String(text);
  let out = '';
  const map = [];
  let space = false;
  for (let i = 0; i < source.length; i++) {
    const ch = source[i];
    if (/\s/.test(ch)) {
      if (space) continue;
      space = true;
      out += ' ';
      map.push(i);
      continue;
    }
    space = false;
    const lower = ch.toLowerCase();
    for (const c of lower) {
      out += c;
      map.push(i);
    }
  }
  map.push(source.length);
  return { text: out, map };
}

export const normalizeQuery = (query) => normalizeText(query).text.trim();

// Optimal string alignment distance: insertions, deletions, substitutions and transpositions of
// two neighbours, each costing 1.
export function osaDistance(a, b) {
  const n = a.length;
  const m = b.length;
  const d = Array.from({ length: n + 1 }, (_, i) => {
    const row = new Array(m + 1).fill(0);
    row[0] = i;
    return row;
  });
  for (let j = 0; j <= m; j++) d[0][j] = j;
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// The runs of `count` neighbouring words of `text`, each as [start, end) in `text`.
function wordRuns(text, count) {
  const words = [...text.matchAll(/\S+/g)].map((m) => [m.index, m.index + m[0].length]);
  const runs = [];
  for (let i = 0; i + count <= words.length; i++) runs.push([words[i][0], words[i + count - 1][1]]);
  return runs;
}

// The score of `text` (already normalized) for a normalized query, with the matched range
// [start, start + length) of `text`; null for no match.
export function scoreText(untrimmed, query) {
  if (!query) return null;
  const lead = untrimmed.length - untrimmed.trimStart().length;
  const found = scoreTrimmed(untrimmed.trim(), query);
  return found && { ...found, start: found.start + lead };
}

function scoreTrimmed(text, query) {
  const penalty = Math.min(text.length, 200) / 20;
  let at = text.indexOf(query);
  if (at >= 0) {
    let first = at;
    while (at >= 0 && at > 0 && !isBreak(text[at - 1])) at = text.indexOf(query, at + 1);
    const wordStart = at >= 0;
    const start = wordStart ? at : first;
    const score = 100 + (wordStart ? 20 : 0) + (text === query ? 30 : 0) - penalty;
    return { score, start, length: query.length };
  }
  if (query.length < 3) return null;
  const count = query.split(' ').length;
  let best = null;
  for (let [from, to] of wordRuns(text, count)) {
    while (from < to && PUNCTUATION.test(text[from])) from++;
    while (to > from && PUNCTUATION.test(text[to - 1])) to--;
    to = Math.min(to, from + query.length + 1);
    if (to <= from) continue;
    const run = text.slice(from, to);
    const similarity = 1 - osaDistance(run, query) / Math.max(run.length, query.length);
    if (similarity >= 0.7 && (!best || similarity > best.similarity)) best = { similarity, start: from, length: to - from };
  }
  if (!best) return null;
  return { score: 50 * best.similarity - penalty, start: best.start, length: best.length };
}
