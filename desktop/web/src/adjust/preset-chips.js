// The Makeup tab's preset chips: a chip is pressed while the look holds exactly its values;
// clicking applies it, or the original when it was pressed. One call at a time.
import { h } from '../dom.js';
import { call, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { toast } from '../overlay.js';
import { MAKEUP_PRESETS, presetLabelId, presetPressed } from '../sliders/presets.js';
import { setAttr, toggleClass } from './draw-helpers.js';

const errorText = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));

export function buildPresetChips() {
  let busy = false;
  let values = {};
  const chips = MAKEUP_PRESETS.map((preset) => h('button', {
    type: 'button', class: 'preset-chip', 'aria-pressed': 'false',
    onclick: async () => {
      if (busy) return;
      busy = true;
      toggleClass(group, 'busy', true);
      try {
        await call('apply_preset', {
          look: snapshot()?.lookId ?? null,
          preset: presetPressed(preset, values) ? 'original' : preset.id,
        });
      } catch (error) {
        toast(errorText(error));
      } finally {
        busy = false;
        toggleClass(group, 'busy', false);
      }
    },
  }, h('span', { class: 'preset-swatch', 'aria-hidden': 'true', style: { '--chip': preset.chip } }),
  h('span', { class: 'preset-name' }, t(presetLabelId(preset.id)))));
  const group = h('div', { class: 'preset-chips', role: 'group', 'aria-label': t('preset-label') }, chips);
  const el = h('div', { class: 'presets' }, h('p', { class: 'sl-caption' }, t('adjust-presets')), group);

  function draw(shown) {
    values = shown;
    MAKEUP_PRESETS.forEach((preset, i) => setAttr(chips[i], 'aria-pressed', String(presetPressed(preset, shown))));
  }
  return { el, draw };
}
