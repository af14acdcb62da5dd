// When the first-open card shows, when it asks the date of birth, and when the account card
// covers the page, from a snapshot. No DOM here.

// The first-open card: signed in, and the clips question not answered (or answered for video only).
export function firstOpenShown(state) {
  const settings = state?.settings ?? {};
  if (state?.signedIn !== true) return false;
  return settings.improveAsked !== true || (settings.improve === true && settings.improveVoice !== true);
}

// The account waits only for the date of birth: locked, with no error and no date.
function waitsForBirthDate(state) {
  const account = state?.account ?? {};
  return account.locked === true && !account.error && (account.born === null || account.born === undefined);
}

// The first-open card asks the date of birth unless it was given on this page already.
export function firstOpenAsksBirthDate(state, givenHere) {
  return firstOpenShown(state) && waitsForBirthDate(state) && !givenHere;
}

// The account card: signed in and locked, unless the first-open card handles the date of birth
// (or has just sent it from this page).
export function accountCardShown(state, givenHere) {
  if (state?.signedIn !== true || state?.account?.locked !== true) return false;
  return !(waitsForBirthDate(state) && (firstOpenShown(state) || givenHere));
}

// Set once the date of birth was sent from the first-open card on this page.
let givenHere = false;
export const birthDateGivenHere = () => givenHere;
export function markBirthDateGiven() {
  givenHere = true;
}
