import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { chooseLanguage, createMessages } from '../../../desktop/web/src/messages.js';

describe('chooseLanguage', () => {
  const cases = [
    // [__VZ_LANG, preferred languages, chosen]
    ['zh_Hant_TW', [], 'zh-TW'],
    [undefined, ['zh-CN', 'ja-JP'], 'ja'],
    [undefined, ['fr'], 'en'],
    ['fr', ['ja'], 'en'], // the app's choice stands alone: the preferred list isn't looked at
    ['xx', ['ko-KR'], 'en'],
    [undefined, ['zh-HK'], 'zh-TW'],
    [undefined, ['zh-Hans-CN', 'zh-MO'], 'zh-TW'],
    [undefined, ['ZH-hant'], 'zh-TW'],
    [undefined, ['zh'], 'en'],
    ['KO_kr', [], 'ko'],
    ['ja', [], 'ja'],
    ['en-GB', [], 'en'],
    [undefined, [], 'en'],
    [undefined, undefined, 'en'],
    [undefined, [42, 'ko'], 'ko'],
  ];
  for (const [vzLang, preferred, want] of cases) {
    test(`${JSON.stringify(vzLang)} with ${JSON.stringify(preferred)} → ${want}`, () => {
      assert.equal(chooseLanguage(vzLang, preferred), want);
    });
  }
});

const catalogues = {
  en: [
    {
      path: 'en/settings.ftl',
      text: [
        '# Settings panel.',
        'palette-mine =',
        '    { $n ->',
        '        [1] My theme',
        '       *[other] My theme { $n }',
        '    }',
        'palette-edit = Edit { $name }',
        'gaps-fresh =',
        '    { $minutes ->',
        '        [one] About { $minutes } minute, following a voice.',
        '       *[other] About { $minutes } minutes, following a voice.',
        '    }',
        'only-english = Only in English',
      ].join('\n'),
    },
  ],
  ja: [
    {
      path: 'ja/settings.ftl',
      text: [
        'palette-mine =',
        '    { $n ->',
        '        [1] マイテーマ',
        '       *[other] マイテーマ { $n }',
        '    }',
        'palette-edit = { $name } を編集',
        'broken = { $oops',
        'gaps-fresh = 約 { $minutes } 分',
      ].join('\n'),
    },
  ],
};

function messages(lang) {
  const logged = [];
  const m = createMessages(lang, catalogues, (line) => logged.push(line));
  return { ...m, logged };
}

describe('t', () => {
  test('palette-mine picks its variant by exact number', () => {
    const { t } = messages('en');
    assert.equal(t('palette-mine', { n: 1 }), 'My theme');
    assert.equal(t('palette-mine', { n: 2 }), 'My theme 2');
  });

  test('plural variants follow the language and numbers are formatted', () => {
    const { t } = messages('en');
    assert.equal(t('gaps-fresh', { minutes: 1 }), 'About 1 minute, following a voice.');
    assert.equal(t('gaps-fresh', { minutes: 1500 }), 'About 1,500 minutes, following a voice.');
  });

  test('no isolation marks around placeables', () => {
    const { t } = messages('ja');
    assert.equal(t('palette-edit', { name: 'Lagoon' }), 'Lagoon を編集');
  });

  test('a message missing in the chosen language comes from English', () => {
    const { t, logged } = messages('ja');
    assert.equal(t('only-english'), 'Only in English');
    assert.deepEqual(logged.filter((l) => l.startsWith('i18n')), []);
  });

  test('a missing id returns the id and is logged once', () => {
    const { t, logged } = messages('ko');
    assert.equal(t('nowhere-at-all'), 'nowhere-at-all');
    assert.equal(t('nowhere-at-all'), 'nowhere-at-all');
    assert.deepEqual(logged, ['i18n: no message nowhere-at-all']);
  });

  test('a missing variable is logged and the text still comes back', () => {
    const { t, logged } = messages('en');
    const text = t('palette-edit');
    assert.match(text, /^Edit /);
    assert.equal(logged.length, 1);
    assert.match(logged[0], /^i18n: palette-edit: /);
  });

  test('a broken entry loses only itself and is reported with its file', () => {
    const { t, logged } = messages('ja');
    assert.deepEqual(logged, ['ja/settings.ftl: the entry broken doesn\'t parse']);
    assert.equal(t('gaps-fresh', { minutes: 3 }), '約 3 分');
    assert.equal(t('broken'), 'broken');
  });

  test('an unknown language tag uses English', () => {
    const m = messages('fr');
    assert.equal(m.lang, 'en');
    assert.equal(m.t('palette-mine', { n: 1 }), 'My theme');
  });
});

describe('list', () => {
  const cases = [
    ['en', 'a, b and c'],
    ['ja', 'a、b、c'],
    ['ko', 'a, b 및 c'],
    ['zh-TW', 'a、b和c'],
  ];
  for (const [lang, want] of cases) {
    test(`${lang}: ${want}`, () => {
      assert.equal(messages(lang).list(['a', 'b', 'c']), want);
    });
  }
  test('one and two items', () => {
    const { list } = messages('en');
    assert.equal(list(['a']), 'a');
    assert.equal(list(['a', 'b']), 'a and b');
  });
});
