// Builds the page twice from this tree and checks the folder the app embeds.
// Needs VZ_WEB_MEDIA (the generated media folder) and VZ_NPM_DIR.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildScript = path.resolve(here, '../../../desktop/web/build.mjs');
const npm = process.env.VZ_NPM_DIR || path.resolve(here, '../../../third_party/npm/node_modules');
const media = process.env.VZ_WEB_MEDIA;

function listing(dir) {
  const out = new Map();
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.set(path.relative(dir, full), fs.readFileSync(full));
    }
  };
  walk(dir);
  return out;
}

function build(out) {
  execFileSync(process.execPath, [buildScript, 'page', '--out', out, '--media', media, '--npm', npm], { stdio: 'pipe' });
  return listing(out);
}

test('two builds give the same names and bytes, and the page folder holds what the app embeds', { skip: !media }, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vz-page-'));
  try {
    const first = build(path.join(tmp, 'a'));
    const second = build(path.join(tmp, 'b'));
    assert.deepEqual([...first.keys()].sort(), [...second.keys()].sort());
    for (const [name, bytes] of first) assert.ok(bytes.equals(second.get(name)), `${name} differs`);

    const names = [...first.keys()].sort();
    const assets = names.filter((n) => n.startsWith('assets/')).map((n) => n.slice('assets/'.length));
    const hashed = (base, ext) => assets.filter((a) => new RegExp(`^${base}-[A-Za-z0-9_-]{8}\\.${ext}$`).test(a));
    for (const [base, ext] of [['main', 'js'], ['core', 'js'], ['event', 'js'], ['main', 'css'],
      ['welcome-before', 'jpg'], ['welcome-after', 'jpg'], ['welcome-eyes', 'jpg'], ['eye-ask', 'jpg'],
      ['welcome-before', 'mp4'], ['welcome-after', 'mp4'], ['welcome-eyes', 'mp4'], ['nod', 'mp4'], ['tilt-left', 'mp4']]) {
      assert.equal(hashed(base, ext).length, 1, `assets/${base}-<hash>.${ext}`);
    }
    assert.equal(assets.filter((a) => a.endsWith('.mp4')).length, 26);
    assert.equal(assets.filter((a) => a.endsWith('.css')).length, 1);
    assert.deepEqual(names.filter((n) => !n.startsWith('assets/')), ['index.html', 'inline-hashes.txt']);

    const html = first.get('index.html').toString('utf8');
    const inline = [...html.matchAll(/<script nonce="__VZ_SCRIPT_NONCE__">([^<]*)<\/script>/g)];
    assert.equal(inline.length, 1, 'one inline script, carrying the script nonce placeholder');
    assert.equal((html.match(/<script/g) ?? []).length, 2, 'the inline script and the module script');
    assert.equal((html.match(/<style nonce="__VZ_STYLE_NONCE__">/g) ?? []).length, 1);
    assert.ok(html.includes(`<script type="module" src="/assets/${hashed('main', 'js')[0]}"></script>`));
    assert.ok(html.includes(`<link rel="stylesheet" href="/assets/${hashed('main', 'css')[0]}">`));
    assert.match(html, /<html lang="en" data-theme="light">/);
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
    const digest = createHash('sha256').update(inline[0][1], 'utf8').digest('base64');
    assert.equal(first.get('inline-hashes.txt').toString('utf8'), `'sha256-${digest}'\n`);

    const main = first.get(`assets/${hashed('main', 'js')[0]}`).toString('utf8');
    for (const shim of ['core', 'event']) assert.ok(main.includes(`import("/assets/${hashed(shim, 'js')[0]}")`), `${shim} is loaded by import()`);
    assert.ok(main.includes('/assets/welcome-before-'), 'media addresses are absolute');
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
