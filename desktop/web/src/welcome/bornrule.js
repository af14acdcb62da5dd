// The date-of-birth rule and the field's reformatting. No DOM here.

const SHAPE = /^(\d{4})-(\d{2})-(\d{2})$/;

// null when `text` is a real date on or after 1900-01-01, not after `now`, of someone at least
// 18 at `now`; otherwise the message id to show. Dates are midnight UTC and checked exactly: a
// day or month that would roll over (2000-02-30) is no date.
export function bornRule(text, now = Date.now()) {
  const match = SHAPE.exec(String(text ?? '').trim());
  if (!match) return 'bornrule-not-a-date';
  const [year, month, day] = match.slice(1).map(Number);
  const at = new Date(Date.UTC(year, month - 1, day));
  at.setUTCFullYear(year); // Date.UTC reads years below 100 as 19xx
  const exact = at.getUTCFullYear() === year && at.getUTCMonth() === month - 1 && at.getUTCDate() === day;
  if (!exact || year < 1900 || at.getTime() > Number(now)) return 'bornrule-not-a-date';
  // The same month and day 18 years on, rolling over as the calendar does (29 February → 1 March).
  const adult = Date.UTC(year + 18, month - 1, day);
  if (adult > Number(now)) return 'bornrule-under-18';
  return null;
}

// What the field shows for typed text: its digits (at most 8) as YYYY-MM-DD, empty parts left out.
export function formatBornDigits(text) {
  const digits = String(text ?? '').replace(/\D/g, '').slice(0, 8);
  return [digits.slice(0, 4), digits.slice(4, 6), digits.slice(6, 8)].filter(Boolean).join('-');
}
