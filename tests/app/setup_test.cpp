#include "vz/app/shell/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_clouds.h"
#include "fakes/fakes.h"
#include "fakes/recording_voice_port.h"
#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/state/push.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/update_ready.h"
#include "vz/app/voice/voice_fetch.h"
#include "vz/app/devices/voice_services.h"
#include "vz/app/voice/voice_port.h"
#include "vz/voices/voice_load.h"
#include "vz/audio/file_host.h"
#include "vz/voices/mic_capture.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/state/face_status.h"
#include "vz/app/state/voice_analysis.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;
using test::FakeShell;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

constexpr const char* kBase = "https://api.test";

class FakeSetupShell final : public SetupShell {
 public:
  void register_compact_state() override { note("compact state"); }
  std::expected<void, std::string> build_tray() override {
    note("tray");
    if (tray_error) return std::unexpected(*tray_error);
    return {};
  }
  std::expected<void, std::string> show_main_window() override {
    note("show");
    if (show_error) return std::unexpected(*show_error);
    return {};
  }
  bool hide_main_window() override {
    note("hide");
    return has_window;
  }
  void sync_activation_policy() override { note("sync policy"); }

  std::vector<std::string> log;
  std::optional<std::string> tray_error;
  std::optional<std::string> show_error;
  bool has_window = true;

 private:
  void note(std::string what) { log.push_back(std::move(what)); }
};

class FakeLoginItems final : public LoginItems {
 public:
  std::expected<void, std::string> register_app() override {
    ++registers;
    if (register_error) return std::unexpected(*register_error);
    registered = true;
    return {};
  }
  std::expected<void, std::string> unregister_app() override { return {}; }
  std::expected<bool, std::string> is_registered() override { return registered; }

  int registers = 0;
  bool registered = false;
  std::optional<std::string> register_error;
};

class FakeAppearance final : public Appearance {
 public:
  void set_appearance(Theme theme) override { themes.push_back(theme); }
  std::vector<Theme> themes;
};

// The camera extension of a system that has one; each query answers from a thread of its own,
// as the system does, with what the test scripted.
class FakeCameraExtension final : public CameraExtension {
 public:
  ~FakeCameraExtension() override { join(); }
  std::optional<fs::path> path() override { return fs::path("/opt/vesmor/ext"); }
  void query(Answer answer) override {
    answers.emplace_back([answer, this] {
      for (const auto& [status, message] : script) answer(status, message);
    });
  }
  void activate(const std::shared_ptr<App>&) override { ++activations; }
  void join() {
    for (std::thread& t : answers) {
      if (t.joinable()) t.join();
    }
  }

  std::vector<std::pair<CamExtStatus, std::string>> script;
  std::vector<std::thread> answers;
  std::atomic<int> activations = 0;
};

std::string output_ext(App& app) {
  auto state = app.state.lock();
  return std::string(camera_ext_word((*state)->output.ext));
}

// Fakes for every port and service of the setup step, over three empty folders.
struct Rig {
  TempDir data_dir;
  TempDir resource_dir;
  TempDir cache_dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeSetupShell> window = std::make_shared<FakeSetupShell>();
  std::shared_ptr<FakeLoginItems> login = std::make_shared<FakeLoginItems>();
  std::shared_ptr<FakeAppearance> appearance = std::make_shared<FakeAppearance>();
  std::optional<BackendInputs> backend_inputs;
  std::vector<std::optional<std::string>> microphones;
  std::vector<Microphone> present_microphones;
  std::vector<std::string> threads;
  std::vector<std::pair<std::string, std::uint64_t>> voice_jobs;
  std::vector<std::string> fatal;
  SetupEnv env;

  fs::path data() const { return data_dir.path(); }

