// The page's one element factory and small DOM helpers.
import { isIconMarkup } from './icons.js';

const kebab = (name) => (name.startsWith('--') ? name : name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()));

// Entries that take no part in a plain property or attribute.
const SPECIAL = new Set(['class', 'style', 'html']);

function setAttr(el, name, value) {
  if (value === null || value === undefined) return;
  if (value === false) {
    // A property the element has is set to false (spellcheck: false); anything else is left out.
    if (!SPECIAL.has(name) && !name.startsWith('on') && name in el) el[name] = false;
    return;
  }
  if (name === 'class') {
    el.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : String(value);
  } else if (name === 'style') {
    // Inline styles only through the style object: the page's policy refuses style attributes.
    if (typeof value !== 'object') throw new TypeError('h: style takes a map of properties');
    for (const [key, v] of Object.entries(value)) {
      if (v !== null && v !== undefined && v !== false) el.style.setProperty(kebab(key), String(v));
    }
  } else if (name === 'html') {
    // Markup from text would run whatever a service or a user wrote: only the icon table's own.
    if (!isIconMarkup(value)) throw new TypeError('h: html takes only an icon of the icon table');
    el.innerHTML = value;
  } else if (name.startsWith('on') && typeof value === 'function') {
    el.addEventListener(name.slice(2).toLowerCase(), value);
  } else if (name in el) {
    el[name] = value;
  } else {
    el.setAttribute(name, value === true ? '' : String(value));
  }
}

function append(el, child) {
  if (child === null || child === undefined || child === false || child === true) return;
  if (Array.isArray(child)) {
    for (const c of child) append(el, c);
  } else if (child instanceof Node) {
    el.appendChild(child);
  } else {
    // Every text, whoever wrote it, becomes a text node.
    el.appendChild(document.createTextNode(String(child)));
  }
}

// h(tag, attrs, ...children): `class`, a `style` map (custom properties by their "--" names),
// `html` (icons only), `on…` listeners, properties the element has, and attributes (true as an
// empty attribute); null and undefined skip an entry, and so does false but for a property. Texts and numbers become text.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) setAttr(el, name, value);
  append(el, children);
  return el;
}

// Writes a text node's or element's text only when it differs.
export function setText(node, text) {
  const value = String(text);
  if (node.textContent !== value) node.textContent = value;
}

// Whether an element takes typed text (where the page keeps the system's context menu).
export function isTextField(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input') return !['range', 'checkbox', 'radio'].includes((el.type || 'text').toLowerCase());
  return tag === 'select' || tag === 'textarea' || el.isContentEditable === true;
}
