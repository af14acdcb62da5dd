// Message lookup over the Fluent catalogues, and the choice of the page's language. No DOM here:
// the page, the node tests and the catalogue checker all use it.
import { FluentBundle, FluentResource } from '@fluent/bundle';

export const LANGUAGES = ['en', 'ja', 'ko', 'zh-TW'];

// The page's language from the app's choice (`vzLang`, when set) or else the web view's preferred
// languages. Simplified Chinese is skipped; nothing usable gives English.
export function chooseLanguage(vzLang, preferred) {
  const candidates = vzLang != null ? [vzLang] : Array.isArray(preferred) ? preferred : [];
  for (const candidate of candidates) {
    if (typeof candidate !== 'string') continue;
    const [first, ...rest] = candidate.toLowerCase().replace(/_/g, '-').split('-');
    if (first === 'ja' || first === 'ko' || first === 'en') return first;
    if (first === 'zh' && rest.some((tag) => ['hant', 'tw', 'hk', 'mo'].includes(tag))) return 'zh-TW';
  }
  return 'en';
}

// Where a message starts in a catalogue: the same rule the bundle's own parser follows.
const MESSAGE_START = /^(-?[a-zA-Z][\w-]*) *= */gm;

// A bundle with every file of one language. An entry that fails to parse is left out (the parser
// goes on with the next one) and reported as "<path>: <error>".
function makeBundle(lang, files, log) {
  const bundle = new FluentBundle(lang, { useIsolating: false });
  for (const { path, text } of files) {
    const resource = new FluentResource(text);
    const parsed = new Set(resource.body.map((entry) => entry.id));
    for (const [, id] of text.matchAll(MESSAGE_START)) {
      if (!parsed.has(id)) log(`${path}: the entry ${id} doesn't parse`);
    }
    for (const error of bundle.addResource(resource)) log(`${path}: ${error.message}`);
  }
  return bundle;
}

// The lookup for `lang` with English behind it. `catalogues` maps a language to its files
// ({ path, text }). `t` never throws: a fault is logged and the best text returned.
export function createMessages(lang, catalogues, log = (line) => console.error(line)) {
  const chosen = LANGUAGES.includes(lang) ? lang : 'en';
  const order = chosen === 'en' ? ['en'] : [chosen, 'en'];
  const bundles = order.map((tag) => makeBundle(tag, catalogues[tag] ?? [], log));
  const missing = new Set();
  let listFormat = null;

  function t(id, args) {
    for (const bundle of bundles) {
      try {
        const message = bundle.getMessage(id);
        if (!message || !message.value) continue;
        const errors = [];
        const text = bundle.formatPattern(message.value, args ?? null, errors);
        for (const error of errors) log(`i18n: ${id}: ${error.message}`);
        return text;
      } catch (error) {
        log(`i18n: ${id}: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
    if (!missing.has(id)) {
      missing.add(id);
      log(`i18n: no message ${id}`);
    }
    return String(id);
  }

  // "a, b and c" in the page's language (English without the serial comma).
  function list(texts) {
    listFormat ??= new Intl.ListFormat(chosen === 'en' ? 'en-GB' : chosen, { style: 'long', type: 'conjunction' });
    return listFormat.format(texts.map(String));
  }

  // Whether `id` has a text in the page's language or in English.
  const has = (id) => bundles.some((bundle) => Boolean(bundle.getMessage(id)?.value));

  return { lang: chosen, t, has, list };
}
