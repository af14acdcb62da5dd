// The threaded soak: the product as the setup step builds it for a returning user who is signed in
// and agreed to improving (the product backend on a video-file camera with a look on, the
// recorder, the uploader on the cloud service's stand-in, the voice side on a paced file
// microphone), a client that polls the state and the voice analysis as the page does, and two
// threads that fire commands at random (slider moves, look switches, camera off and on, guided
// recordings finished or stopped, sign-out and sign-in, deleting every recording). Every command
// goes the page's way: posted to the main loop, where the page bridge hands it to the shell's
// dispatcher.
//
// It passes when nothing crashes, no thread waits longer than 5 s (a watchdog prints every
// thread's stack with gdb and fails), the resident memory after the run stays within a bound it
// prints, the service received the finished recordings, the voice analysis heard the microphone
// through the voice stage, and every JSON state file (each upload progress file as a progress
// record) reads afterwards.
//
//   soak_test [--seconds=N]   (180 when not given; VZ_SOAK_SECONDS too)
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stub.h"
#include "vz/app/shell/headless_shell.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/settings.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/setup.h"
#include "vz/audio/audio_host.h"
#include "vz/audio/file_host.h"
#include "vz/backend/real_backend.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/upload/upload_progress.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/process.h"
#include "vz/test/print_stacks.h"
#include "vz/test/temp_dir.h"

namespace vz::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Json;

std::chrono::seconds g_length{180};
#ifdef __SANITIZE_THREAD__
// Under ThreadSanitizer the engine's pixel loops run far slower than the camera's frames come, so
// the preview and the recordings get no frames and no recording has anything to send: there the
// soak looks for races and stalls, not for uploads.
constexpr bool kRecordingsGoOut = false;
#else
constexpr bool kRecordingsGoOut = true;
#endif
constexpr auto kStuck = 5s;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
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

