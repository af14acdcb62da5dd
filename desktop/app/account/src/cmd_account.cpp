// The account commands: asking for a sign-in code, signing in with it, giving the date of birth
// and signing out. The cloud calls block, so the first three run their work on the blocking pool;
// every failure text comes from the backend, already in the interface's language.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vz/app/account/account_thread.h"
#include "vz/app/commands/args.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/state/call_services.h"
#include "vz/app/account/account_commands.h"
#include "vz/app/state/looks.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/owner.h"
#include "vz/app/state/push.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/log.h"
#include "vz/core/runtime.h"
#include "vz/core/unicode.h"
#include "vz/app/devices/call_codec.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

// The clips answers of the account that signs out are kept with its put-away settings, so that
// signing in again as that account doesn't ask again (another account is asked); the sign-out
// still clears them from the settings.
void keep_answers(const App& app, const std::optional<std::string>& user, const Settings& settings) {
  if (!user || !app.store || !settings.improve_asked) return;
  auto kept = keep_clips_answers(app.store->folder(), *user, {settings.improve, settings.improve_voice});
  if (!kept) vz::core::log_line(vz::core::kAppLog, "sign out: the clips answers weren't kept: " + kept.error());
}

void answer_null_or_error(CommandCall& c, const vz::backend::TextResult& result) {
  if (!result) return c.reply.err(result.error());
  c.reply.ok("null");
}

void sign_in_with_code(CommandCall& c, const std::string& email, const std::string& code) {
  const std::shared_ptr<App>& app = c.handle->app;
  std::shared_ptr<Backend> backend = app->backend;
  if (auto signed_in = backend->sign_in(email, code); !signed_in) return c.reply.err(signed_in.error());

  // Another account's data stay where they are until the next start sorts them out. A folder
  // nobody owns yet becomes this account's now, as the next start would make it: another account
  // signing in later in this run relaunches too, rather than taking this one's data over.
  const std::optional<std::string> user = backend->user_id();
  if (user && app->store) {
    const std::optional<std::string> owner = read_owner(app->store->folder());
    if (owner && *owner != *user) {
      if (c.handle->relaunch) c.handle->relaunch();
      return c.reply.err("");
    }
    if (!owner && valid_user_id(*user)) {
      if (auto recorded = record_owner(app->store->folder(), *user); !recorded) {
        vz::core::log_line(vz::core::kAppLog, "sign in: the data folder's owner wasn't recorded: " + recorded.error());
      }
    }
  }

  start_account_thread(app);

  bool improve_asked = false;
  std::uint8_t call_quality = 0;
  const std::optional<ClipsAnswers> answers = user && app->store ? take_clips_answers(app->store->folder(), *user)
                                                                 : std::nullopt;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    if (answers && !(*state)->settings.improve_asked) {
      (*state)->settings.improve_asked = true;
      (*state)->settings.improve = answers->improve;
      (*state)->settings.improve_voice = answers->improve_voice;
    }
    improve_asked = (*state)->settings.improve_asked;
    call_quality = (*state)->settings.call_quality;
  }
  if (improve_asked) backend->start_engine_if_stopped();
  if (app->preview) connect_call_outputs(*backend, app->preview, call_quality, app->frame_stats);

  Sliders sliders;
  bool enabled = false;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    sliders = effective_sliders(**state);
    enabled = (*state)->enabled;
  }
  backend->set_look_params(sliders);
  backend->set_enabled(enabled);
  backend->set_window_shown(true);

  auto pushed = push_state_json(app, [](AppState& s) -> Change {
    s.signed_in = true;
    return {};
  });
  if (!pushed) return c.reply.err(std::move(pushed.error()));
  start_plain(call_services(), "model check", [app] { check_models(app); });
  c.reply.ok(std::move(*pushed));
}

}  // namespace

void cmd_send_code(CommandCall& c) {
  ArgReader a(c);
  auto email = a.req<std::string>("email");
  if (!email) return c.reply.err(email.error());
  // The address goes on as it came; the cloud client checks and trims it itself.
  on_blocking_pool(c, [email = std::move(*email)](CommandCall& call) {
    answer_null_or_error(call, call.handle->app->backend->send_code(email));
  });
}

void cmd_sign_in(CommandCall& c) {
  ArgReader a(c);
  auto email = a.req<std::string>("email");
  if (!email) return c.reply.err(email.error());
  auto code = a.req<std::string>("code");
  if (!code) return c.reply.err(code.error());
  on_blocking_pool(c, [email = std::string(vz::core::trim_unicode(*email)),
                       code = std::string(vz::core::trim_unicode(*code))](CommandCall& call) {
    sign_in_with_code(call, email, code);
  });
}

void cmd_set_born(CommandCall& c) {
  ArgReader a(c);
  auto born = a.req<std::string>("born");
  if (!born) return c.reply.err(born.error());
  on_blocking_pool(c, [born = std::move(*born)](CommandCall& call) {
    auto saved = call.handle->app->backend->set_born(born);
    if (saved) wake_account();
    answer_null_or_error(call, saved);
  });
}

void cmd_sign_out(CommandCall& c) {
  const std::shared_ptr<App>& app = c.handle->app;
  const std::optional<std::string> user = app->backend->user_id();
  std::optional<Settings> settings;
  if (auto state = app->state.lock(); state && (*state)->signed_in) settings = (*state)->settings;
  if (settings) keep_answers(*app, user, *settings);
  // The backend forgets the sign-in and the refresher ends before the state changes, so a late
  // account answer can't bring the account back.
  (void)app->backend->sign_out();
  stop_account_thread();
  app->backend->set_enabled(false);
  push_and_answer(c, [](AppState& s) -> Change {
    s.signed_in = false;
    s.account.reset();
    s.settings.improve = false;
    s.settings.improve_asked = false;
    s.settings.improve_voice = false;
    return {};
  });
}

}  // namespace vz::app
