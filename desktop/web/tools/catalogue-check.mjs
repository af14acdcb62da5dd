// Checks the page's message catalogues (locales/<lang>/<area>.ftl): every language carries the
// same files and ids as English, each message parses cleanly, uses only plain patterns and the
// same variables and exact-number variants as English, names no place of macOS, and every id the
// page code or a registered run-time table names exists. Returns the faults as text lines; no output, no exit.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_DIR = path.resolve(here, '../../..');
export const WEB_DIR = path.resolve(here, '..');

export const LANGUAGES = ['en', 'ja', 'ko', 'zh-TW'];
export const FILES_PER_LANGUAGE = 22;
export const IDS_PER_LANGUAGE = 923;

// Messages that may read exactly as in English: a number and a unit symbol, nothing to translate.
export const SAME_AS_ENGLISH = new Set(['send-mb', 'send-gb']);

// Places and steps of macOS, which this product never shows its user: a text that names one sends
// them somewhere that isn't there. The Latin names in every language, then each language's own.
export const MACOS_PLACES = {
  all: [/\bMac\b/, /\bmacOS\b/, 'menu bar', 'System Settings', 'System Preferences', 'Applications folder',
    'Login Items', 'Privacy & Security', /\bFinder\b/, /\bDock\b/, 'Launchpad'],
  en: [],
  ja: ['メニューバー', 'システム設定', 'システム環境設定', 'アプリケーションフォルダ', 'ログイン項目', '機能拡張',
    'プライバシーとセキュリティ'],
  ko: ['메뉴 막대', '시스템 설정', '시스템 환경설정', '응용 프로그램 폴더', '로그인 항목', '개인정보 보호 및 보안'],
  'zh-TW': ['選單列', '系統設定', '系統偏好設定', '「應用程式」', '登入項目', '延伸功能', '隱私權與安全性'],
};

// The first macOS place that `text` names in `lang`, or null.
export function macosPlace(lang, text) {
  for (const place of [...MACOS_PLACES.all, ...(MACOS_PLACES[lang] ?? [])]) {
    const found = typeof place === 'string' ? (text.includes(place) ? place : null) : text.match(place)?.[0];
    if (found) return found;
  }
  return null;
}

function loadSyntax(npmDir) {
  const dir = npmDir ?? process.env.VZ_NPM_DIR ?? path.join(REPO_DIR, 'third_party/npm/node_modules');
  // Resolve the package the way node would from the folder that holds node_modules.
  return createRequire(path.join(path.dirname(dir), 'resolve-from-here.js'))('@fluent/syntax');
}

// Line numbers of offsets in `text`, by a binary search over its line starts.
function lineFinder(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return (offset) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo + 1;
  };
}

// Variables, term references and select keys anywhere in a pattern.
function collect(node, out) {
  if (node === null || typeof node !== 'object') return out;
  if (Array.isArray(node)) {
    for (const n of node) collect(n, out);
    return out;
  }
  if (node.type === 'VariableReference') out.vars.add(node.id.name);
  if (node.type === 'TermReference') out.terms.add(node.id.name);
  if (node.type === 'SelectExpression') {
    for (const v of node.variants) {
      if (v.key.type === 'NumberLiteral') out.numberKeys.add(v.key.value);
      else out.categoryKeys.add(v.key.name);
    }
  }
  for (const [key, value] of Object.entries(node)) if (key !== 'span') collect(value, out);
  return out;
}

// The literal text of a pattern, every variant's included.
function textOf(node, out = []) {
  if (node === null || typeof node !== 'object') return out;
  if (Array.isArray(node)) {
    for (const n of node) textOf(n, out);
    return out;
  }
  if (node.type === 'TextElement') out.push(node.value);
  for (const [key, value] of Object.entries(node)) if (key !== 'span') textOf(value, out);
  return out;
}

function sameText(a, b) {
  const strip = (key, value) => (key === 'span' ? undefined : value);
  return JSON.stringify(a, strip) === JSON.stringify(b, strip);
}

const sorted = (set) => [...set].sort();
const listOf = (set, prefix = '') => sorted(set).map((x) => prefix + x).join(', ') || 'none';

