// The members of the shell's bridge object, which the stub must match.
export const BRIDGE_MEMBERS = ['__dispatch', 'frameUrl', 'invoke', 'listen'];

export function bridgeShape(vz) {
  return {
    members: Object.keys(vz).sort(),
    frozen: Object.isFrozen(vz),
    types: Object.keys(vz).sort().map((k) => typeof vz[k]),
  };
}
