// Builds the page into one folder that the app embeds, and the test-only harness pages.
//
//   node build.mjs page    --out DIR --media DIR --npm DIR
//   node build.mjs harness --out DIR --tests DIR --npm DIR
//
// The page folder holds index.html, assets/ (the page script, its two shims, one stylesheet,
// pictures and clips, each named <name>-<content hash>) and inline-hashes.txt with the
// "'sha256-…'" of the one inline script. Two builds of one tree give the same names and bytes.
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const LANGUAGES = ['en', 'ja', 'ko', 'zh-TW'];

function options(argv) {
  const [mode, ...rest] = argv;
  const named = {};
  for (let i = 0; i < rest.length; i += 2) {
    if (!rest[i].startsWith('--') || rest[i + 1] === undefined) throw new Error(`bad argument ${rest[i]}`);
    named[rest[i].slice(2)] = path.resolve(rest[i + 1]);
  }
  return { mode, ...named };
}

// Every catalogue file that exists, in a fixed order, as one module:
// export default { en: [{ path, text }, ...], ja: [...], ... }
function cataloguesPlugin() {
  const locales = path.join(here, 'locales');
  return {
    name: 'vz-catalogues',
    setup(build) {
      build.onResolve({ filter: /^vz:catalogues$/ }, () => ({ path: 'catalogues', namespace: 'vz-catalogues' }));
      build.onLoad({ filter: /.*/, namespace: 'vz-catalogues' }, () => {
        const lines = [];
        const entries = [];
        let n = 0;
        for (const lang of LANGUAGES) {
          const folder = path.join(locales, lang);
          const files = fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => f.endsWith('.ftl')).sort() : [];
          const items = [];
          for (const file of files) {
            const name = `c${n++}`;
            lines.push(`import ${name} from ${JSON.stringify(path.join(folder, file))};`);
            items.push(`{ path: ${JSON.stringify(`${lang}/${file}`)}, text: ${name} }`);
          }
          entries.push(`${JSON.stringify(lang)}: [${items.join(', ')}]`);
        }
        lines.push(`export default { ${entries.join(', ')} };`);
        return { contents: lines.join('\n'), resolveDir: here, loader: 'js', watchFiles: [] };
      });
    },
  };
}

// "vz-media:<file>" names a generated picture or clip in the media folder.
function mediaPlugin(mediaDir) {
  return {
    name: 'vz-media',
    setup(build) {
      build.onResolve({ filter: /^vz-media:/ }, (args) => {
        const file = args.path.slice('vz-media:'.length);
        if (!mediaDir) return { errors: [{ text: `no media folder for ${file}` }] };
        if (file.includes('/') || file.includes('..')) return { errors: [{ text: `bad media name ${file}` }] };
        return { path: path.join(mediaDir, file) };
      });
    },
  };
}

