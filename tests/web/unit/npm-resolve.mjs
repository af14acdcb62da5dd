// Lets node find the npm packages (third_party/npm/node_modules, or $VZ_NPM_DIR) that the page's
// modules import by name. Use: node --import ./npm-resolve.mjs --test ...
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const npm = process.env.VZ_NPM_DIR || path.resolve(here, '../../../third_party/npm/node_modules');
register('./npm-hooks.mjs', import.meta.url, { data: { npm } });
