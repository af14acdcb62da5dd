// Calling a backend command and turning a file path into a vzframe address, over the shell's
// bridge object. Loaded on the first call.
const bridge = () => window.__VZ__;

export const invoke = (name, args) => bridge().invoke(name, args);

export const convertFileSrc = (path, scheme = 'vzframe') => {
  if (scheme !== 'vzframe') throw new Error(`no such scheme: ${scheme}`);
  return bridge().frameUrl(path);
};