  Rig() {
    env.shell = shell;
    env.setup_shell = window;
    env.login_items = login;
    env.appearance = appearance;
    env.registry = std::make_shared<vz::core::ManagedState>();
    env.base_url = kBase;
    env.data_dir = [this]() -> std::expected<fs::path, std::string> { return data(); };
    env.resource_dir = [this]() -> std::expected<fs::path, std::string> { return resource_dir.path(); };
    // The product's camera over the empty resources: none, so the check stops at its path.
    env.camera_extension =
        system_camera_extension(CameraPlace{resource_dir.path(), resource_dir.path() / "vesmor-camera"});
    env.cache_dir = [this]() -> std::expected<fs::path, std::string> { return cache_dir.path(); };
    env.load = LoadEnv{};
    env.load.executable = "/usr/bin/vesmor";
    env.load.install_prefix = "/usr";
    env.unix_now = [] { return std::optional<std::int64_t>(10'000); };
    // Threads are recorded, not run: their bodies are the other subsystems'.
    env.start_thread = [this](std::string name, std::move_only_function<void()>) {
      threads.push_back(name.empty() ? "(unnamed)" : name);
    };
    env.fatal = [this](const std::string& what) { fatal.push_back(what); };
    env.make_backend = [this](const BackendInputs& inputs) -> std::shared_ptr<Backend> {
      backend_inputs = inputs;
      return backend;
    };
    env.services.set_microphone = [this](const std::optional<std::string>& uid) { microphones.push_back(uid); };
    env.services.list_microphones = [this] { return present_microphones; };
    env.services.audio_input_devices = [] { return false; };
    env.services.resource_driver = [] { return std::nullopt; };
    env.services.installed_driver = [] { return std::nullopt; };
    env.services.watch_voice_job = [this](const std::shared_ptr<App>&, const std::string& id, std::uint64_t left) {
      voice_jobs.emplace_back(id, left);
    };
    env.services.delayed_call = [](const std::shared_ptr<Backend>&) {};
  }

  std::shared_ptr<AppHandle> run() {
    auto handle = setup_step(env);
    EXPECT_TRUE(handle) << handle.error();
    return handle ? *handle : nullptr;
  }

  void settings(const std::string& members) {
    write_text(data() / "settings.json",
               "{\"enabled\": true, \"camera\": \"default\"" + (members.empty() ? "" : ", " + members) + "}");
  }
  void signed_in_as(const std::string& base_url) {
    write_text(data() / "cloud.json",
               "{\"base_url\": \"" + base_url + "\", \"user_id\": \"u1\", \"token\": \"t\", \"email\": \"a@b.c\"}");
  }
  bool engine_started() {
    auto names = backend->call_names();
    return std::ranges::find(names, "start_engine_if_stopped") != names.end();
  }
};

struct SetupFixture : ::testing::Test, Rig {};

TEST_F(SetupFixture, DeviceChoicesReachTheBackendAndTheVoiceCode) {
  struct Row {
    const char* what;
    std::optional<std::string> members;  // none: no settings.json
    std::optional<std::string> camera;
    std::optional<std::string> microphone;
  };
  const std::vector<Row> rows = {
      {"no settings", std::nullopt, std::nullopt, std::nullopt},
      {"defaults", R"("camera": "default", "microphone": "default")", std::nullopt, std::nullopt},
      {"a video file serves as the camera", R"("camera": "file:/v/clip.mkv", "microphone": "m1")", "file:/v/clip.mkv",
       "m1"},
      {"a device", R"("camera": "cam-7")", "cam-7", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir fresh;
    env.data_dir = [&]() -> std::expected<fs::path, std::string> { return fresh.path(); };
    env.registry = std::make_shared<vz::core::ManagedState>();
    microphones.clear();
    backend_inputs.reset();
    if (row.members) {
      write_text(fresh.path() / "settings.json", "{\"enabled\": true, " + *row.members + "}");
    }
    ASSERT_TRUE(run());
    ASSERT_TRUE(backend_inputs);
    EXPECT_EQ(backend_inputs->camera, row.camera);
    EXPECT_EQ(microphones, std::vector<std::optional<std::string>>{row.microphone});
    EXPECT_EQ(backend_inputs->models_dir, resource_dir.path() / "models");
    EXPECT_EQ(backend_inputs->cache_dir, cache_dir.path() / "coreml");
    EXPECT_EQ(backend_inputs->eyes_dir, fresh.path() / "eyes");
  }
}

// The first state, as the page gets it, names the chosen microphone among those present, without the
// menu being opened first.
TEST_F(SetupFixture, TheFirstStateListsTheMicrophonesPresent) {
  present_microphones = {{"usb-mic", "USB Mic"}, {"builtin-mic", "Built-in Mic"}};
  settings(R"("microphone": "usb-mic")");
  ASSERT_TRUE(run());
  auto app = env.registry->state<App>();
  std::string first;
  {
    auto state = app->state.lock();
    EXPECT_EQ((*state)->microphones, present_microphones);
    EXPECT_EQ((*state)->microphone, "usb-mic");
    first = state_json(snapshot(**state));
  }
  EXPECT_NE(first.find(R"("microphone":"usb-mic","microphones":[{"id":"usb-mic","name":"USB Mic"},)"
                       R"({"id":"builtin-mic","name":"Built-in Mic"}])"),
            std::string::npos)
      << first;
}

TEST_F(SetupFixture, TheModelStoresReachTheBackendAndTheirCurrentModelsTheState) {
  // An installed hair model; the look store names a version whose file is missing.
  fs::create_directories(data() / "models" / "h_1");
  fs::create_directories(data() / "look_models");
  write_text(data() / "models" / "current.json", R"({"version":"h/1"})");
  write_text(data() / "models" / "h_1" / "student.onnx", "model");
  write_text(data() / "look_models" / "current.json", R"({"version":"l1"})");
  auto handle = run();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(backend_inputs && backend_inputs->hair_models && backend_inputs->look_models);
  auto app = env.registry->state<App>();
  const vz::collect::ModelStore& hair = *backend_inputs->hair_models;
  const vz::collect::ModelStore& look = *backend_inputs->look_models;
  EXPECT_EQ(hair.root, data() / "models");
  EXPECT_FALSE(hair.look);
  EXPECT_EQ(look.root, data() / "look_models");
  EXPECT_TRUE(look.look);
  EXPECT_EQ(hair.cloud, app->cloud);
  EXPECT_EQ(look.cloud, app->cloud);
  EXPECT_EQ(vz::collect::current_student_path(hair), data() / "models" / "h_1" / "student.onnx");
  auto state = app->state.lock();
  EXPECT_TRUE((*state)->hair.model);
  EXPECT_FALSE((*state)->shape.model);
}

TEST_F(SetupFixture, TheBackendsDoorsFillTheChatsAiSlotAndTheVoiceSlotOnce) {
  auto ai = std::make_shared<test::FakeAiCloud>();
  auto voice = std::make_shared<test::FakeVoiceCloud>();
  backend->ai_door = ai;
  backend->voice_door = voice;
  ASSERT_TRUE(run());
  auto names = backend->call_names();
  EXPECT_EQ(std::ranges::count(names, "cloud_credentials"), 1);
  EXPECT_EQ(std::ranges::count(names, "cloud_credentials_alt"), 1);
  EXPECT_EQ(env.registry->state<App>()->chats->ai_cloud(), ai);
  EXPECT_EQ(vz::collect::voice_cloud(), voice);
  // The slot is filled once for the run: a later start keeps the first door.
  backend->voice_door = std::make_shared<test::FakeVoiceCloud>();
  env.registry = std::make_shared<vz::core::ManagedState>();
  ASSERT_TRUE(run());
  EXPECT_EQ(vz::collect::voice_cloud(), voice);
}

TEST_F(SetupFixture, ChatPicturesBecomeTilesOfTheDescribeCache) {
  auto handle = run();
  ASSERT_TRUE(handle);
  const auto& app = handle->app;
  const fs::path file = data() / "chats" / "look1" / "r1_1.png";
  vz::app::RgbPicture grey{64, 80, std::vector<std::uint8_t>(64 * 80 * 3, 128)};
  const auto jpeg = *vz::app::encode_look_jpeg(grey, 90);
  write_text(file, std::string(jpeg.begin(), jpeg.end()));
  auto tree = app->chats->describe_pictures(file);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->tile.starts_with("describe/"));
  EXPECT_TRUE(app->describer->cache()->describe_cache_get(tree->tile.substr(9)));
  EXPECT_TRUE(app->describer->cache()->describe_cache_get(tree->frame.substr(9)));
}

TEST_F(SetupFixture, TheAiDoorReachesTheChatStore) {
  auto relay = std::make_shared<test::FakeAiCloud>();
  backend->ai_door = relay;
  auto handle = run();
  ASSERT_TRUE(handle);
  EXPECT_EQ(std::ranges::count(backend->call_names(), "cloud_credentials"), 1);
  EXPECT_EQ(handle->app->chats->ai_cloud(), relay);
  // The cloud off: no relay.
  backend->ai_door = nullptr;
  env.registry = std::make_shared<vz::core::ManagedState>();
  handle = run();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->app->chats->ai_cloud(), nullptr);
}

TEST_F(SetupFixture, TheEngineStartsOnlyWithSettingsImproveAskedAndASignIn) {
  struct Row {
    bool settings;
    bool asked;
    bool signed_in;
  };
  for (Row row : {Row{true, true, true}, Row{false, true, true}, Row{true, false, true}, Row{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << row.settings << row.asked << row.signed_in);
    TempDir fresh;
    env.data_dir = [&]() -> std::expected<fs::path, std::string> { return fresh.path(); };
    env.registry = std::make_shared<vz::core::ManagedState>();
    backend = std::make_shared<FakeBackend>();
    if (row.settings) {
      write_text(fresh.path() / "settings.json",
                 std::string("{\"enabled\": true, \"camera\": \"default\", \"improveAsked\": ") +
                     (row.asked ? "true" : "false") + "}");
    }
    if (row.signed_in) {
      write_text(fresh.path() / "cloud.json", std::string("{\"base_url\": \"") + kBase +
                                                  "\", \"user_id\": \"u1\", \"token\": \"t\", \"email\": \"a@b.c\"}");
    }
    ASSERT_TRUE(run());
    EXPECT_EQ(engine_started(), row.settings && row.asked && row.signed_in);
  }
}

TEST_F(SetupFixture, OwnershipRunsOnlyForTheBuiltInServiceExactly) {
  struct Row {
    const char* what;
    std::string env_base;
    std::string file_base;
    bool settles;
  };
  const std::vector<Row> rows = {
      {"same service", kBase, kBase, true},
      {"the built-in address is trimmed", std::string(kBase) + "/", kBase, true},
      {"the file's extra / is another service", kBase, std::string(kBase) + "/", false},
      {"another host", kBase, "https://other.test", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir fresh;
    env.data_dir = [&]() -> std::expected<fs::path, std::string> { return fresh.path(); };
    env.registry = std::make_shared<vz::core::ManagedState>();
    env.base_url = row.env_base;
    write_text(fresh.path() / "cloud.json", "{\"base_url\": \"" + row.file_base +
                                                "\", \"user_id\": \"u1\", \"token\": \"t\", \"email\": \"a@b.c\"}");
    ASSERT_TRUE(run());
    EXPECT_EQ(fs::exists(fresh.path() / "owner.json"), row.settles);
  }
  env.base_url = kBase;
}

TEST_F(SetupFixture, ACloudFileWithoutEmailOrUserIdSettlesNothing) {
  for (const char* text : {R"({"base_url": "https://api.test", "user_id": "u1", "token": "t"})",
                           R"({"base_url": "https://api.test", "email": "a@b.c", "token": "t"})",
                           R"({"base_url": "https://api.test", "user_id": "../x", "email": "a@b.c"})", "not json"}) {
    SCOPED_TRACE(text);
    TempDir fresh;
    env.data_dir = [&]() -> std::expected<fs::path, std::string> { return fresh.path(); };
    env.registry = std::make_shared<vz::core::ManagedState>();
    write_text(fresh.path() / "cloud.json", text);
    ASSERT_TRUE(run());
    EXPECT_FALSE(fs::exists(fresh.path() / "owner.json"));
  }
}

TEST_F(SetupFixture, AJunkDeletingFileGivesOneLineAndNoDeletions) {
  write_text(data() / "deleting.json", "{ junk");
  ::testing::internal::CaptureStderr();
  auto handle = run();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handle);
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("Vesmor: ignoring deleting.json, it doesn't parse: ")) << err;
  auto pending = handle->deletes->pending.lock();
  EXPECT_TRUE((*pending)->empty());
  EXPECT_EQ(handle->deletes, env.registry->state<Deletes>());
}

TEST_F(SetupFixture, PendingDeletionsAreReadyAfterARestart) {
  write_text(data() / "deleting.json", R"([{"look": "a", "at": 5, "ready": false}])");
  auto handle = run();
  ASSERT_TRUE(handle);
  auto pending = handle->deletes->pending.lock();
  ASSERT_EQ((*pending)->size(), 1u);
  EXPECT_TRUE((**pending)[0].ready);
}

struct PruneFixture : SetupFixture {
  TempDir outside;
  void make_chats() {
    // No chats/default: a Default look with a chat counts as the user's work and moves.
    for (const char* name : {"look1", "x-2_b", "gone", "look.1"}) {
      fs::create_directories(data() / "chats" / name);
      write_text(data() / "chats" / name / "chat.json", "{}");
    }
    write_text(outside.path() / "keep.txt", "mine");
    fs::create_directory_symlink(outside.path(), data() / "chats" / "link");
  }
  std::vector<std::string> chats() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data() / "chats")) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(PruneFixture, KeepsTheChatsOfLooksAndRemovesTheRestWithoutFollowingLinks) {
  make_chats();
  write_text(data() / "looks.json", R"({"lookId": "default", "sliders": true, "looks": [
    {"id": "default", "name": "Default", "values": {}},
    {"id": "look.1", "name": "A", "values": {}},
    {"id": "x-2_b", "name": "B", "values": {}}]})");
  ASSERT_TRUE(run());
  EXPECT_EQ(chats(), (std::vector<std::string>{"look1", "x-2_b"}));
  EXPECT_EQ(read_text(outside.path() / "keep.txt"), "mine");
}

