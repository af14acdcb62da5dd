#!/usr/bin/env node
// check-catalogues: checks the page's message catalogues; prints each fault, exits 1 on any.
// Usage: check-catalogues.mjs [--locales DIR] [--src DIR] [--npm NODE_MODULES_DIR]
import { checkCatalogues } from './catalogue-check.mjs';
import { RUNTIME_ID_TABLES } from './runtime-ids.mjs';

const args = process.argv.slice(2);
const options = { tables: RUNTIME_ID_TABLES };
const flags = { '--locales': 'localesDir', '--src': 'srcDir', '--npm': 'npmDir' };
for (let i = 0; i < args.length; i += 2) {
  const key = flags[args[i]];
  if (!key || args[i + 1] === undefined) {
    console.error(`check-catalogues: unknown or incomplete argument "${args[i]}"`);
    process.exit(2);
  }
  options[key] = args[i + 1];
}

const errors = await checkCatalogues(options);
for (const e of errors) console.error(e);
if (errors.length > 0) {
  console.error(`check-catalogues: ${errors.length} fault(s)`);
  process.exit(1);
}
console.log('check-catalogues: all catalogues agree');
