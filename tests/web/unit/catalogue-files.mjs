// The catalogue files on disk in the form the page's bundle gives them: { lang: [{ path, text }] }.
import fs from 'node:fs';
import path from 'node:path';

export function readCatalogues(locales) {
  const out = {};
  for (const lang of fs.readdirSync(locales).sort()) {
    const dir = path.join(locales, lang);
    out[lang] = fs
      .readdirSync(dir)
      .filter((f) => f.endsWith('.ftl'))
      .sort()
      .map((f) => ({ path: `${lang}/${f}`, text: fs.readFileSync(path.join(dir, f), 'utf8') }));
  }
  return out;
}
