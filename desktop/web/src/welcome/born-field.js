// The date-of-birth field shared by the first-open card and the account card: it reformats what
// is typed as YYYY-MM-DD, checks the rule, and sends the date.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { bornRule, formatBornDigits } from './bornrule.js';

// The rule's two messages, formatted once.
const RULE_TEXT = { 'bornrule-under-18': t('bornrule-under-18'), 'bornrule-not-a-date': t('bornrule-not-a-date') };
let helpCount = 0;

// { el (the row), error (its error line), input, save() → whether the date was sent }.
export function buildBornField({ onEnter } = {}) {
  const helpId = `born-help-${++helpCount}`;
  const tip = h('span', { class: 'born-tip', role: 'tooltip', id: helpId, hidden: true }, t('member-born-why'));
  const help = h('span', {
    class: 'born-help',
    onmouseenter: () => { tip.hidden = false; },
    onmouseleave: () => { tip.hidden = true; },
  }, icon('help'), tip);
  const error = h('p', { class: 'born-error', 'aria-live': 'polite' });
  const input = h('input', {
    spellcheck: false,
    class: 'born-input text-field',
    type: 'text',
    inputMode: 'numeric',
    maxLength: 10,
    autocomplete: 'bday',
    placeholder: t('member-born-placeholder'),
    'aria-label': t('member-born'),
    'aria-describedby': helpId,
    oninput: () => {
      const shown = formatBornDigits(input.value);
      if (input.value !== shown) input.value = shown;
      setText(error, '');
    },
    onkeydown: (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      onEnter?.();
    },
  });
  const el = h('div', { class: 'born-row' }, input, help);

  async function save() {
    const text = input.value.trim();
    const rule = bornRule(text, Date.now());
    if (rule) {
      setText(error, RULE_TEXT[rule]);
      return false;
    }
    try {
      await call('set_born', { born: text });
      return true;
    } catch (reason) {
      setText(error, errorText(reason));
      return false;
    }
  }

  return { el, error, input, save };
}
