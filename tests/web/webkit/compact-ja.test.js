// The small window in Japanese, as tall as the window is (271 px): the look chips keep to one row
// of names, so the voice row stays inside the window.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { t } from '../../../desktop/web/src/i18n.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { flush, registerMainWithTopBar } from './top-bar-support.js';

const stub = window.__VZ_STUB__;
registerMainWithTopBar();
const looks = [
  { id: 'default', name: 'Default', values: {} },
  { id: 'a', name: '結婚式のメイク', values: {} },
  { id: 'b', name: 'ルック 3', values: {} },
];
const state = withState(baseState, { looks, lookId: 'a', settings: { compact: true } });
stub.answer('get_state', state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', { rounds: [] });
installPageListeners();
const started = start(document.getElementById('app'), {});

const WINDOW_HEIGHT = 271;

test('the small window in Japanese: every chip name on one line, the voice row inside the window', async () => {
  await started;
  await flush();
  const header = document.querySelector('header.compact-top').getBoundingClientRect();
  const chips = [...document.querySelectorAll('.compact-chip')];
  const voice = document.querySelector('.compact-voice').getBoundingClientRect();
  const report = chips.map((chip) => {
    const name = chip.querySelector('.compact-name');
    return `${name.textContent}: ${name.getBoundingClientRect().height}px ${chip.getBoundingClientRect().height}px`;
  }).join(', ') + ` voice ${voice.top}-${voice.bottom} header ${header.top}`;
  const line = parseFloat(getComputedStyle(chips[0].querySelector('.compact-name')).lineHeight);
  for (const chip of chips) {
    assert.ok(chip.querySelector('.compact-name').getBoundingClientRect().height <= line + 1, report);
  }
  assert.equal(chips[0].querySelector('.compact-name').textContent, t('hub-default-look'));
  assert.equal(chips[1].title, '結婚式のメイク', 'the whole name in the tooltip');
  assert.ok(voice.bottom - header.top <= WINDOW_HEIGHT, report);
});
