// The page's one lookup: the language is chosen once at load and written to the root's `lang`.
import catalogues from 'vz:catalogues';
import { chooseLanguage, createMessages } from './messages.js';

const messages = createMessages(
  chooseLanguage(window.__VZ_LANG, navigator.languages ?? []),
  catalogues,
  (line) => console.error(line),
);
document.documentElement.lang = messages.lang;

export const lang = messages.lang;
export const t = messages.t;
export const has = messages.has;
export const list = messages.list;
