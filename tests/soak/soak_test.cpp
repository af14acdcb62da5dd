// The threaded soak: the product as the setup step builds it (the product backend on a video-file
// camera with a look on, the recorder, the uploader on the cloud service's stand-in, the voice
// side on a paced file microphone), a client that polls the state as the page does, and two
// threads that fire commands at random (slider moves, look switches, camera off and on, sign-out
// and sign-in, deleting every recording). Every command is posted to the main loop, where the page
// bridge's calls run.
//
// It passes when nothing crashes, no thread waits longer than 5 s (a watchdog prints every
// thread's stack with gdb and fails), the resident memory after the run stays within a bound it
// prints, and every JSON state file reads afterwards.
//
//   soak_test [--seconds=N]   (180 when not given; VZ_SOAK_SECONDS too)
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "cloud_stub.h"
#include "vz/app/shell/headless_shell.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/settings.h"
#include "vz/app/shell/setup.h"
#include "vz/audio/audio_host.h"
#include "vz/audio/file_host.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Json;

std::chrono::seconds g_length{180};
constexpr auto kStuck = 5s;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Every thread's stack, from gdb attached to this process.
void print_stacks() {
  const std::string pid = std::to_string(::getpid());
  auto stacks = core::run_capture({"gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"});
  if (stacks) {
    std::fprintf(stderr, "%s\n%s\n", stacks->out.c_str(), stacks->err.c_str());
  } else {
    std::fprintf(stderr, "soak: gdb didn't run: %s\n", stacks.error().detail.c_str());
  }
}

// A thread's beat: when its current wait began (0 while it isn't waiting).
struct Beat {
  const char* name;
  std::atomic<std::int64_t> waiting_since_ns{0};
  void begin() { waiting_since_ns = Clock::now().time_since_epoch().count(); }
  void end() { waiting_since_ns = 0; }
  std::chrono::nanoseconds waited() const {
    const std::int64_t since = waiting_since_ns.load();
    return since == 0 ? 0ns : Clock::now().time_since_epoch() - std::chrono::nanoseconds(since);
  }
};

class Soak {
 public:
  Soak() : shell_(devnull_, stderr) {}
  ~Soak() {
    if (devnull_) std::fclose(devnull_);
  }

  void set_up() {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // the watchdog's gdb may attach
    const fs::path video = dir_.path() / "camera.mkv";
    auto made = core::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=s=640x360:r=30:d=10", "-c:v", "ffv1", video.string()});
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().detail);

    auto host = audio::FileAudioHost::from_json(Json::parse(R"({
      "devices": [{"id": 1, "uid": "soak-mic", "name": "Soak Mic", "transport": "usb"}],
      "default_input": 1, "paced": true, "tone_hz": 220})"));
    ASSERT_TRUE(host) << host.error();
    audio::set_process_audio_host(*host);

    app::SettingsFile settings;
    settings.camera = "file:" + video.string();
    settings.improve = true;
    settings.improve_asked = true;
    fs::create_directories(data());
    ASSERT_TRUE(core::write_json_atomic(data(), "settings.json", *app::settings_text(settings)));

    // Signed in from the start, as a returning user: the engine starts with the setup.
    collect::Cloud::open_for_tests(stub_.base_url(), data(), collect::CloudLimits{})
        ->replace_saved({stub_.base_url(), stub_.user_id, stub_.token, "me@example.com"});

