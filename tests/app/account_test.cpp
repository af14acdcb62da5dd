// The account refresher and the account commands: against the fake backend for timing and call
// order, and against the stub service through the product backend where the wire matters.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/collect_settings.h"
#include "vz/app/account/account_thread.h"
#include "vz/app/state/call_services.h"
#include "vz/app/state/language.h"
#include "vz/app/state/owner.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/fluent.h"
#include "cloud_stub.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using test::CmdFixture;
using test::FakeBackend;
using vz::core::Json;

// A monotonic clock moved by hand. The refresher's waits only end when it moves past their
// deadline or the refresher is woken.
class FakeAccountClock final : public StoreClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    {
      std::lock_guard own(mutex_);
      ++waits_;
      last_wait_ = deadline - now_;
    }
    seen_.notify_all();
    wake.wait(lock);
  }
  void advance(std::chrono::nanoseconds by) {
    AccountControl& control = account_control();
    {
      std::lock_guard wake_lock(control.wake_mutex);
      std::lock_guard own(mutex_);
      now_ += by;
    }
    control.woken.notify_all();
  }
  // Blocks until the refresher has begun waiting more than `after` times; answers how long the
  // latest wait was meant to last.
  std::chrono::nanoseconds await_wait(int after) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(seen_.wait_for(lock, 10s, [&] { return waits_ > after; })) << "no wait after " << after;
    return last_wait_;
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  TimePoint now_{};
  int waits_ = 0;
  std::chrono::nanoseconds last_wait_{};
};