TEST_F(PruneFixture, NothingIsRemovedAfterALooksFileThatDoesNotParse) {
  make_chats();
  write_text(data() / "looks.json", R"({"lookId": "default", "looks": [)");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chats(), (std::vector<std::string>{"gone", "link", "look.1", "look1", "x-2_b"}));
}

TEST_F(PruneFixture, NothingIsRemovedWithoutALooksFile) {
  make_chats();
  ASSERT_TRUE(run());
  EXPECT_EQ(chats().size(), 5u);
}

TEST_F(PruneFixture, AChatsFolderThatIsALinkIsLeftAlone) {
  fs::create_directories(outside.path() / "gone");
  write_text(outside.path() / "gone" / "chat.json", "{}");
  fs::create_directory_symlink(outside.path(), data() / "chats");
  write_text(data() / "looks.json",
             R"({"lookId": "default", "looks": [{"id": "default", "name": "D", "values": {}}]})");
  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::exists(outside.path() / "gone" / "chat.json"));
}

TEST_F(SetupFixture, TheUpdateThreadStartsWithTheReadyRecordAndTheTrimmedAddress) {
  std::vector<std::move_only_function<void()>> bodies;
  env.start_thread = [&](std::string, std::move_only_function<void()> body) { bodies.push_back(std::move(body)); };
  std::shared_ptr<update::Ready> given;
  std::string given_base;
  env.services.update_thread = [&](const std::shared_ptr<App>&, const std::shared_ptr<update::Ready>& ready,
                                   const std::string& base) {
    given = ready;
    given_base = base;
  };
  env.base_url = std::string(kBase) + "//";
  ASSERT_TRUE(run());
  ASSERT_GE(bodies.size(), 2u);
  bodies[1]();  // after the place model's
  EXPECT_EQ(given, env.registry->state<update::Ready>());
  EXPECT_EQ(given_base, kBase);
}

