// The sign-in gate's checks: the e-mail's shape, the code's digits, and which error text shows.
// No DOM here.
import { errorText } from '../bridge.js';

// A run without white space, "@", "," or ";", then "@", another such run, ".", and a last run
// that has no "." either.
const EMAIL = /^[^\s@,;]+@[^\s@,;]+\.[^\s@,;.]+$/;
export const emailLooksRight = (text) => EMAIL.test(String(text));

export const CODE_LENGTH = 6;

// The digits of typed or pasted text, at most six.
export const codeDigits = (text) => String(text ?? '').replace(/\D/g, '').slice(0, CODE_LENGTH);

// The service's own words when they read as words; null (show the gate's own "couldn't sign you
// in") for an empty error or one that looks technical.
export function gateErrorText(error) {
  const text = errorText(error).trim();
  if (!text || text.includes("server said") || /[{}<]/.test(text)) return null;
  return text;
}