// Waits (bounded) until the backend has seen `count` calls of `name`.
bool await_calls(FakeBackend& backend, const std::string& name, std::size_t count) {
  for (int i = 0; i < 10'000; ++i) {
    auto names = backend.call_names();
    if (static_cast<std::size_t>(std::ranges::count(names, name)) >= count) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::size_t count_of(FakeBackend& backend, const std::string& name) {
  return static_cast<std::size_t>(std::ranges::count(backend.call_names(), name));
}

vz::collect::Account account_with(std::optional<std::optional<std::string>> born) {
  return vz::collect::Account{"a@b.c", std::move(born), false};
}

// Each test starts with no refresher of its own and a fresh fake clock; whatever refresher it
// started ends with the test.
struct AccountFixture : CmdFixture {
  std::shared_ptr<FakeAccountClock> clock = std::make_shared<FakeAccountClock>();
  CallServices saved_services = call_services();
  std::mutex started_mutex;
  std::vector<std::thread> started;  // what the commands start, joined before the test's parts go

  void SetUp() override {
    CmdFixture::SetUp();
    call_services().spawn = [this](std::function<void()> body) {
      std::lock_guard lock(started_mutex);
      started.emplace_back(std::move(body));
      return true;
    };
    handle->app->preview = std::make_shared<PreviewSlot>();
    stop_account_thread();
    AccountControl& control = account_control();
    std::lock_guard lock(control.wake_mutex);
    control.wake = false;
    control.timing = AccountTiming{clock, 600s, 10s, 600s};
  }
  void TearDown() override {
    stop_account_thread();
    std::vector<std::thread> running;
    {
      std::lock_guard lock(started_mutex);
      running.swap(started);
    }
    for (std::thread& thread : running) thread.join();
    call_services() = saved_services;
  }
  void script_account(std::function<std::expected<vz::collect::Account, std::string>()> answer) {
    std::lock_guard lock(backend->mutex);
    backend->account_answer = std::move(answer);
  }
  Json snapshot_json() {
    auto text = get_state(*handle->app);
    EXPECT_TRUE(text.has_value());
    return text ? Json::parse(*text) : Json();
  }
  // Waits (bounded) until the state's account satisfies `wanted`.
  template <class Wanted>
  bool await_account(Wanted wanted) {
    for (int i = 0; i < 10'000; ++i) {
      std::optional<AccountState> account = state().account;
      if (account && wanted(*account)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool last_enabled() {
    std::lock_guard lock(backend->mutex);
    return !backend->enabled_calls.empty() && backend->enabled_calls.back();
  }
};

TEST_F(AccountFixture, AWakeDuringARequestMakesTheNextRequestFollowAtOnce) {
  backend->is_signed_in = true;
  backend->hold("account");
  start_account_thread(handle->app);
  backend->await_waiting("account");
  wake_account();
  backend->release("account");
  // No time passes on the clock: only the kept wake can bring the second request.
  EXPECT_TRUE(await_calls(*backend, "account", 2));
}

TEST_F(AccountFixture, ANullDateLocksAndAsksEveryTenSeconds) {
  backend->is_signed_in = true;
  script_account([] { return account_with(std::optional<std::string>()); });
  start_account_thread(handle->app);
  EXPECT_EQ(clock->await_wait(0), 10s);
  std::optional<AccountState> account = state().account;
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->locked);
  EXPECT_TRUE(account->checked);
  EXPECT_FALSE(last_enabled());
  EXPECT_TRUE(snapshot_json()["account"]["born"].is_null());

  clock->advance(10s);
  EXPECT_TRUE(await_calls(*backend, "account", 2));
  EXPECT_EQ(clock->await_wait(1), 10s);
}

TEST_F(AccountFixture, NoDateMemberIsLeftOutAndLeavesTheAccountOpen) {
  backend->is_signed_in = true;
  start_account_thread(handle->app);
  EXPECT_EQ(clock->await_wait(0), 600s);
  Json account = snapshot_json()["account"];
  EXPECT_FALSE(account.contains("born")) << account;
  EXPECT_EQ(account["locked"], false);
  EXPECT_EQ(account["email"], "a@b.c");
  EXPECT_TRUE(last_enabled());
}

TEST_F(AccountFixture, AnUnreachableServiceIsShownOnlyAfterTheGracePeriod) {
  backend->is_signed_in = true;
  script_account([]() -> std::expected<vz::collect::Account, std::string> { return std::unexpected("offline"); });
  ::testing::internal::CaptureStderr();
  start_account_thread(handle->app);
  EXPECT_EQ(clock->await_wait(0), 10s);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Vesmor: account: offline\n"), std::string::npos);
  EXPECT_EQ(state().account, AccountState{});  // the failure record: nothing shown, not checked

  clock->advance(599s);  // past the 10 s wait: the refresh happens 599 s after the start
  EXPECT_EQ(clock->await_wait(1), 10s);
  EXPECT_FALSE(state().account->error);
  clock->advance(1s);  // 600 s now, but the 10 s wait isn't over: only a wake refreshes
  wake_account();
  EXPECT_TRUE(await_account([](const AccountState& a) { return a.error.has_value(); }));
  EXPECT_EQ(count_of(*backend, "account"), 3u);
  EXPECT_EQ(state().account->error, "offline");
  EXPECT_FALSE(state().account->checked);
}

TEST_F(AccountFixture, ALostSignInIsShownAtOnceAndUnlocks) {
  backend->is_signed_in = true;
  edit([](AppState& s) {
    s.account = AccountState{};
    s.account->locked = true;
    s.account->checked = true;
  });
  const std::string lost = vz::core::t("cloud-signed-out");
  script_account([lost]() -> std::expected<vz::collect::Account, std::string> { return std::unexpected(lost); });
  start_account_thread(handle->app);
  EXPECT_EQ(clock->await_wait(0), 10s);
  AccountState account = *state().account;
  EXPECT_EQ(account.error, lost);
  EXPECT_FALSE(account.locked);
  EXPECT_TRUE(account.checked);  // a failure never clears it on a record that exists
}

TEST_F(AccountFixture, ASavedDateRefreshesAtOnceAndOpensTheAccount) {
  backend->is_signed_in = true;
  script_account([] { return account_with(std::optional<std::string>()); });
  start_account_thread(handle->app);
  EXPECT_EQ(clock->await_wait(0), 10s);
  EXPECT_FALSE(last_enabled());

  script_account([] { return account_with(std::optional<std::string>("2000-01-02")); });
  EXPECT_TRUE(run("set_born", Json::parse(R"({"born":"2000-01-02"})")).ok);
  EXPECT_EQ(clock->await_wait(1), 600s);
  EXPECT_FALSE(state().account->locked);
  EXPECT_EQ(state().account->born, std::optional<std::optional<std::string>>("2000-01-02"));
  EXPECT_TRUE(last_enabled());
}

TEST_F(AccountFixture, TwoStartersStartOneRefresher) {
  backend->is_signed_in = true;
  backend->hold("account");
  std::thread other([this] { start_account_thread(handle->app); });
  start_account_thread(handle->app);
  other.join();
  backend->await_waiting("account");
  std::this_thread::sleep_for(50ms);  // room for a second refresher to show itself
  EXPECT_EQ(count_of(*backend, "account"), 1u);
  backend->release("account");
  EXPECT_EQ(clock->await_wait(0), 600s);
}

TEST_F(AccountFixture, SignOutDuringARequestDropsTheLateAnswerAndSignInStartsAnother) {
  backend->is_signed_in = true;
  edit([](AppState& s) { s.signed_in = true; });
  backend->hold("account");
  start_account_thread(handle->app);
  backend->await_waiting("account");
  Answer out = run("sign_out");
  ASSERT_TRUE(out.ok) << out.body;
  backend->release("account");
  std::this_thread::sleep_for(50ms);  // room for the late answer to land, which it must not
  EXPECT_FALSE(state().account);
  EXPECT_FALSE(state().signed_in);
  EXPECT_EQ(clock->waits(), 0);  // the old refresher ended without waiting again

  backend->is_signed_in = true;
  Answer in = run("sign_in", Json::parse(R"({"email":"a@b.c","code":"000000"})"));
  ASSERT_TRUE(in.ok) << in.body;
  EXPECT_TRUE(await_calls(*backend, "account", 2));
  clock->await_wait(0);
  EXPECT_TRUE(state().account);
}

TEST_F(AccountFixture, ExitEndsAWaitingRefresherWhenItWakes) {
  backend->is_signed_in = true;
  start_account_thread(handle->app);
  clock->await_wait(0);
  Application bare;
  on_run_event(bare, RunEvent::kExit);
  const std::size_t asked = count_of(*backend, "signed_in");
  wake_account();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_of(*backend, "signed_in"), asked);
  EXPECT_EQ(count_of(*backend, "account"), 1u);
}

// ---- commands on the fake backend: call order and the owner check ----------------------------

TEST_F(AccountFixture, SignInHandsTheEngineItsSettingsInOrderBeforeThePush) {
  for (bool improve_asked : {false, true}) {
    SCOPED_TRACE(improve_asked);
    stop_account_thread();
    edit([&](AppState& s) { s.settings.improve_asked = improve_asked; });
    {
      std::lock_guard lock(backend->mutex);
      backend->log.clear();
    }
    backend->is_signed_in = true;
    const std::size_t events_before = events();
    Answer a = run("sign_in", Json::parse(R"({"email":"a@b.c","code":"000000"})"));
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(Json::parse(a.body)["signedIn"], true);
    EXPECT_GT(events(), events_before);
    // Only the command's own thread: the refresher it started calls the backend too.
    std::vector<std::string> names;
    {
      std::lock_guard lock(backend->mutex);
      auto first = std::ranges::find(backend->log, std::string("sign_in"), &FakeBackend::Call::name);
      ASSERT_NE(first, backend->log.end());
      std::thread::id command = first->thread;
      for (const auto& call : backend->log) {
        if (call.thread == command) names.push_back(call.name);
      }
    }
    std::vector<std::string> expected{"sign_in", "signed_in"};
    if (improve_asked) expected.push_back("start_engine_if_stopped");
    for (const char* step : {"set_call_quality", "set_preview_sink", "set_frame_sink", "set_look_params", "set_enabled",
                             "set_window_open"}) {
      expected.emplace_back(step);
    }
    EXPECT_EQ(names, expected);
  }
}

TEST_F(AccountFixture, SignInOfAnotherOwnerRelaunchesInsteadOfAnswering) {
  int relaunched = 0;
  handle->relaunch = [&] { ++relaunched; };
  backend->is_signed_in = true;
  auto sign_in = [&] { return run("sign_in", Json::parse(R"({"email":"a@b.c","code":"1"})")); };

  // No owner recorded: signed in, nothing relaunched, and the folder is the account's from now on
  // (as the next start would record it). Then the same owner.
  EXPECT_TRUE(sign_in().ok);
  EXPECT_EQ(read_owner(dir.path()), "u1");
  EXPECT_TRUE(sign_in().ok);
  EXPECT_EQ(relaunched, 0);

  std::ofstream(dir.path() / "owner.json") << R"({"user_id": "someone-else"})";
  edit([](AppState& s) { s.signed_in = false; });
  Answer a = sign_in();
  EXPECT_EQ(a, (Answer{false, ""}));
  EXPECT_EQ(relaunched, 1);
  EXPECT_FALSE(state().signed_in);
}

TEST_F(AccountFixture, FailuresChangeNothingAndWakeNothing) {
  backend->sign_in_answer = [](const std::string&, const std::string&) -> vz::backend::TextResult {
    return std::unexpected("That code isn't right.");
  };
  backend->set_born_answer = [](const std::string&) -> vz::backend::TextResult { return std::unexpected("x"); };
  const AppState before = state();
  EXPECT_EQ(run("sign_in", Json::parse(R"({"email":"a@b.c","code":"1"})")), (Answer{false, "That code isn't right."}));
  EXPECT_EQ(run("set_born", Json::parse(R"({"born":"2000-01-02"})")), (Answer{false, "x"}));
  EXPECT_FALSE(account_control().started.load());
  EXPECT_FALSE(account_control().wake);
  EXPECT_EQ(state().signed_in, before.signed_in);
  EXPECT_EQ(events(), 0u);
  // Arguments are read before anything runs.
  EXPECT_FALSE(run("sign_in", Json::parse(R"({"email":"a@b.c"})")).ok);
  EXPECT_FALSE(run("send_code", Json::parse(R"({"email":5})")).ok);
}

TEST_F(AccountFixture, SignOutClearsTheAccountAndLeavesCompactMode) {
  edit([](AppState& s) {
    s.onboard.pane = OnboardPane::kDone;
    s.signed_in = true;
    s.settings.improve_asked = true;
    s.settings.improve = true;
    s.settings.improve_voice = true;
    s.settings.compact = true;
    s.account = AccountState{};
  });
  account_control().started = true;
  const std::uint64_t generation = account_control().generation.load();
  Answer a = run("sign_out");
  ASSERT_TRUE(a.ok) << a.body;
  Json s = Json::parse(a.body);
  EXPECT_EQ(s["signedIn"], false);
  EXPECT_TRUE(s["account"].is_null());
  EXPECT_EQ(s["settings"]["compact"], false);
  EXPECT_EQ(s["settings"]["improve"], false);
  EXPECT_EQ(s["settings"]["improveAsked"], false);
  EXPECT_EQ(s["settings"]["improveVoice"], false);
  EXPECT_EQ(account_control().generation.load(), generation + 1);
  EXPECT_FALSE(account_control().started.load());
  EXPECT_FALSE(last_enabled());

  // Signed out already: every step runs again and the answer is the same.
  Answer again = run("sign_out");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(Json::parse(again.body)["signedIn"], false);
  EXPECT_EQ(count_of(*backend, "sign_out"), 2u);
}

// The clips question is the account's: signed out and in again as the same account, it isn't
// asked again.
TEST_F(AccountFixture, SigningInAgainAsTheSameAccountKeepsTheClipsAnswers) {
  const auto as_user = [&](const std::string& id) {
    std::lock_guard lock(backend->mutex);
    backend->user = id;
  };
  const auto sign_in = [&] {
    backend->is_signed_in = true;
    Answer a = run("sign_in", Json::parse(R"({"email":"a@b.c","code":"000000"})"));
    EXPECT_TRUE(a.ok) << a.body;
    return a.ok ? Json::parse(a.body)["settings"] : Json();
  };
  const auto answers = [](const Json& settings) {
    return std::vector<bool>{settings["improveAsked"], settings["improve"], settings["improveVoice"]};
  };
  as_user("u1");
  sign_in();
  edit([](AppState& s) {
    s.settings.improve_asked = true;
    s.settings.improve = true;
    s.settings.improve_voice = true;
  });
  Answer out = run("sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(answers(Json::parse(out.body)["settings"]), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(answers(sign_in()), (std::vector<bool>{true, true, true})) << "the same account";
  EXPECT_TRUE(state().settings.improve_asked && state().settings.improve && state().settings.improve_voice);

  // Another account: the folder is u1's since its first sign-in, so the app relaunches for the
  // other one (whose start puts u1's files and answers away: Vzcmd.TheClipsAnswers…).
  ASSERT_TRUE(run("sign_out").ok);
  int relaunched = 0;
  handle->relaunch = [&] { ++relaunched; };
  as_user("u2");
  backend->is_signed_in = true;
  EXPECT_EQ(run("sign_in", Json::parse(R"({"email":"a@b.c","code":"000000"})")), (Answer{false, ""}));
  EXPECT_EQ(relaunched, 1);
  EXPECT_EQ(read_owner(dir.path()), "u1");
}

// ---- the product backend against the stub service -------------------------------------------

struct StubAccountFixture : AccountFixture {
  vz::test::CloudStub stub;
  std::shared_ptr<Backend> product;

  void SetUp() override {
    AccountFixture::SetUp();
    vz::core::set_catalog(build_catalog("en"));
    BackendInputs inputs;
    inputs.cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
    inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(inputs.cloud);
    inputs.data_dir = dir.path();
    product = make_product_backend(inputs);
    handle->app->backend = product;
  }
  Answer sign_in() { return run("sign_in", Json::parse(R"({"email":" a@b.c ","code":" 000000 "})")); }
};

TEST_F(StubAccountFixture, CommandsReachTheServiceWithTheirArguments) {
  EXPECT_EQ(run("send_code", Json::parse(R"({"email":"ab"})")), (Answer{false, "That email doesn't look right."}));
  EXPECT_TRUE(stub.api.requests().empty());
  EXPECT_EQ(run("send_code", Json::parse(R"({"email":"a@b.c"})")), (Answer{true, "null"}));

  Answer wrong = run("sign_in", Json::parse(R"({"email":"a@b.c","code":"111111"})"));
  EXPECT_EQ(wrong, (Answer{false, "That code isn't right."}));
  EXPECT_FALSE(state().signed_in);

  Answer in = sign_in();
  ASSERT_TRUE(in.ok) << in.body;
  EXPECT_EQ(Json::parse(in.body)["signedIn"], true);
  auto sent = stub.api_requests("POST", "/api/auth/sign-in/email-otp");
  ASSERT_FALSE(sent.empty());
  Json body = Json::parse(sent.back().body);
  EXPECT_EQ(body["email"], "a@b.c");
  EXPECT_EQ(body["otp"], "000000");
  EXPECT_TRUE(product->is_signed_in());

  stub.queue_api("POST", "/v1/account/born", vz::test::Canned{.status = 422, .body = R"({"detail":"x"})"});
  clock->await_wait(0);
  stop_account_thread();  // the refresher the sign-in started would take the wake
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(account_control().wake_mutex);
    account_control().wake = false;
  }
  EXPECT_EQ(run("set_born", Json::parse(R"({"born":"bad"})")), (Answer{false, "x"}));
  EXPECT_FALSE(account_control().wake);
}

TEST_F(StubAccountFixture, TheRefresherTellsAMissingDateFromANullOne) {
  {
    std::lock_guard lock(stub.mutex);
    stub.account = {{"email", "me@example.com"}};
  }
  ASSERT_TRUE(sign_in().ok);
  clock->await_wait(0);
  EXPECT_EQ(state().account->born, std::nullopt);
  EXPECT_FALSE(state().account->locked);

  {
    std::lock_guard lock(stub.mutex);
    stub.account = {{"email", "me@example.com"}, {"born", nullptr}};
  }
  wake_account();
  EXPECT_EQ(clock->await_wait(1), 10s);
  EXPECT_EQ(state().account->born, std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_TRUE(state().account->locked);
}

// A sign-in answer that can't be kept whole is no sign-in: one that cloud.json couldn't hold for the
// next start, and one past the answer cap, which is the service's fault and not the connection's.
TEST_F(StubAccountFixture, ASignInAnswerThatCantBeKeptIsRefusedAsTheServicesFault) {
  const std::string kSignInFailed = "Vesmor couldn't sign you in just now. Try again in a minute.";
  struct Case {
    const char* what;
    std::string answer;
  };
  const Case cases[] = {
      {"a 70,000-character email",
       Json{{"token", "t"}, {"user", {{"id", "u"}, {"email", std::string(70'000, 'e') + "@b.c"}}}}.dump()},
      {"a 70,000-character token", Json{{"token", std::string(70'000, 't')}, {"user", {{"id", "u"}}}}.dump()},
      {"an 11 MiB answer", Json{{"token", "t"}, {"user", {{"id", "u"}}}, {"pad", std::string(11 << 20, ' ')}}.dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stub.queue_api("POST", "/api/auth/sign-in/email-otp", vz::test::Canned{200, c.answer});
    EXPECT_EQ(sign_in(), (Answer{false, kSignInFailed}));
    EXPECT_FALSE(product->is_signed_in());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cloud.json"));
  }
}

// What a service's answer puts into the state is cut, so that no state event carries megabytes.
TEST_F(StubAccountFixture, AnAccountsHugeEmailIsCutInTheState) {
  {
    std::lock_guard lock(stub.mutex);
    stub.account = {{"email", std::string(9 << 20, 'e') + "@b.c"}, {"born", "1990-01-01"}};
  }
  ASSERT_TRUE(sign_in().ok);
  ASSERT_TRUE(await_account([](const AccountState& a) { return a.checked; }));
  EXPECT_EQ(state().account->email, std::optional<std::string>(std::string(1000, 'e')));
  EXPECT_LT(snapshot_json().dump().size(), 100'000u);
}

TEST_F(StubAccountFixture, SignOutWithAPoisonedStateStillSignsTheServiceOut) {
  ASSERT_TRUE(sign_in().ok);
  poison(handle->app->state);
  EXPECT_EQ(run("sign_out"), (Answer{false, std::string(vz::core::kPoisonedLockText)}));
  EXPECT_FALSE(product->is_signed_in());
  // The notice goes out on a thread of its own.
  bool noticed = false;
  for (int i = 0; i < 5000 && !noticed; ++i) {
    noticed = !stub.api_requests("POST", "/api/auth/sign-out").empty();
    if (!noticed) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(noticed);
}

}  // namespace
}  // namespace vz::app