TEST_F(SetupFixture, TheStepsOrderAndTheirShellCalls) {
  settings(R"("theme": "dark")");
  auto handle = run();
  ASSERT_TRUE(handle);
  EXPECT_EQ(window->log, (std::vector<std::string>{"compact state", "tray", "show"}));
  EXPECT_EQ(shell->menus, 1);
  EXPECT_EQ(shell->compact_applied, 0);
  EXPECT_EQ(appearance->themes, std::vector<Theme>{Theme::kDark});
  EXPECT_EQ(handle->app, env.registry->state<App>());
  ASSERT_TRUE(env.registry->try_state<update::Ready>());
  EXPECT_FALSE(**env.registry->state<update::Ready>()->version.lock());
  // The place model, the update check, the call and voice watchers, the driver keeper, the stills.
  EXPECT_EQ(threads, (std::vector<std::string>{"vz-place-model", "vz-update", "vz-call-watch", "vz-voice-watch",
                                               "vz-mic-ext", "vz-stills-ask"}));
  EXPECT_TRUE(fatal.empty());
  auto names = backend->call_names();
  for (const char* call : {"set_look_params", "set_enabled", "set_frame_sink"}) {
    EXPECT_NE(std::ranges::find(names, call), names.end()) << call;
  }
}

TEST_F(SetupFixture, TheRealRecorderStartsAndExitStopsIt) {
  auto handle = run();
  ASSERT_TRUE(handle);
  auto app = env.registry->state<App>();
  ASSERT_TRUE(app->recorder);
  ASSERT_TRUE(backend_inputs);
  EXPECT_EQ(backend_inputs->recorder, app->recorder) << "the backend gets the same recorder";
  // It runs: a mode change is confirmed.
  auto [reply, answer] = vz::core::oneshot<std::monostate>();
  app->recorder->send(vz::collect::SetModeMsg{std::move(reply), vz::collect::RecordingMode::kOnboard});
  ASSERT_TRUE(answer.recv_for(std::chrono::seconds(10)));
  EXPECT_EQ(app->recorder->status().mode, vz::collect::RecordingMode::kOnboard);
  EXPECT_FALSE(app->recorder->status().reason) << *app->recorder->status().reason;
  EXPECT_TRUE(app->recorder->shared().active.load());
  // A fresh data folder: the start made the recordings root, for this user only.
  EXPECT_EQ(fs::status(data() / "recordings").permissions(), fs::perms::owner_all);

  Application application;
  application.managed = env.registry;
  std::vector<std::string> steps;
  application.exit_trace = [&](std::string_view step) { steps.emplace_back(step); };
  on_run_event(application, RunEvent::kExit);
  EXPECT_EQ(steps.back(), "recorder stopped");
  EXPECT_EQ(app->recorder->status().mode, vz::collect::RecordingMode::kOff);
  EXPECT_FALSE(app->recorder->shared().active.load());
}

