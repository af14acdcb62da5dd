// Module resolution hooks: a bare name that isn't found the usual way is looked up in the npm folder.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

let fromNpm;

export function initialize({ npm }) {
  fromNpm = pathToFileURL(path.join(npm, 'resolve-from-here.js')).href;
}

export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    const bare = !specifier.startsWith('.') && !specifier.startsWith('/') && !specifier.includes(':');
    if (!bare || error?.code !== 'ERR_MODULE_NOT_FOUND') throw error;
    return next(specifier, { ...context, parentURL: fromNpm });
  }
}