// One language folder: its files and messages, with the faults found inside single files.
function readLanguage(syntax, dir, lang, errors) {
  const files = new Map(); // file name -> ordered message ids
  const messages = new Map(); // id -> { file, value, vars, numberKeys, categoryKeys }
  const names = fs.readdirSync(dir).filter((n) => n.endsWith('.ftl')).sort();
  for (const name of names) {
    const where = `${lang}/${name}`;
    const text = fs.readFileSync(path.join(dir, name), 'utf8');
    const resource = syntax.parse(text, { withSpans: true });
    const lineOf = lineFinder(text);
    const ids = [];
    if (!/^#/.test(text)) errors.push(`${where}: does not open with comment lines about its screen and variables`);
    for (const entry of resource.body) {
      const line = lineOf(entry.span.start);
      if (entry.type === 'Junk') {
        const why = entry.annotations.map((a) => `${a.code}: ${a.message}`).join('; ');
        errors.push(`${where}:${line}: broken entry (${why})`);
        continue;
      }
      if (entry.type === 'Term') {
        errors.push(`${where}:${line}: term -${entry.id.name} (catalogues use no terms)`);
        continue;
      }
      if (entry.type !== 'Message') continue;
      const id = entry.id.name;
      if (entry.attributes.length > 0) {
        errors.push(`${where}:${line}: ${id}: attribute .${entry.attributes[0].id.name} (catalogues use no attributes)`);
      }
      if (!entry.value) {
        errors.push(`${where}:${line}: ${id}: has no value`);
        continue;
      }
      if (messages.has(id)) {
        errors.push(`${where}:${line}: ${id}: defined again (first in ${lang}/${messages.get(id).file})`);
        continue;
      }
      const found = collect(entry.value, {
        vars: new Set(), terms: new Set(), numberKeys: new Set(), categoryKeys: new Set(),
      });
      for (const term of found.terms) errors.push(`${where}:${line}: ${id}: uses term -${term}`);
      const place = macosPlace(lang, textOf(entry.value).join(''));
      if (place) errors.push(`${where}:${line}: ${id}: names a macOS place ("${place}")`);
      ids.push(id);
      messages.set(id, { file: name, line, value: entry.value, ...found });
    }
    files.set(name, ids);
  }
  return { files, messages };
}

function compareWithEnglish(lang, en, other, errors) {
  const plural = new Set(new Intl.PluralRules(lang).resolvedOptions().pluralCategories);
  for (const [id, m] of other.messages) {
    const where = `${lang}/${m.file}:${m.line}: ${id}`;
    for (const key of m.categoryKeys) {
      if (!plural.has(key)) errors.push(`${where}: variant [${key}] is not a plural category of ${lang} (${listOf(plural)})`);
    }
    const base = en.messages.get(id);
    if (!base) continue; // reported as an extra id
    for (const v of m.vars) if (!base.vars.has(v)) errors.push(`${where}: extra variable $${v} (English has ${listOf(base.vars, '$')})`);
    for (const v of base.vars) if (!m.vars.has(v)) errors.push(`${where}: missing variable $${v}`);
    if (listOf(m.numberKeys) !== listOf(base.numberKeys)) {
      errors.push(`${where}: exact-number variants [${listOf(m.numberKeys)}] differ from English [${listOf(base.numberKeys)}]`);
    }
    if (lang !== 'en' && !SAME_AS_ENGLISH.has(id) && sameText(m.value, base.value)) {
      errors.push(`${where}: same text as English`);
    }
  }
  for (const [file, enIds] of en.files) {
    const ids = other.files.get(file);
    if (!ids) {
      errors.push(`${lang}: missing file ${file}`);
      continue;
    }
    const have = new Set(ids);
    const want = new Set(enIds);
    for (const id of enIds) if (!have.has(id)) errors.push(`${lang}/${file}: missing id ${id}`);
    for (const id of ids) if (!want.has(id)) errors.push(`${lang}/${file}: extra id ${id} (not in en/${file})`);
    const sameIds = have.size === want.size && enIds.every((id) => have.has(id));
    const firstOff = ids.findIndex((id, i) => id !== enIds[i]);
    if (sameIds && firstOff >= 0) errors.push(`${lang}/${file}: ids not in the English order (from ${ids[firstOff]})`);
  }
  for (const file of other.files.keys()) if (!en.files.has(file)) errors.push(`${lang}: extra file ${file}`);
}

function* sourceFiles(dir) {
  if (!fs.existsSync(dir)) return;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(full);
    else if (/\.(m?js)$/.test(entry.name)) yield full;
  }
}

// Literal ids of t('…'), t("…") and t(`…`) without substitutions.
const T_CALL = /(?<![\w$])t\(\s*(?:'([^'\\\n]+)'|"([^"\\\n]+)"|`([^`\\$\n]+)`)/g;

export function literalIds(text) {
  const found = [];
  text.split('\n').forEach((line, i) => {
    for (const m of line.matchAll(T_CALL)) found.push({ id: m[1] ?? m[2] ?? m[3], line: i + 1 });
  });
  return found;
}

// options: localesDir, srcDir, tables (run-time id tables: [{ name, ids() }]), npmDir.
export async function checkCatalogues(options = {}) {
  const localesDir = options.localesDir ?? path.join(WEB_DIR, 'locales');
  const srcDir = options.srcDir ?? path.join(WEB_DIR, 'src');
  const tables = options.tables ?? [];
  const syntax = loadSyntax(options.npmDir);
  const errors = [];

  const folders = fs.readdirSync(localesDir, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
  for (const f of folders) if (!LANGUAGES.includes(f)) errors.push(`${f}: not one of the page's languages (${LANGUAGES.join(', ')})`);
  const langs = new Map();
  for (const lang of LANGUAGES) {
    if (!folders.includes(lang)) {
      errors.push(`${lang}: no catalogue folder`);
      continue;
    }
    const data = readLanguage(syntax, path.join(localesDir, lang), lang, errors);
    if (data.files.size !== FILES_PER_LANGUAGE) errors.push(`${lang}: ${data.files.size} files, expected ${FILES_PER_LANGUAGE}`);
    if (data.messages.size !== IDS_PER_LANGUAGE) errors.push(`${lang}: ${data.messages.size} ids, expected ${IDS_PER_LANGUAGE}`);
    langs.set(lang, data);
  }
  const en = langs.get('en');
  if (!en) return errors;
  for (const [lang, data] of langs) compareWithEnglish(lang, en, data, errors);

  for (const file of sourceFiles(srcDir)) {
    const rel = path.relative(REPO_DIR, file);
    for (const { id, line } of literalIds(fs.readFileSync(file, 'utf8'))) {
      if (!en.messages.has(id)) errors.push(`${rel}:${line}: t('${id}'): no such message`);
    }
  }

  for (const table of tables) {
    let ids;
    try {
      ids = await table.ids();
    } catch (e) {
      errors.push(`run-time ids "${table.name}": ${e.message}`);
      continue;
    }
    if (ids.length === 0) errors.push(`run-time ids "${table.name}": the table gives no ids`);
    for (const id of ids) if (!en.messages.has(id)) errors.push(`run-time ids "${table.name}": no message ${id}`);
  }
  return errors;
}