// What the file microphone plays: a minute of a 220 Hz voice in 200 ms words with 200 ms pauses
// between them, so that the voice analysis keeps telling voiced frames from quiet ones.
std::vector<float> spoken_tone() {
  constexpr std::size_t kRate = 48000, kWord = kRate / 5;
  std::vector<float> samples(60 * kRate, 0.0f);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if ((i / kWord) % 2 == 0) samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220.0 * i / kRate));
  }
  return samples;
}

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
      "default_input": 1, "paced": true})"));
    ASSERT_TRUE(host) << host.error();
    (*host)->set_input_samples(spoken_tone());
    // The hair job the service runs for the onboarding uploads: with it, each finished recording's
    // send ends once the uploader has sent it.
    {
      std::lock_guard lock(stub_.mutex);
      stub_.jobs["hair-job-1"] = {{"job_id", "hair-job-1"}, {"state", "queued"}, {"progress", 0}};
      stub_.current_job = "hair-job-1";
    }
    // The first uploads' track files take a while to arrive, so that their progress files stand
    // while the poller reads them.
    for (int upload = 1; upload <= 3; ++upload) {
      stub_.queue(stub_.storage, "PUT", "/put/up-" + std::to_string(upload) + "/track.json",
                  vz::test::Canned{.status = 200, .delay = 1500ms});
    }
    audio::set_process_audio_host(*host);

    app::SettingsFile settings;
    settings.camera = "file:" + video.string();
    settings.settings.improve = true;
    settings.settings.improve_asked = true;
    fs::create_directories(data());
    ASSERT_TRUE(core::write_json_atomic(data(), "settings.json", *app::settings_text(settings)));

    // Signed in from the start, as a returning user: the account file a sign-in leaves (the
    // cloud client reads it when it opens; holding the record in memory writes nothing), so the
    // setup starts the engine itself.
    const collect::Saved account{stub_.base_url(), stub_.user_id, stub_.token, "me@example.com"};
    ASSERT_TRUE(
        core::write_json_atomic_private(data(), "cloud.json", core::to_pretty_json(collect::saved_json(account))));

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
    application_.commands = handle_;
    // A returning user who agreed to improving: the setup itself has started the engine.
    auto* product = dynamic_cast<backend::RealBackend*>(handle_->app->backend.get());
    ASSERT_NE(product, nullptr);
    auto engine = product->engine();
    ASSERT_TRUE(engine) << "the setup didn't start the engine: " << engine.error();
  }

  fs::path data() const { return dir_.path() / "data"; }

  // Sends a command as the page does and waits for its answer: the page's message arrives on the
  // main loop, where the bridge hands the name and the arguments' JSON text to the shell's
  // dispatcher (invoke_command). No answer after 3 x kStuck: none.
  std::optional<app::Answer> call(Beat& beat, const std::string& name, const Json& args = Json::object()) {
    struct Waiting {
      std::mutex mutex;
      std::condition_variable answered;
      std::optional<app::Answer> answer;
    };
    auto waiting = std::make_shared<Waiting>();
    auto answer = [waiting](app::Answer a) {
      std::lock_guard lock(waiting->mutex);
      waiting->answer = std::move(a);
      waiting->answered.notify_all();
    };
    beat.begin();
    shell_.post_main([this, answer, name, args_json = args.dump()]() mutable {
      std::move_only_function<void(app::Answer)> reply = answer;
      if (!app::invoke_command(application_, name, args_json, reply))
        answer(app::Answer{false, app::not_found_text(name)});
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
    } else if (pick < 70) {
      // A guided recording of a few seconds, then finished (which sends it) or stopped (which
      // drops it); the other thread's commands go on meanwhile.
      call(beat, "capture_start");
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 3000)(random)));
      call(beat, pick % 4 ? "capture_done" : "capture_stop");
    } else if (pick < 76) {
      call(beat, "sign_out");
      call(beat, "send_code", {{"email", "me@example.com"}});
      call(beat, "sign_in", {{"email", "me@example.com"}, {"code", stub_.code}});
    } else if (pick < 78) {
      call(beat, "delete_recordings");
    } else {
      call(beat, "get_stats");
    }
  }

  // What the run reached: the engine's frame rate, the recordings made and the uploads asked for,
  // and the voice the analysis heard.
  void print_reach(Beat& beat) {
    if (auto stats = call(beat, "get_stats"); stats && stats->ok) {
      const Json parsed = Json::parse(stats->body, nullptr, false);
      if (parsed.is_object())
        std::printf("soak: engine live %s at %s fps\n", parsed.value("live", false) ? "yes" : "no",
                    parsed.contains("fps") ? parsed["fps"].dump().c_str() : "?");
    }
    std::printf(
        "soak: %zu recording starts answered ok, %zu uploads asked of the service, %zu finished, %zu pieces "
        "stored; %zu upload progress files read\n",
        recording_starts_.load(), stub_.api_requests("POST", "/v1/uploads").size(), finished_uploads(), stored_pieces(),
        progress_reads_.load());
    if (auto voice = call(beat, "analyze_voice"); voice && voice->ok) {
      const Json parsed = Json::parse(voice->body, nullptr, false);
      if (parsed.is_object()) {
        voiced_ms_ = parsed.value("voiced_ms", std::uint64_t{0});
        listening_ = parsed.value("listening", false);
        std::printf("soak: voice analysis %s, %llu ms voiced (%llu blocks of 20 ms), level %s\n",
                    listening_ ? "listening" : "off", static_cast<unsigned long long>(voiced_ms_),
                    static_cast<unsigned long long>(voiced_ms_ / 20),
                    parsed.contains("level") ? parsed["level"].dump().c_str() : "?");
      }
    }
  }

  // Once the commands have stopped, one more guided recording, finished: the uploader sends it
  // whatever the random ones before it met (a sign-out, a deletion, a stop). Earlier recordings
  // may still wait to go, so it is this recording's own folders that are followed.
  void send_last_recording(Beat& beat) {
    const std::set<std::string> earlier = recording_folders();
    const std::size_t slots_before = slot_names().size();
    call(beat, "capture_start");
    // What the user records: a second of video at least. A camera the commands closed may take
    // seconds to deliver frames again on a busy machine.
    wait_until(kRecordingsGoOut ? 60s : 0s, [&] {
      return std::ranges::any_of(recording_folders(), [&](const std::string& name) {
        return !earlier.contains(name) && recorded_frames(name) >= 30;
      });
    });
    call(beat, "capture_done");
    // Its parts: those sealed by now, and those the uploader has already taken.
    std::set<std::string> parts;
    std::ranges::set_difference(recording_folders(), earlier, std::inserter(parts, parts.end()));
    const std::vector<std::string> slots = slot_names();
    for (std::size_t i = slots_before; i < slots.size(); ++i) {
      if (!slots[i].empty() && !earlier.contains(slots[i])) parts.insert(slots[i]);
    }
    // Sent: the service was asked for a slot for each part and the uploader removed them, which
    // it does once the service has a part (or after a refusal, which the status tells).
    auto sent = [&] {
      const std::set<std::string> now = recording_folders();
      return std::ranges::all_of(parts,
                                 [&](const std::string& name) { return asked_for(name) && !now.contains(name); });
    };
    const auto start = Clock::now();
    wait_until(kRecordingsGoOut ? 240s : 0s, sent);
    const auto& uploader = handle_->app->uploader;
    const std::optional<collect::Refused> refusal = uploader ? uploader->status().last_refused : std::nullopt;
    const bool refused = refusal && parts.contains(refusal->name);
    last_sent_ = !parts.empty() && sent() && !refused;
    std::printf("soak: the last recording (%zu parts) %s, %lld s after it was finished\n", parts.size(),
                last_sent_ ? "was sent"
                : refused  ? "was refused"
                           : "wasn't sent",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()));
  }

  // Waits until `done` holds, at most `limit`.
  static void wait_until(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  }

  // The recording folders in the recordings root.
  std::set<std::string> recording_folders() const {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(data() / "recordings", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (collect::is_recording_dir(name)) names.insert(name);
    }
    return names;
  }

  // The frames a folder's part holds: its checkpoint's count while it is recorded, any number
  // once it is sealed.
  std::uint64_t recorded_frames(const std::string& name) const {
    const fs::path folder = data() / "recordings" / name;
    std::error_code ec;
    if (fs::exists(folder / "segments.json", ec)) return std::numeric_limits<std::uint64_t>::max();
    auto text = core::read_file_capped(folder / "recording.json", 16u << 20);
    if (!text) return 0;
    auto checkpoint = collect::Checkpoint::deserialize(*text);
    return checkpoint ? checkpoint->frames : 0;
  }

  // The folders the service was asked upload slots for, in the order asked ("" for a request
  // without a name).
  std::vector<std::string> slot_names() const {
    std::vector<std::string> names;
    for (const vz::test::StubRequest& request : stub_.api_requests("POST", "/v1/uploads")) {
      const Json body = Json::parse(request.body, nullptr, false);
      names.push_back(body.is_object() ? body.value("name", std::string()) : std::string());
    }
    return names;
  }

  // Whether the service was asked for an upload slot for the folder.
  bool asked_for(const std::string& name) const {
    const std::vector<std::string> names = slot_names();
    return std::ranges::find(names, name) != names.end();
  }

  // The finishes the service accepted (POST /v1/uploads/<id>/done).
  std::size_t finished_uploads() {
    std::size_t done = 0;
    for (const vz::test::StubRequest& request : stub_.api.requests()) {
      if (request.method == "POST" && request.path.starts_with("/v1/uploads/") && request.path.ends_with("/done"))
        ++done;
    }
    return done;
  }

  // Every recording's upload progress file reads as a whole record, whenever it is read.
  void read_upload_progress() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data() / "recordings", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != collect::kProgressFile) continue;
      auto text = core::read_file_capped(it->path(), 16u << 20);
      if (!text) continue;  // sent and removed meanwhile
      if (auto progress = collect::Progress::parse(*text)) {
        ++progress_reads_;
      } else {
        ADD_FAILURE() << it->path() << " doesn't read: " << progress.error();
      }
    }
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

    // As the user does on the first page: the preview and the effects on (the consent to improving
    // came with the saved settings), and the voice panel open, whose analysis runs the microphone
    // feed through the voice stage.
    std::atomic<bool> opened{false};
    std::jthread opening([&] {
      call(first, "set_preview_active", {{"active", true}});
      call(first, "set_enabled", {{"enabled", true}});
      call(first, "voice_analysis_watch", {{"on", true}});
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
    // The page's polls, and beside them a reader of the upload progress files while the uploader
    // rewrites them.
    std::jthread polling([&] {
      while (!done) {
        call(poller, "get_state");
        call(poller, "get_stats");
        call(poller, "analyze_voice");
        read_upload_progress();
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
            vz::test::print_stacks(::getpid(), "soak");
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
        send_last_recording(poller);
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
    // The finished recordings went to the service, piece by piece, and their progress files read
    // whole whenever the poller looked.
    if (kRecordingsGoOut) {
      EXPECT_GT(stored_pieces(), 0u);
      EXPECT_GT(finished_uploads(), 0u);
      EXPECT_TRUE(last_sent_);
      EXPECT_GT(progress_reads_.load(), 0u);
    }
    // The voice stage kept processing the microphone: the analysis of its output heard well over
    // the first frames' worth of voice (it counts up to 4 s).
    EXPECT_TRUE(listening_);
    EXPECT_GE(voiced_ms_, 1000u);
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
    read_upload_progress();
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
  app::Application application_;  // what the page bridge's calls reach
  std::atomic<std::size_t> recording_starts_{0};
  std::atomic<std::size_t> progress_reads_{0};
  std::uint64_t voiced_ms_ = 0;
  bool listening_ = false;
  bool last_sent_ = false;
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
