// The catalogue checker on a copy of the real catalogues with one fault put in per case: each fault
// must give exactly its own named error lines and nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checkCatalogues, WEB_DIR } from '../../../desktop/web/tools/catalogue-check.mjs';

function copyOfCatalogues() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vz-catalogues-'));
  const locales = path.join(root, 'locales');
  const src = path.join(root, 'src');
  fs.cpSync(path.join(WEB_DIR, 'locales'), locales, { recursive: true });
  fs.mkdirSync(src);
  return { root, locales, src };
}

function edit(dir, file, change) {
  const p = path.join(dir, file);
  const before = fs.readFileSync(p, 'utf8');
  const after = change(before);
  assert.notEqual(after, before, `the fault was not put into ${file}`);
  fs.writeFileSync(p, after);
}

const replaceLine = (from, to) => (text) => text.replace(new RegExp(`^${from}.*$`, 'm'), to);

const cases = [
  {
    name: 'an id missing in ko',
    fault: ({ locales }) => edit(locales, 'ko/hub.ftl', replaceLine('hub-camera =', '')),
    errors: [/^ko: 922 ids, expected 923$/, /^ko\/hub\.ftl: missing id hub-camera$/],
  },
  {
    name: 'an extra variable in ja',
    fault: ({ locales }) => edit(locales, 'ja/settings.ftl', replaceLine('palette-edit =', 'palette-edit = { $name } を { $extra } で編集')),
    errors: [/^ja\/settings\.ftl:\d+: palette-edit: extra variable \$extra \(English has \$name\)$/],
  },
  {
    name: 'a broken entry in zh-TW',
    fault: ({ locales }) => edit(locales, 'zh-TW/gate.ftl', replaceLine('gate-code =', 'gate-code = { $code')),
    errors: [/^zh-TW\/gate\.ftl:\d+: broken entry \(E\d+: .+\)$/, /^zh-TW: 922 ids, expected 923$/, /^zh-TW\/gate\.ftl: missing id gate-code$/],
  },
  {
    name: 'a variable missing in ko',
    fault: ({ locales }) => edit(locales, 'ko/member.ftl', replaceLine('member-signed-in-as =', 'member-signed-in-as = 로그인됨')),
    errors: [/^ko\/member\.ftl:\d+: member-signed-in-as: missing variable \$email$/],
  },
  {
    name: 'an exact-number variant dropped in ko',
    fault: ({ locales }) => edit(locales, 'ko/settings.ftl', (t) => t.replace('        [1] 내 테마\n', '')),
    errors: [/^ko\/settings\.ftl:\d+: palette-mine: exact-number variants \[none\] differ from English \[1\]$/],
  },
  {
    name: 'a plural category Japanese does not have',
    fault: ({ locales }) => edit(locales, 'ja/shots.ftl', replaceLine('shots-run-min =', 'shots-run-min =\n    { $m ->\n        [one] 約 1 分\n       *[other] 約 { $m } 分\n    }')),
    errors: [/^ja\/shots\.ftl:\d+: shots-run-min: variant \[one\] is not a plural category of ja \(other\)$/],
  },
  {
    name: 'a term',
    fault: ({ locales }) => edit(locales, 'en/engine.ftl', (t) => `${t}-brand = Vesmor\n`),
    errors: [/^en\/engine\.ftl:\d+: term -brand \(catalogues use no terms\)$/],
  },
  {
    name: 'an attribute',
    fault: ({ locales }) => edit(locales, 'ja/overlay.ftl', replaceLine('overlay-undo =', 'overlay-undo = 元に戻す\n    .title = 元に戻す')),
    errors: [/^ja\/overlay\.ftl:\d+: overlay-undo: attribute \.title \(catalogues use no attributes\)$/],
  },
  {
    name: 'a message without a value',
    fault: ({ locales }) => edit(locales, 'ko/overlay.ftl', replaceLine('overlay-undo =', 'overlay-undo =\n    .title = 실행 취소')),
    errors: [/^ko\/overlay\.ftl:\d+: overlay-undo: attribute \.title/, /^ko\/overlay\.ftl:\d+: overlay-undo: has no value$/,
      /^ko: 922 ids, expected 923$/, /^ko\/overlay\.ftl: missing id overlay-undo$/],
  },
  {
    name: 'a message left in English',
    fault: ({ locales }) => edit(locales, 'zh-TW/compact.ftl', replaceLine('compact-expand =', 'compact-expand = Expand')),
    errors: [/^zh-TW\/compact\.ftl:\d+: compact-expand: same text as English$/],
  },
  {
    name: 'texts that send the user to a place of macOS, in each language',
    fault: ({ locales }) => {
      edit(locales, 'en/hub.ftl', replaceLine('hub-paused =', 'hub-paused = Paused. { $keys } or the menu bar turns effects back on.'));
      edit(locales, 'en/calls.ftl', replaceLine('calls-waiting-battery =', 'calls-waiting-battery = Clips are sent once your Mac is plugged in.'));
      edit(locales, 'ja/clips.ftl', replaceLine('saving-off-mic-link =', 'saving-off-mic-link = システム設定を開く'));
      edit(locales, 'ko/hub.ftl', replaceLine('hub-cam-move =', 'hub-cam-move = 통화에서 Vesmor를 사용하려면 응용 프로그램 폴더로 옮기세요.'));
      edit(locales, 'zh-TW/hub.ftl', replaceLine('hub-cam-approve =', 'hub-cam-approve = 在「登入項目與延伸功能」中開啟 Vesmor Camera。'));
      edit(locales, 'ja/onboard.ftl', replaceLine('onboard-saved-local =', 'onboard-saved-local = この Mac の { $dir } に保存しました。'));
    },
    errors: [
      /^en\/hub\.ftl:\d+: hub-paused: names a macOS place \("menu bar"\)$/,
      /^en\/calls\.ftl:\d+: calls-waiting-battery: names a macOS place \("Mac"\)$/,
      /^ja\/clips\.ftl:\d+: saving-off-mic-link: names a macOS place \("システム設定"\)$/,
      /^ko\/hub\.ftl:\d+: hub-cam-move: names a macOS place \("응용 프로그램 폴더"\)$/,
      /^zh-TW\/hub\.ftl:\d+: hub-cam-approve: names a macOS place \("登入項目"\)$/,
      /^ja\/onboard\.ftl:\d+: onboard-saved-local: names a macOS place \("Mac"\)$/,
    ],
  },
  {
    name: 'ids in another order than English',
    fault: ({ locales }) => edit(locales, 'ja/bornrule.ftl', (t) => {
      const lines = t.split('\n');
      const a = lines.findIndex((l) => l.startsWith('bornrule-under-18'));
      const b = lines.findIndex((l) => l.startsWith('bornrule-not-a-date'));
      [lines[a], lines[b]] = [lines[b], lines[a]];
      return lines.join('\n');
    }),
    errors: [/^ja\/bornrule\.ftl: ids not in the English order \(from bornrule-not-a-date\)$/],
  },
  {
    name: 'an id moved to another file',
    fault: ({ locales }) => {
      edit(locales, 'ko/compact.ftl', replaceLine('compact-new =', ''));
      edit(locales, 'ko/engine.ftl', (t) => `${t}compact-new = 새로 만들기\n`);
    },
    errors: [/^ko\/compact\.ftl: missing id compact-new$/, /^ko\/engine\.ftl: extra id compact-new \(not in en\/engine\.ftl\)$/],
  },
  {
    name: 'a file missing and a file without its opening comments',
    fault: ({ locales }) => {
      fs.rmSync(path.join(locales, 'ja/welcome.ftl'));
      edit(locales, 'ko/newplace.ftl', (t) => t.replace(/^(###.*\n)+\n?/, ''));
    },
    errors: [/^ko\/newplace\.ftl: does not open with comment lines/, /^ja: 21 files, expected 22$/, /^ja: 916 ids, expected 923$/,
      /^ja: missing file welcome\.ftl$/],
  },
  {
    name: 'a page source naming an id that does not exist',
    fault: ({ src }) => {
      fs.mkdirSync(path.join(src, 'screens'));
      fs.writeFileSync(path.join(src, 'screens/pending.js'),
        "label(t('hub-camera'));\nlabel(t(\"hub-camra\"), t(`sl-${key}`), t(`overlay-undo`));\nit.t('no-such');\n");
    },
    errors: [/^.*src\/screens\/pending\.js:2: t\('hub-camra'\): no such message$/, /^.*src\/screens\/pending\.js:3: t\('no-such'\): no such message$/],
  },
  {
    name: 'a run-time table naming an id that does not exist, and one that cannot be read',
    tables: [
      { name: 'cells', ids: () => ['clips-cell-front', 'clips-cell-sideways'] },
      { name: 'metrics', ids: () => { throw new Error('table file not found'); } },
      { name: 'lights', ids: async () => [] },
    ],
    errors: [/^run-time ids "cells": no message clips-cell-sideways$/, /^run-time ids "metrics": table file not found$/,
      /^run-time ids "lights": the table gives no ids$/],
  },
];

test('the unchanged copy passes', async () => {
  const { root, locales, src } = copyOfCatalogues();
  try {
    assert.deepEqual(await checkCatalogues({ localesDir: locales, srcDir: src }), []);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

for (const c of cases) {
  test(`one fault gives its named errors: ${c.name}`, async () => {
    const dirs = copyOfCatalogues();
    try {
      c.fault?.(dirs);
      const errors = await checkCatalogues({ localesDir: dirs.locales, srcDir: dirs.src, tables: c.tables });
      assert.equal(errors.length, c.errors.length, `errors:\n${errors.join('\n')}`);
      for (const want of c.errors) {
        assert.ok(errors.some((e) => want.test(e)), `no error matches ${want}; errors:\n${errors.join('\n')}`);
      }
    } finally {
      fs.rmSync(dirs.root, { recursive: true, force: true });
    }
  });
}