// The names of this process's threads, from /proc.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(SetupFixture, TheCollectionThreadsRunUnderTheirNamesAndExitStopsTheUploader) {
  auto handle = run();
  ASSERT_TRUE(handle);
  auto app = env.registry->state<App>();
  ASSERT_TRUE(app->uploader);
  ASSERT_TRUE(backend_inputs);
  EXPECT_EQ(backend_inputs->uploader, app->uploader);
  EXPECT_EQ(app->uploader->uploader(), backend_inputs->cloud_uploader) << "one record for the thread and the backend";
  EXPECT_EQ(backend_inputs->cloud_uploader->root, backend_inputs->data_dir / "recordings");
  // A thread names itself once it runs.
  auto running = [](const char* name) {
    const auto names = thread_names();
    return std::ranges::find(names, name) != names.end();
  };
  for (const char* name : {"vz-recorder", "vz-recorder-aud", "vz-uploader"}) {
    for (int i = 0; i < 200 && !running(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(running(name)) << name;
  }

  Application application;
  application.managed = env.registry;
  const auto start = std::chrono::steady_clock::now();
  on_run_event(application, RunEvent::kExit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the sleeping uploader ends at once";
  EXPECT_TRUE(backend_inputs->cloud_uploader->quit.load());
  // The exit joined the thread, but the kernel lets go of a joined thread's /proc entry a moment after
  // the join returns (the join wakes when the thread clears its id, before the task is released).
  const auto listed_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (running("vz-uploader") && std::chrono::steady_clock::now() < listed_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(running("vz-uploader"));
}

TEST_F(SetupFixture, HiddenStartAppliesCompactModeAndShowsNothing) {
  env.args = {"--hidden"};
  ASSERT_TRUE(run());
  EXPECT_EQ(window->log, (std::vector<std::string>{"compact state", "tray"}));
  EXPECT_EQ(shell->compact_applied, 1);
}

TEST_F(SetupFixture, FailuresThatStopTheStart) {
  struct Row {
    const char* what;
    std::function<void(Rig&)> arrange;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"data folder",
       [](Rig& f) {
         f.env.data_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("no HOME"); };
       },
       "no HOME"},
      {"resource folder",
       [](Rig& f) {
         f.env.resource_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("no resources"); };
       },
       "no resources"},
      {"cache folder",
       [](Rig& f) {
         f.env.cache_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("no cache"); };
       },
       "no cache"},
      {"tray", [](Rig& f) { f.window->tray_error = "no tray"; }, "no tray"},
      {"menu", [](Rig& f) { f.shell->menu_error = "no menu"; }, "no menu"},
      {"window", [](Rig& f) { f.window->show_error = "no main window"; }, "no main window"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig f;
    row.arrange(f);
    auto result = setup_step(f.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.error);
  }
}

TEST_F(SetupFixture, AThreadTheSystemRefusesStopsTheProcess) {
  env.start_thread = [](std::string, std::move_only_function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  ASSERT_TRUE(run());
  ASSERT_FALSE(fatal.empty());
  EXPECT_TRUE(fatal[0].starts_with("failed to spawn thread")) << fatal[0];
}

TEST_F(SetupFixture, LaunchAtLoginOnTheFirstRunFromTheInstalledPlace) {
  struct Row {
    const char* what;
    std::optional<fs::path> exe;
    std::optional<std::string> register_error;
    bool registers;
    bool login_set;
  };
  const std::vector<Row> rows = {
      {"installed", fs::path("/usr/bin/vesmor"), std::nullopt, true, true},
      {"registration fails", fs::path("/usr/bin/vesmor"), "no autostart folder", true, false},
      {"mounted image", fs::path("/media/stick/vesmor/bin/vesmor"), std::nullopt, false, false},
      {"unknown executable", std::nullopt, std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig f;
    f.env.load.executable = row.exe;
    f.login->register_error = row.register_error;
    ::testing::internal::CaptureStderr();
    auto handle = setup_step(f.env);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(handle);
    EXPECT_EQ(f.login->registers, row.registers ? 1 : 0);
    auto state = (*handle)->app->state.lock();
    EXPECT_EQ((*state)->settings.login_set, row.login_set);
    EXPECT_EQ((*state)->settings.launch_at_login, row.login_set);
    if (row.register_error) {
      EXPECT_EQ(err, "Vesmor: launch at login: no autostart folder\n");
    }
    (*handle)->app->store->flush();
    // The attempt is saved either way; without one nothing is written yet.
    ASSERT_EQ(fs::exists(f.data() / "settings.json"), row.registers);
    if (row.registers) {
      auto saved = vz::core::parse_json(read_text(f.data() / "settings.json"));
      EXPECT_EQ((*saved)["loginSet"], row.login_set);
    }
  }
}

TEST_F(SetupFixture, ASecondRunLeavesLaunchAtLoginAlone) {
  settings(R"("loginSet": true)");
  ASSERT_TRUE(run());
  EXPECT_EQ(login->registers, 0);
}

TEST_F(SetupFixture, VoiceJobsResumeWithTheSecondsLeft) {
  write_text(data() / "voices.json", R"({"chosen": "own", "list": [
    {"id": "own", "status": "ready", "name": "me"},
    {"id": "soon", "status": "making", "started": 9900, "etaS": 300},
    {"id": "late", "status": "making", "started": 9000, "etaS": 300},
    {"id": "broke", "status": "making", "started": 9900, "etaS": 300, "failed": "no"},
    {"id": "done", "status": "ready", "started": 9900, "etaS": 300}]})");
  ASSERT_TRUE(run());
  EXPECT_EQ(voice_jobs, (std::vector<std::pair<std::string, std::uint64_t>>{{"soon", 200}, {"late", 0}}));
}

