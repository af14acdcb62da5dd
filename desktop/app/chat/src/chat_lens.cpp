#include "vz/app/chat/chat_lens.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "vz/app/state/push.h"
#include "vz/core/poison_lock.h"

namespace vz::app {

namespace {

constexpr std::string_view kShade = "makeup.lenses.shade";
constexpr std::string_view kAmount = "makeup.lenses.amount";
constexpr std::uint64_t kDefaultAmount = 60;
constexpr std::array<std::string_view, 6> kShades{"brown", "hazel", "grey", "blue", "green", "black"};

template <class State>
auto* sliders_of(State& s, const std::string& look) {
  using Result = decltype(&s.values);
  if (s.look_id == look) return &s.values;
  auto it = std::find_if(s.looks.begin(), s.looks.end(), [&](const auto& l) { return l.id == look; });
  return it == s.looks.end() ? Result{nullptr} : &it->values;
}

}  // namespace

std::expected<std::string, std::string> lens_shade_of(const std::shared_ptr<App>& app, const std::string& look) {
  auto state = app->state.lock();
  if (!state) return std::unexpected(std::string(vz::core::kPoisonedLockText));
  const auto* values = sliders_of(**state, look);
  if (!values) return std::string();
  const auto* shade = values->find(kShade);
  if (!shade || !shade->is_string()) return std::string();
  const auto& name = shade->template get_ref<const std::string&>();
  return std::ranges::find(kShades, name) != kShades.end() ? name : std::string();
}

void apply_lens(const std::shared_ptr<App>& app, const std::string& look, const std::string& previous,
                const std::optional<std::string>& lens) {
  if (!lens || *lens == previous) return;
  // A poisoned lock fails the push before the change runs: nothing is changed then.
  (void)push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    Sliders* values = sliders_of(s, look);
    if (!values) return {};
    if (s.look_id == look) push_undo(s.history, s.values);
    if (lens->empty()) {
      values->remove(kShade);
      values->remove(kAmount);
      return {};
    }
    values->set(kShade, *lens);
    const auto* amount = values->find(kAmount);
    if (!amount || !amount->is_number() || amount->template get<double>() == 0) values->set(kAmount, kDefaultAmount);
    return {};
  });
}

}  // namespace vz::app
