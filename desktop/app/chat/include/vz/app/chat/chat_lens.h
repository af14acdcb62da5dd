#pragma once
// The coach's eye colour: the look's lens shade before a turn, and the reply's shade put on the
// look after it. Both take the App lock; never call them with a chat lock held.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vz::app {

struct App;

// One of the six shade names, or "" (no lens, or a value that names no shade). A poisoned App
// lock is the error.
std::expected<std::string, std::string> lens_shade_of(const std::shared_ptr<App>& app, const std::string& look);

// Puts `lens` on the look when it differs from `previous`: a shade (amount 60 unless a non-zero
// one is set) or "" to take the lens off, with an undo step on the current look, then the push
// step. A poisoned App lock drops the change.
void apply_lens(const std::shared_ptr<App>& app, const std::string& look, const std::string& previous,
                const std::optional<std::string>& lens);

}  // namespace vz::app