// The product's watch: a voice without a cloud job whose time has passed becomes ready and chosen
// at once; the voice downloads have their folder and service.
TEST_F(SetupFixture, TheProductsVoiceWatchMakesAVoiceReadyWhenItsTimeHasPassed) {
  env.services.watch_voice_job = nullptr;
  write_text(data() / "voices.json", R"({"chosen": "own", "list": [
    {"id": "own", "status": "ready"}, {"id": "late", "status": "making", "started": 9000, "etaS": 300}]})");
  auto handle = run();
  ASSERT_TRUE(handle);
  const auto ready = [&] {
    auto state = handle->app->state.lock();
    return (*state)->voices.chosen == "late" && (*state)->voices.list.back().status == VoiceStatus::kReady;
  };
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ready());
  auto settings = voice_download_settings();
  ASSERT_TRUE(settings);  // set by the first setup of this process
  EXPECT_EQ(settings->base_url, kBase);
  EXPECT_EQ(settings->voices.filename(), "voices");
}

TEST_F(SetupFixture, AnUnreadableClockCountsAsZero) {
  env.unix_now = [] { return std::optional<std::int64_t>(); };
  write_text(data() / "voices.json", R"({"chosen": "own", "list": [
    {"id": "own", "status": "ready"}, {"id": "v", "status": "making", "started": 50, "etaS": 10}]})");
  ASSERT_TRUE(run());
  EXPECT_EQ(voice_jobs, (std::vector<std::pair<std::string, std::uint64_t>>{{"v", 60}}));
}

TEST_F(SetupFixture, SpokenCuesKeepOnlyFilesOfTheCueFolder) {
  fs::path cues = resource_dir.path() / "voice";
  fs::create_directories(cues / "sub");
  write_text(cues / "a.wav", "x");
  write_text(resource_dir.path() / "secret.wav", "x");
  write_text(cues / "sub" / "b.wav", "x");
  fs::create_directories(cues / "folder.wav");
  write_text(cues / "voice.json", R"({"a": "a.wav", "up": "../secret.wav", "deep": "sub/b.wav",
    "abs": "/etc/passwd", "missing": "m.wav", "dir": "folder.wav", "num": 3})");
  auto handle = run();
  ASSERT_TRUE(handle);
  auto& voice = *handle->app->cue_voice;
  ASSERT_EQ(voice.clips().size(), 1u);
  EXPECT_EQ(voice.clips()[0].first, "a");
  EXPECT_EQ(voice.clips()[0].second, cues / "a.wav");
}

TEST_F(SetupFixture, SpokenCuesOfAnotherLanguageComeFromItsFolder) {
  env.lang = "ja";
  fs::create_directories(resource_dir.path() / "voice" / "ja");
  write_text(resource_dir.path() / "voice" / "ja" / "c.wav", "x");
  write_text(resource_dir.path() / "voice" / "ja" / "voice.json", R"({"c": "c.wav"})");
  auto handle = run();
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->app->cue_voice->clips().size(), 1u);
  EXPECT_EQ(handle->app->cue_voice->lang(), "ja");
}

// ---- Camera extension --------------------------------------------------------------------

struct CamExtFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeCameraExtension> extension = std::make_shared<FakeCameraExtension>();
  bool audio_busy = false;

  void SetUp() override {
    app->shell = shell;
    app->store = Store::create(dir.path());
    app->frame_stats = std::make_shared<FrameStats>();
    auto state = app->state.lock();
    (*state)->looks.push_back(default_look());
  }
  CamExtContext context() {
    return CamExtContext{app, dir.path() / "camera-ext-asked", [this] { return audio_busy; }, extension};
  }
};

TEST_F(CamExtFixture, EveryAnswerWithAndWithoutACallAndTheMarker) {
  enum class Call { none, frames_held, audio_captured };
  struct Row {
    CamExtStatus status;
    std::string message;
    Call call;
    bool marker;
    std::string word;
    bool activates;
  };
  std::vector<Row> rows;
  for (Call call : {Call::none, Call::frames_held, Call::audio_captured}) {
    for (bool marker : {false, true}) {
      bool quiet = call == Call::none;
      using enum CamExtStatus;
      rows.push_back({kEnabled, "", call, marker, "on", false});
      rows.push_back({kEnabled, "update", call, marker, "on", quiet});
      rows.push_back({kNeedsApproval, "", call, marker, "approve", false});
      rows.push_back({kAfterReboot, "", call, marker, "reboot", false});
      rows.push_back({kNotInstalled, "", call, marker, "off", !marker});
      rows.push_back({kWrongLocation, "", call, marker, "move", false});
      rows.push_back({kFailed, "", call, marker, "failed", false});
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "status " << static_cast<int>(row.status) << " " << row.message << " call "
                                      << static_cast<int>(row.call) << " marker " << row.marker);
    TempDir fresh;
    fs::path marker = fresh.path() / "camera-ext-asked";
    if (row.marker) write_text(marker, "");
    extension = std::make_shared<FakeCameraExtension>();
    extension->script = {{row.status, row.message}};
    *app->frame_stats->in_call = row.call == Call::frames_held ? 1 : 0;
    audio_busy = row.call == Call::audio_captured;
    CamExtContext c = context();
    c.marker = marker;
    camera_extension_check(c);
    extension->join();
    EXPECT_EQ(output_ext(*app), row.word);
    EXPECT_EQ(extension->activations.load(), row.activates ? 1 : 0);
    // The marker is made on the first offer and kept afterwards.
    EXPECT_EQ(fs::exists(marker), row.marker || row.status == CamExtStatus::kNotInstalled);
  }
}

TEST_F(CamExtFixture, TheStatusIsOffBeforeTheAnswerAndASecondAnswerIsIgnored) {
  extension->script = {{CamExtStatus::kNeedsApproval, ""}, {CamExtStatus::kWrongLocation, ""}};
  camera_extension_check(context());
  extension->join();
  EXPECT_EQ(output_ext(*app), "approve");
  std::vector<std::string> words;
  for (const auto& [event, text] : shell->events)
    words.push_back((*vz::core::parse_json(text))["output"]["ext"].get<std::string>());
  EXPECT_EQ(words, (std::vector<std::string>{"off", "approve"}));
}

