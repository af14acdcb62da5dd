// Listening to backend events over the shell's bridge object. Loaded on the first listen.
export const listen = async (event, fn) => window.__VZ__.listen(event, (payload) => fn({ event, payload }));

export const unlisten = (stop) => stop();
