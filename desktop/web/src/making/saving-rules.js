// Whether clips are saved: both clip settings on and the microphone not denied. No DOM here.
const bothOn = (state) => state?.settings?.improve === true && state?.settings?.improveVoice === true;

export const savingOn = (state) => bothOn(state) && state?.mic !== 'denied';
export const savingBlockedByMic = (state) => bothOn(state) && state?.mic === 'denied';