TEST_F(CamExtFixture, WithoutAnExtensionNothingHappens) {
  extension.reset();
  CamExtContext c = context();
  // The product's camera in a build without its files.
  c.extension = system_camera_extension(CameraPlace{dir.path(), dir.path() / "vesmor-camera"});
  camera_extension_check(c);
  EXPECT_TRUE(shell->events.empty());
}

// ---- Microphone driver -------------------------------------------------------------------

TEST(DriverComparison, WhenTheInstalledDriverMustBeReplaced) {
  using D = std::optional<DriverInfo>;
  struct Row {
    const char* what;
    D own;
    D installed;
    bool install;
  };
  const std::vector<Row> rows = {
      {"no own driver", std::nullopt, DriverInfo{"1.0", "h"}, false},
      {"no own driver, none installed", std::nullopt, std::nullopt, false},
      {"none installed", DriverInfo{"1.0", "h"}, std::nullopt, true},
      {"same version and hash", DriverInfo{"1.0", "h"}, DriverInfo{"1.0", "h"}, false},
      {"same version, no hashes", DriverInfo{"1.0", std::nullopt}, DriverInfo{"1.0", std::nullopt}, false},
      {"other version", DriverInfo{"1.1", "h"}, DriverInfo{"1.0", "h"}, true},
      {"other hash", DriverInfo{"1.0", "h2"}, DriverInfo{"1.0", "h"}, true},
      {"hash against none", DriverInfo{"1.0", "h"}, DriverInfo{"1.0", std::nullopt}, true},
      {"none against a hash", DriverInfo{"1.0", std::nullopt}, DriverInfo{"1.0", "h"}, true},
      {"empty hash is a hash", DriverInfo{"1.0", ""}, DriverInfo{"1.0", std::nullopt}, true},
      {"its broker serves this program", DriverInfo{"1.0", "h", "/a/bin/vesmor"},
       DriverInfo{"1.0", "h", "/a/bin/vesmor"}, false},
      {"its broker serves another program", DriverInfo{"1.0", "h", "/b/bin/vesmor"},
       DriverInfo{"1.0", "h", "/a/bin/vesmor"}, true},
      {"its broker names no program", DriverInfo{"1.0", "h", "/a/bin/vesmor"}, DriverInfo{"1.0", "h", ""}, true},
      {"no own program to compare", DriverInfo{"1.0", "h"}, DriverInfo{"1.0", "h", "/a/bin/vesmor"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(driver_needs_install(row.own, row.installed), row.install);
  }
}

TEST_F(SetupFixture, TheDriverIsComparedOnlyForTheInstalledProgramAndTheKeeperAlwaysStarts) {
  struct Row {
    const char* what;
    std::optional<fs::path> exe;
    bool flag;
    MicExt mic_ext;
  };
  const std::vector<Row> rows = {
      {"installed", fs::path("/usr/bin/vesmor"), true, MicExt::kOk},
      {"build tree", fs::path("/home/me/vesmor/build/vesmor"), false, MicExt::kMove},
      {"unknown", std::nullopt, false, MicExt::kMove},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig f;
    f.env.load.executable = row.exe;
    int asked = 0;
    f.env.services.resource_driver = [] {
      return std::optional(std::pair(fs::path("/usr/share/vesmor/mic.driver"), DriverInfo{"2.0", "h"}));
    };
    f.env.services.installed_driver = [&]() -> std::optional<DriverInfo> {
      ++asked;
      return DriverInfo{"1.0", "h"};
    };
    (void)take_driver_needs_install();
    ASSERT_TRUE(setup_step(f.env));
    EXPECT_EQ(take_driver_needs_install(), row.flag);
    EXPECT_EQ(asked, row.flag ? 1 : 0);
    EXPECT_EQ(std::ranges::count(f.threads, "vz-mic-ext"), 1);
    auto state = f.env.registry->state<App>()->state.lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->mic_ext, row.mic_ext);
  }
}

// ---- Window events -----------------------------------------------------------------------

struct WindowFixture : ::testing::Test {
  TempDir dir;
  App app;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  FakeSetupShell shell;
  void SetUp() override { app.backend = backend; }
};

TEST_F(WindowFixture, FocusOfTheMainWindowGoesToTheFlag) {
  EXPECT_FALSE(on_window_event(app, shell, {"main", WindowEventKind::kFocused}));
  EXPECT_TRUE(app.window_focused.load());
  EXPECT_FALSE(on_window_event(app, shell, {"other", WindowEventKind::kUnfocused}));
  EXPECT_TRUE(app.window_focused.load());
  EXPECT_FALSE(on_window_event(app, shell, {"main", WindowEventKind::kUnfocused}));
  EXPECT_FALSE(app.window_focused.load());
  EXPECT_TRUE(shell.log.empty());
}

TEST_F(WindowFixture, ClosingTheMainWindowHidesItAndStopsTheListening) {
  set_voice_analysis_watch(true);
  EXPECT_TRUE(on_window_event(app, shell, {"main", WindowEventKind::kCloseRequested}));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"hide", "sync policy"}));
  EXPECT_EQ(backend->call_names(), std::vector<std::string>{"set_window_open"});
  EXPECT_FALSE(voice_analysis_watch.load());
}

TEST_F(WindowFixture, ACloseWithoutAMainWindowIsStillPrevented) {
  shell.has_window = false;
  EXPECT_TRUE(on_window_event(app, shell, {"main", WindowEventKind::kCloseRequested}));
  EXPECT_EQ(shell.log, std::vector<std::string>{"hide"});
  EXPECT_TRUE(backend->call_names().empty());
}

