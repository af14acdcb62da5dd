// The approval commands: their arguments, the refusal of the default look, and the work on the
// blocking pool.
#include "vz/app/onboard/approve_draw.h"
#include "vz/app/onboard/approve_open.h"
#include "vz/app/commands/args.h"
#include "vz/app/onboard/onboard_commands.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/unicode.h"

namespace vz::app {

void cmd_approve_open(CommandCall& c) {
  auto look = ArgReader(c).req<std::string>("look");
  if (!look) return c.reply.err(std::move(look.error()));
  if (*look == kDefaultLookId) return c.reply.err(vz::core::t("chat-default-fixed"));
  on_blocking_pool(c, [look = *look](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    Backend& backend = *app->backend;
    std::vector<Still> stills = backend.stills_list();
    if (distinct_days(stills) <= 2) {
      auto added = backend.moments(8);
      if (!added) vz::core::log_line(vz::core::kAppLog, "stills from the corpus: " + added.error());
      stills = backend.stills_list();
    }
    const std::vector<std::string> skipped = backend.skipped_stills();
    auto view = open_approval(*app->chats, look, stills, skipped,
                              [&backend](const std::string& name) { return backend.still_picture(name); });
    if (!view) return call.reply.err(view.error());
    call.reply.ok(*view);
  });
}

namespace {

void run_drawing(CommandCall& c, bool one_item) {
  ArgReader args(c);
  auto look = args.req<std::string>("look");
  if (!look) return c.reply.err(std::move(look.error()));
  DrawWhich which;
  if (one_item) {
    auto k = args.req<std::uint64_t>("k");
    if (!k) return c.reply.err(std::move(k.error()));
    which.k = *k;
  }
  if (*look == kDefaultLookId) return c.reply.err(vz::core::t("chat-default-fixed"));
  on_blocking_pool(c, [look = *look, which](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    if (!app->describer) return call.reply.err(vz::core::t("chat-off"));
    auto view = approve_drawing(*app->chats, *app->describer, look, which, product_picture_request(app->cloud));
    if (!view) return call.reply.err(view.error());
    call.reply.ok(*view);
  });
}

}  // namespace

void cmd_approve_draw(CommandCall& c) { run_drawing(c, false); }

void cmd_approve_fix(CommandCall& c) {
  ArgReader args(c);
  auto look = args.req<std::string>("look");
  if (!look) return c.reply.err(std::move(look.error()));
  auto k = args.req<std::uint64_t>("k");
  if (!k) return c.reply.err(std::move(k.error()));
  auto fix = args.req<std::string>("fix");
  if (!fix) return c.reply.err(std::move(fix.error()));
  if (*look == kDefaultLookId) return c.reply.err(vz::core::t("chat-default-fixed"));
  std::string words = vz::core::trim_white_space(*fix);
  if (words.empty()) return c.reply.err(vz::core::t("chat-say-whats-wrong"));
  on_blocking_pool(c, [look = *look, k = *k, words = std::move(words)](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    {
      std::lock_guard approving(approve_lock());
      const Set state = read_approve(approve_dir(*app->chats, look));
      if (k >= state.items.size() || !state.items[k].after) return call.reply.err(vz::core::t("chat-not-in-yet"));
    }
    if (!app->describer) return call.reply.err(vz::core::t("chat-off"));
    auto view =
        approve_drawing(*app->chats, *app->describer, look, DrawWhich{k, words}, product_picture_request(app->cloud));
    if (!view) return call.reply.err(view.error());
    call.reply.ok(*view);
  });
}
void cmd_approve_redo(CommandCall& c) { run_drawing(c, true); }

void cmd_approve_swap(CommandCall& c) {
  ArgReader args(c);
  auto look = args.req<std::string>("look");
  if (!look) return c.reply.err(std::move(look.error()));
  auto k = args.req<std::uint64_t>("k");
  if (!k) return c.reply.err(std::move(k.error()));
  on_blocking_pool(c, [look = *look, k = *k](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    Backend& backend = *app->backend;
    auto picture = [&backend](const std::string& name) { return backend.still_picture(name); };
    auto view = swap_still(*app->chats, look, k, backend.stills_list(), picture);
    if (!view && view.error() == vz::core::t("chat-no-other-moments")) {
      // One more try once the service has given more moments.
      auto added = backend.moments(8);
      if (added && *added > 0) view = swap_still(*app->chats, look, k, backend.stills_list(), picture);
    }
    if (!view) return call.reply.err(view.error());
    call.reply.ok(*view);
  });
}

}  // namespace vz::app
