// The hair redo commands: ask for the hair model to be made again (recording what is short
// first, when the page names it), and call that request off. Both run on the main thread inside
// the push step.
#include <optional>
#include <string>
#include <vector>

#include "vz/app/commands/args.h"
#include "vz/app/state/capture.h"
#include "vz/app/hair/hair_commands.h"
#include "vz/app/state/push.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {

void cmd_hair_redo(CommandCall& c) {
  auto bins = ArgReader(c).opt<std::vector<std::string>>("short");
  if (!bins) return c.reply.err(bins.error());
  push_and_answer(c, [&](AppState& s) -> std::expected<void, std::string> {
    if (!s.hair.model || s.hair.step != HairStep::kIdle) return std::unexpected(vz::core::t("onboard-err-redo"));
    if (s.redo.step == RedoStep::kAsking || s.redo.step == RedoStep::kRecording) return {};  // under way
    s.redo.error.reset();
    if (!*bins || (*bins)->empty()) {
      s.redo.step = RedoStep::kAsking;
      return {};
    }
    s.redo.step = RedoStep::kRecording;
    if (auto refused = begin_capture(s, **bins); !refused) {
      vz::core::log_line(vz::core::kAppLog, "recording what's short: " + refused.error().message);
    }
    return {};
  });
}

void cmd_hair_redo_cancel(CommandCall& c) {
  push_and_answer(c, [](AppState& s) -> std::expected<void, std::string> {
    s.redo.error.reset();
    s.redo.step = RedoStep::kIdle;  // a guided recording that runs goes on
    return {};
  });
}

}  // namespace vz::app