function baseOptions(esbuild, npm, media) {
  return {
    bundle: true,
    format: 'esm',
    target: ['es2022'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    metafile: true,
    logLevel: 'warning',
    nodePaths: [npm],
    loader: { '.ftl': 'text', '.jpg': 'file', '.mp4': 'file', '.png': 'file', '.svg': 'file' },
    plugins: [cataloguesPlugin(), mediaPlugin(media)],
  };
}

function emptyFolder(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
}

function writeOutputs(result) {
  for (const file of [...result.outputFiles].sort((a, b) => (a.path < b.path ? -1 : 1))) {
    fs.mkdirSync(path.dirname(file.path), { recursive: true });
    fs.writeFileSync(file.path, file.contents);
  }
}

const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// The pre-paint script as one self-contained inline script.
async function prePaintScript(esbuild, npm) {
  const result = await esbuild.build({
    ...baseOptions(esbuild, npm, null),
    entryPoints: [path.join(here, 'src/prepaint.js')],
    format: 'iife',
    metafile: false,
    outfile: path.join(here, 'prepaint.out.js'), // never written: write is off
  });
  return result.outputFiles[0].text.trim();
}

// The inline style: the root's background until the stylesheet is in.
const INLINE_STYLE =
  'html{background:var(--sheet,#fff7f3)}html[data-theme=dark]{background:var(--sheet,#2a201f);color-scheme:dark}';

async function buildPage(esbuild, { out, media, npm }) {
  emptyFolder(out);
  const result = await esbuild.build({
    ...baseOptions(esbuild, npm, media),
    entryPoints: [path.join(here, 'src/main.js')],
    splitting: true,
    outdir: out,
    entryNames: 'assets/[name]-[hash]',
    chunkNames: 'assets/[name]-[hash]',
    assetNames: 'assets/[name]-[hash]',
    publicPath: '/',
  });
  writeOutputs(result);

  let script = null;
  let stylesheet = null;
  for (const [file, meta] of Object.entries(result.metafile.outputs)) {
    if (meta.entryPoint === 'src/main.js' || meta.entryPoint?.endsWith('/src/main.js')) script = file;
    if (file.endsWith('.css')) stylesheet = file;
  }
  if (!script || !stylesheet) throw new Error('the build made no page script or no stylesheet');
  const url = (file) => '/' + path.relative(out, path.resolve(file)).split(path.sep).join('/');

  const prePaint = await prePaintScript(esbuild, npm);
  const template = fs.readFileSync(path.join(here, 'index.html'), 'utf8');
  const html = template
    .replace('{{PREPAINT}}', () => prePaint)
    .replace('{{STYLE}}', () => INLINE_STYLE)
    .replace('{{SCRIPT}}', () => url(script))
    .replace('{{STYLESHEET}}', () => url(stylesheet));
  if (/\{\{[A-Z]+\}\}/.test(html)) throw new Error('index.html: a placeholder was left');
  fs.writeFileSync(path.join(out, 'index.html'), html);
  fs.writeFileSync(path.join(out, 'inline-hashes.txt'), sha256(prePaint) + '\n');
}

// One folder per test file tests/web/webkit/<name>.test.js: <name>/index.html with its script
// (and stylesheet when the test imports one) as external files, plus _support/ with the scripts
// that the driver injects before any page script.
async function buildHarness(esbuild, { out, tests, npm, media }) {
  emptyFolder(out);
  const webkit = path.join(tests, 'webkit');
  const names = fs.existsSync(webkit)
    ? fs.readdirSync(webkit).filter((f) => f.endsWith('.test.js')).sort().map((f) => f.slice(0, -'.test.js'.length))
    : [];
  for (const name of names) {
    const dir = path.join(out, name);
    const result = await esbuild.build({
      ...baseOptions(esbuild, npm, media),
      entryPoints: { test: path.join(webkit, `${name}.test.js`) },
      outdir: dir,
      assetNames: '[name]-[hash]',
      publicPath: `./`,
    });
    writeOutputs(result);
    const css = fs.existsSync(path.join(dir, 'test.css')) ? '<link rel="stylesheet" href="test.css">\n' : '';
    fs.writeFileSync(
      path.join(dir, 'index.html'),
      '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n' +
        `<title>${name}</title>\n${css}<script type="module" src="test.js"></script>\n` +
        '</head>\n<body>\n<div id="app"></div>\n</body>\n</html>\n',
    );
  }
  const support = [
    ['stub-bridge.js', path.join(tests, 'support/stub-bridge.js')],
    ['runner.js', path.join(webkit, 'runner.js')],
    ['fake-timers.js', path.join(tests, 'support/fake-timers-install.js')],
  ];
  for (const [file, source] of support) {
    if (!fs.existsSync(source)) continue;
    const result = await esbuild.build({
      ...baseOptions(esbuild, npm, media),
      entryPoints: [source],
      format: 'iife',
      metafile: false,
      minify: false,
      outfile: path.join(out, '_support', file),
    });
    writeOutputs(result);
  }
}

async function main() {
  const opts = options(process.argv.slice(2));
  if (!opts.npm) throw new Error('--npm <node_modules folder> is required');
  const esbuild = createRequire(path.join(opts.npm, 'noop.js'))('esbuild');
  if (opts.mode === 'page' && opts.out) await buildPage(esbuild, opts);
  else if (opts.mode === 'harness' && opts.out && opts.tests) await buildHarness(esbuild, opts);
  else throw new Error('usage: build.mjs page --out DIR --media DIR --npm DIR | harness --out DIR --tests DIR --npm DIR');
}

main().catch((error) => {
  console.error(`build.mjs: ${error.message}`);
  process.exit(1);
});