    app::SetupEnv env = app::default_setup_env();
    auto self = std::shared_ptr<app::HeadlessShell>(&shell_, [](app::HeadlessShell*) {});
    env.shell = self;
    env.setup_shell = self;
    env.appearance = self;
    env.login_items = self;
    env.launcher = self;
    env.window = self;
    const fs::path data_dir = data(), cache = dir_.path() / "cache";
    env.data_dir = [data_dir]() -> std::expected<fs::path, std::string> { return data_dir; };
    env.resource_dir = []() -> std::expected<fs::path, std::string> { return fs::path(VZ_BUILD_SHARE); };
    env.cache_dir = [cache]() -> std::expected<fs::path, std::string> { return cache; };
    env.load = app::LoadEnv{};
    env.camera_extension = app::system_camera_extension(app::CameraPlace{});
    env.services.update_thread = nullptr;
    env.base_url = stub_.base_url();
    env.make_backend = app::make_product_backend;
    auto set_up = app::setup_step(env);
    ASSERT_TRUE(set_up) << set_up.error();
    handle_ = *set_up;
    // What the setup does for a returning user who agreed to improving.
    handle_->app->backend->start_engine_if_stopped();
  }

  fs::path data() const { return dir_.path() / "data"; }

  // Posts a command to the main loop and waits for its answer: none after kStuck.
  std::optional<app::Answer> call(Beat& beat, const std::string& name, Json args = Json::object()) {
    struct Waiting {
      std::mutex mutex;
      std::condition_variable answered;
      std::optional<app::Answer> answer;
    };
    auto waiting = std::make_shared<Waiting>();
    beat.begin();
    shell_.post_main([this, waiting, name, args = std::move(args)]() mutable {
      app::CommandCall call{name, std::move(args), app::ReplyHandle([waiting](app::Answer a) {
                              std::lock_guard lock(waiting->mutex);
                              waiting->answer = std::move(a);
                              waiting->answered.notify_all();
                            }),
                            handle_};
      if (!app::dispatch_command(std::move(call))) {
        std::lock_guard lock(waiting->mutex);
        waiting->answer = app::Answer{false, app::not_found_text(name)};
        waiting->answered.notify_all();
      }
    });
    std::unique_lock lock(waiting->mutex);
    // The watchdog judges the wait; this bound only keeps a lost answer from holding the thread.
    waiting->answered.wait_for(lock, 3 * kStuck, [&] { return waiting->answer.has_value(); });
    beat.end();
    if (name == "capture_start" && waiting->answer && waiting->answer->ok) ++recording_starts_;
    return waiting->answer;
  }

  // One random command of the user's.
  void fire(Beat& beat, std::mt19937_64& random) {
    static const char* const sliders[] = {"skin.tone.glow", "skin.smooth.even", "skin.retouch.sculpt",
                                          "skin.dark.circles", "hair.hairline.amount"};
    const int pick = std::uniform_int_distribution<int>(0, 99)(random);
    const double value = std::uniform_real_distribution<double>(0, 100)(random);
    if (pick < 40) {
      call(beat, "set_slider", {{"id", sliders[pick % 5]}, {"value", value}});
    } else if (pick < 50) {
      if (pick % 3 == 0) call(beat, "new_look", {{"name", "soak"}});
      const auto state = call(beat, "get_state");
      if (!state || !state->ok) return;
      const Json parsed = Json::parse(state->body, nullptr, false);
      if (!parsed.is_object() || !parsed.contains("looks") || !parsed["looks"].is_array() || parsed["looks"].empty())
        return;
      const Json& looks = parsed["looks"];
      const Json& look = looks[std::uniform_int_distribution<std::size_t>(0, looks.size() - 1)(random)];
      if (look.is_object() && look.contains("id")) call(beat, "apply_look", {{"id", look["id"]}});
    } else if (pick < 58) {
      call(beat, "set_enabled", {{"enabled", pick % 2 == 0}});
    } else if (pick < 66) {
      // The camera off and on again, as the page's preview closes and opens.
      call(beat, "set_preview_active", {{"active", false}});
      call(beat, "set_preview_active", {{"active", true}});
      call(beat, "turn_on_camera");
    } else if (pick < 78) {
      call(beat, pick % 2 ? "capture_start" : "capture_stop");
    } else if (pick < 86) {
      call(beat, "sign_out");
      call(beat, "send_code", {{"email", "me@example.com"}});
      call(beat, "sign_in", {{"email", "me@example.com"}, {"code", stub_.code}});
    } else if (pick < 91) {
      call(beat, "delete_recordings");
    } else {
      call(beat, "get_stats");
    }
  }

  // What the run reached: the engine's frame rate, the recordings made and the uploads asked for.
  void print_reach(Beat& beat) {
    if (auto stats = call(beat, "get_stats"); stats && stats->ok) {
      const Json parsed = Json::parse(stats->body, nullptr, false);
      if (parsed.is_object())
        std::printf("soak: engine live %s at %s fps\n", parsed.value("live", false) ? "yes" : "no",
                    parsed.contains("fps") ? parsed["fps"].dump().c_str() : "?");
    }
    std::printf("soak: %zu recording starts answered ok, %zu uploads asked of the service, %zu pieces stored\n",
                recording_starts_.load(), stub_.api_requests("POST", "/v1/uploads").size(), stored_pieces());
  }

  std::size_t stored_pieces() {
    std::lock_guard lock(stub_.mutex);
    return stub_.stored.size();
  }

  void run() {
    Beat main_loop{"main loop"}, first{"commands 1"}, second{"commands 2"}, poller{"page poller"};
    std::atomic<bool> done{false};
    std::atomic<bool> stuck{false};
    std::atomic<std::uint64_t> commands{0}, polls{0};
    std::mt19937_64 seeds(std::random_device{}());
    const std::uint64_t seed = seeds();
    std::printf("soak: %lld s, seed %llu\n", static_cast<long long>(g_length.count()),
                static_cast<unsigned long long>(seed));

    // As the user does on the first page: agree to improving, then the preview and the effects on.
    std::atomic<bool> opened{false};
    std::jthread opening([&] {
      call(first, "set_improve", {{"on", true}});  // the consent that starts the engine and the recorder
      call(first, "set_preview_active", {{"active", true}});
      call(first, "set_enabled", {{"enabled", true}});
      opened = true;
    });
    while (!opened) {
      shell_.run_main();
      std::this_thread::sleep_for(1ms);
    }
    opening.join();

    auto firing = [&](Beat& beat, std::uint64_t thread_seed) {
      std::mt19937_64 random(thread_seed);
      while (!done) {
        fire(beat, random);
        ++commands;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(random)));
      }
    };
    std::jthread one(firing, std::ref(first), seed);
    std::jthread two(firing, std::ref(second), seed + 1);
    std::jthread polling([&] {
      while (!done) {
        call(poller, "get_state");
        call(poller, "get_stats");
        ++polls;
        std::this_thread::sleep_for(100ms);
      }
    });
    std::jthread watchdog([&] {
      while (!done && !stuck) {
        for (Beat* beat : {&main_loop, &first, &second, &poller}) {
          if (beat->waited() > kStuck) {
            std::fprintf(
                stderr, "soak: %s has waited %lld ms\n", beat->name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(beat->waited()).count()));
            print_stacks();
            stuck = true;
            break;
          }
        }
        std::this_thread::sleep_for(200ms);
      }
    });

    const auto start = Clock::now();
    long warm_kib = -1;
    while (Clock::now() - start < g_length && !stuck) {
      main_loop.begin();
      shell_.run_main();
      main_loop.end();
      if (warm_kib < 0 && Clock::now() - start > std::min<std::chrono::seconds>(20s, g_length / 4)) {
        warm_kib = resident_kib();
      }
      std::this_thread::sleep_for(5ms);
    }
    done = true;
    // The threads' last calls still need the loop.
    while (!stuck && (first.waited() > 0ns || second.waited() > 0ns || poller.waited() > 0ns)) {
      shell_.run_main();
      std::this_thread::sleep_for(5ms);
    }
    one.join();
    two.join();
    polling.join();
    watchdog.join();
    ASSERT_FALSE(stuck) << "a thread was stuck (stacks above)";
    {
      std::atomic<bool> reached{false};
      std::jthread reach([&] {
        print_reach(poller);
        reached = true;
      });
      while (!reached) {
        shell_.run_main();
        std::this_thread::sleep_for(1ms);
      }
    }

    const long end_kib = resident_kib();
    const long bound_kib = warm_kib + 256 * 1024;
    std::printf(
        "soak: %llu commands, %llu polls; resident %ld MiB after warming up, %ld MiB at the end "
        "(bound %ld MiB)\n",
        static_cast<unsigned long long>(commands.load()), static_cast<unsigned long long>(polls.load()),
        warm_kib / 1024, end_kib / 1024, bound_kib / 1024);
    EXPECT_LE(end_kib, bound_kib);
    EXPECT_GT(commands.load(), 10u);
  }

  void shut_down() {
    if (!handle_) return;
    handle_->app->store->flush();
    shell_.drain();
  }

  void remove_folders() {
    std::error_code ignored;
    fs::remove_all(dir_.path(), ignored);
  }

  // Every JSON state file under the data folder parses.
  void expect_state_files_read() {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      ++files;
      auto text = core::read_file_capped(entry.path(), 256u << 20);
      ASSERT_TRUE(text) << entry.path();
      EXPECT_TRUE(core::parse_json(*text)) << entry.path() << " doesn't parse";
    }
    std::printf("soak: %zu JSON state files read\n", files);
    EXPECT_GT(files, 0u);
  }

 private:
  vz::test::TempHome home_;
  vz::test::TempDir dir_;
  vz::test::CloudStub stub_;
  std::FILE* devnull_ = std::fopen("/dev/null", "w");
  app::HeadlessShell shell_;
  std::shared_ptr<app::AppHandle> handle_;
  std::atomic<std::size_t> recording_starts_{0};
};

TEST(Soak, TheProductTakesRandomCommandsFromTwoThreadsWithoutStallingOrGrowing) {
  // The product's detached threads (the account refresher, a sign-out notice, the model checks)
  // may still be inside a call when the run ends: like the program, the soak ends its process
  // without tearing down what they use (see main).
  Soak& soak = *new Soak;
  ASSERT_NO_FATAL_FAILURE(soak.set_up());
  ASSERT_NO_FATAL_FAILURE(soak.run());
  soak.shut_down();
  soak.expect_state_files_read();
  soak.remove_folders();
}

}  // namespace
}  // namespace vz::soak

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* seconds = std::getenv("VZ_SOAK_SECONDS"))
    vz::soak::g_length = std::chrono::seconds(std::atol(seconds));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--seconds=")) vz::soak::g_length = std::chrono::seconds(std::atol(arg.c_str() + 10));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int code = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
