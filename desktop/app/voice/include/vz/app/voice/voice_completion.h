#pragma once
// The timed completion of a local voice.
#include <cstdint>
#include <memory>
#include <string>

namespace vz::app {

struct App;

// After `seconds` (an interrupted sleep goes on), the first voice with that id that is still
// making becomes ready and is chosen; the push step runs either way.
void delayed_state_update(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds);

}  // namespace vz::app
