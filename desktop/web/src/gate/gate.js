// The sign-in gate: the greeting and one field that takes the e-mail, then the six-digit code.
// Resolves with sign_in's snapshot once signed in, and removes itself.
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { registerScreen } from '../screens/registry.js';
import { buildGreeting } from '../welcome/greeting.js';
import { CODE_LENGTH, codeDigits, emailLooksRight, gateErrorText } from './gate-rules.js';
import './gate.css';

function buildGate(app, { media } = {}) {
  return new Promise((resolve) => {
    let mode = 'email';
    let email = '';
    const greeting = buildGreeting(media);
    const field = h('input', { class: 'gate-field text-field', autocomplete: 'off', autocapitalize: 'off', spellcheck: false });
    const note = h('p', { class: 'gate-note' });
    const error = h('p', { class: 'gate-error', 'aria-live': 'polite' });
    const otherEmail = h('button', { type: 'button', class: 'gate-link', onclick: () => emailMode() }, t('gate-other-email'));
    const newCode = h('button', { type: 'button', class: 'gate-link', onclick: () => sendCode(true) }, t('gate-new-code'));
    const actions = h('div', { class: 'gate-actions' }, otherEmail, newCode);
    const gate = h('div', { class: 'gate', 'data-vz-drag-region': true },
      h('div', { class: 'gate-brand' }, 'Vesmor'),
      greeting.el,
      h('div', { class: 'gate-sign' }, field, note, error, actions));

    const showError = (reason) => setText(error, gateErrorText(reason) ?? t('gate-failed'));

    function labelField(id) {
      field.placeholder = t(id);
      field.setAttribute('aria-label', t(id));
    }

    function emailMode() {
      mode = 'email';
      field.type = 'email';
      field.inputMode = 'email';
      field.maxLength = 200;
      labelField('gate-email');
      field.value = email;
      setText(note, '');
      setText(error, '');
      actions.hidden = true;
      field.focus();
      field.select();
    }

    function codeMode() {
      mode = 'code';
      field.type = 'text';
      field.inputMode = 'numeric';
      // No maxLength: a pasted "12 34 56" must reach the input handler whole to keep its 6 digits.
      field.removeAttribute('maxlength');
      labelField('gate-code');
      field.value = '';
      setText(note, t('gate-sent', { email }));
      setText(error, '');
      actions.hidden = false;
    }

    async function sendCode(again) {
      field.disabled = true;
      try {
        await call('send_code', { email });
        if (again) setText(error, t('gate-sent-new'));
        else codeMode();
      } catch (reason) {
        showError(reason);
      } finally {
        field.disabled = false;
        field.focus();
      }
    }

    async function signIn(code) {
      field.disabled = true;
      try {
        const answer = await call('sign_in', { email, code });
        greeting.stop();
        gate.remove();
        resolve(answer);
      } catch (reason) {
        showError(reason);
        field.disabled = false;
        field.focus();
        field.select();
      }
    }

    field.addEventListener('input', () => {
      if (mode === 'email') {
        setText(error, '');
        return;
      }
      const digits = codeDigits(field.value);
      if (field.value !== digits) field.value = digits;
      if (digits.length === CODE_LENGTH) signIn(digits);
      else setText(error, '');
    });
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || mode !== 'email' || event.isComposing) return;
      event.preventDefault();
      const text = field.value.trim();
      if (!text) return;
      email = text;
      if (!emailLooksRight(text)) setText(error, t('gate-bad-email'));
      else sendCode(false);
    });

    app.append(gate);
    emailMode();
  });
}

registerScreen('gate', buildGate);