TEST_F(WindowFixture, OtherWindowsAndEventsAreLeftAlone) {
  EXPECT_FALSE(on_window_event(app, shell, {"picker", WindowEventKind::kCloseRequested}));
  EXPECT_FALSE(on_window_event(app, shell, {"main", WindowEventKind::kOther}));
  EXPECT_TRUE(shell.log.empty());
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

// The product's services answer through the voice side on the process's audio host.
TEST(DefaultSetupServices, MicrophoneChoiceAndInUseAreTheVoiceSides) {
  auto host = audio::FileAudioHost::from_json(core::Json::parse(R"({
    "devices": [{"id": 1, "uid": "usb-mic", "name": "USB Mic", "transport": "usb"},
                {"id": 3, "uid": "builtin-mic", "name": "Built-in Mic", "transport": "built-in"}],
    "default_input": 1,
    "processes": [{"running": true, "pid": 1, "id": "com.vesmor.camera"}]})"));
  ASSERT_TRUE(host);
  audio::set_process_audio_host(*host);
  const SetupServices services = default_setup_services();
  EXPECT_FALSE(services.audio_input_devices()) << "our own processes don't count";
  (*host)->set_processes({{true, 2, "org.example.call"}});
  EXPECT_TRUE(services.audio_input_devices());

  services.set_microphone("builtin-mic");
  EXPECT_EQ(voices::choose_device(**host)->name, "Built-in Mic");
  services.set_microphone("default");
  EXPECT_EQ(voices::choose_device(**host)->name, "USB Mic");
  EXPECT_EQ(list_microphones(), (std::vector<Microphone>{{"usb-mic", "USB Mic"}, {"builtin-mic", "Built-in Mic"}}));
  EXPECT_EQ(services.list_microphones(), list_microphones());
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST_F(SetupFixture, TheVoicePortGetsTheChosenVoiceOnceTheCacheIsSet) {
  // The product's env carries the live voice port.
  EXPECT_TRUE(dynamic_cast<LiveVoicePort*>(default_setup_env().voice_port.get()));
  auto port = std::make_shared<RecordingVoicePort>();
  env.voice_port = port;
  write_text(data() / "voices.json", R"({"chosen": "robot", "list": [
    {"id": "robot", "name": "Robot", "status": "ready", "files": "/v/robot", "shared": "/v/shared",
     "values": {"voice.pitch": 20}}]})");
  settings("");
  ASSERT_TRUE(run());
  ASSERT_EQ(port->loads().size(), 1u);
  ASSERT_TRUE(port->loads()[0]);
  EXPECT_EQ(port->loads()[0]->folders, (std::vector<fs::path>{"/v/robot", "/v/shared"}));
  EXPECT_EQ(*port->fx().find("voice.pitch"), 20);
  EXPECT_EQ(voices::voice_cache_dir(), cache_dir.path() / "coreml");
}

TEST_F(SetupFixture, ThePlaceModelGoesToTheBackendsCellAndTheUploader) {
  std::vector<std::move_only_function<void()>> bodies;
  env.start_thread = [&](std::string, std::move_only_function<void()> body) { bodies.push_back(std::move(body)); };
  std::vector<fs::path> folders;
  std::shared_ptr<vz::collect::PlaceModelCell> cell;
  std::shared_ptr<vz::collect::Uploader> slot;
  env.services.place_model = [&](const fs::path& models, std::shared_ptr<vz::collect::PlaceModelCell> c,
                                 std::shared_ptr<vz::collect::Uploader> s) {
    folders.push_back(models);
    cell = std::move(c);
    slot = std::move(s);
  };
  env.services.call_watcher = [](const std::shared_ptr<App>&) {};
  env.services.update_thread = [](const std::shared_ptr<App>&, const std::shared_ptr<update::Ready>&,
                                  const std::string&) {};
  env.services.voice_watcher = [](const std::shared_ptr<App>&) {};
  env.services.mic_ext_keeper = [](const std::shared_ptr<App>&) {};
  ASSERT_TRUE(run());
  for (auto& body : bodies) body();
  EXPECT_EQ(folders, std::vector<fs::path>{data() / "models"}) << "the writable models folder, once";
  ASSERT_TRUE(backend_inputs);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell, backend_inputs->place_model);
  EXPECT_EQ(slot, backend_inputs->cloud_uploader);
}

TEST_F(SetupFixture, TheCallWatcherStartsOnceWithTheApp) {
  std::vector<std::move_only_function<void()>> bodies;
  env.start_thread = [&](std::string, std::move_only_function<void()> body) { bodies.push_back(std::move(body)); };
  int watchers = 0;
  std::shared_ptr<App> watched;
  env.services.call_watcher = [&](const std::shared_ptr<App>& app) {
    ++watchers;
    watched = app;
  };
  env.services.update_thread = [](const std::shared_ptr<App>&, const std::shared_ptr<update::Ready>&,
                                  const std::string&) {};
  env.services.voice_watcher = [](const std::shared_ptr<App>&) {};
  env.services.mic_ext_keeper = [](const std::shared_ptr<App>&) {};
  env.services.place_model = [](const fs::path&, std::shared_ptr<vz::collect::PlaceModelCell>,
                                std::shared_ptr<vz::collect::Uploader>) {};
  auto handle = run();
  ASSERT_TRUE(handle);
  for (auto& body : bodies) body();
  EXPECT_EQ(watchers, 1);
  EXPECT_EQ(watched, handle->app);
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST_F(SetupFixture, TheFirstStateCarriesTheEyeModelsStatus) {
  backend->eye_status_answer = vz::backend::EyeStatus{true, std::nullopt, std::nullopt, false, true, true};
  auto handle = run();
  ASSERT_TRUE(handle);
  auto app = env.registry->state<App>();
  auto state = app->state.lock();
  EXPECT_EQ((*state)->eyes, backend->eye_status_answer);
  EXPECT_TRUE(backend_inputs && backend_inputs->eyes_dir == data() / "eyes");
}

}  // namespace
}  // namespace vz::app
