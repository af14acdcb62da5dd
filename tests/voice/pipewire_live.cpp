// The audio host on a private PipeWire: a tone source made by pw-loopback and pw-play, a null
// sink as the default output, pw-record as another program capturing.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "mic_test_support.h"
#include "vz/audio/pipewire_host.h"
#include "vz/collect/recorder/wav.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/mic_services.h"
#include "vz/test/error_text.h"
#include "vz/test/print_stacks.h"
#include "vz/voices/monitor.h"

namespace vz::voices {
namespace {

using mic::test::Child;
using vz::test::error_text;
using namespace std::chrono_literals;

int run(std::vector<std::string> argv) { return Child(std::move(argv)).wait_exit(); }

// Generous: a private PipeWire and WirePlumber starting beside a dozen other tests once took longer
// than 10 s to show the test's nodes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds wait = 30s) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

void write_tone(const std::string& path, double seconds) {
  const uint32_t rate = 48000;
  std::vector<float> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
  std::ofstream out(path, std::ios::binary);
  const auto header = collect::wav_header(rate, samples.size());
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out.write(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

struct Events {
  std::mutex mutex;
  std::vector<std::string> infos;  // "" for none
  std::vector<MicChunk> chunks;
  std::vector<int64_t> ages_ns;  // now − chunk time when it arrived
  MicCallback callback() {
    return [this](const MicEvent& event) {
      std::lock_guard lock(mutex);
      if (const auto* d = std::get_if<backend::MicDescription>(&event)) {
        infos.push_back(d->info ? d->info->device : "");
        return;
      }
      const auto& chunk = std::get<MicChunk>(event);
      ages_ns.push_back(static_cast<int64_t>(audio::host_now_ns()) - static_cast<int64_t>(chunk.host_time_ns));
      chunks.push_back(chunk);
    };
  }
  size_t samples_since(size_t first_chunk) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (size_t i = first_chunk; i < chunks.size(); ++i) n += chunks[i].samples.size();
    return n;
  }
};

class PipeWireLive : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_for_a_hang();
    tone_ = runtime_.home() + "/tone.wav";
    write_tone(tone_, 60);
    session_ = std::make_unique<Child>(mic::test::pipewire_session());
    ASSERT_TRUE(eventually([] { return run({VZ_PW_CLI, "info", "0"}) == 0; }));
    ASSERT_EQ(run({VZ_PW_CLI, "create-node", "adapter",
                   "{ factory.name=support.null-audio-sink node.name=vz_test_sink node.description=\"Test Sink\" "
                   "media.class=Audio/Sink audio.position=[FL FR] object.linger=true }"}),
              0);
    start_source();
    host_ = audio::make_pipewire_host();
    audio::set_process_audio_host(host_);
    ASSERT_TRUE(eventually([] {
      for (const MicEntry& m : list_microphones())
        if (m.uid == "vz_test_source") return true;
      return false;
    }));
    // The defaults go into WirePlumber's "default" metadata, which a WirePlumber starting late
    // beside other tests may not have made yet (pw-metadata then sets nothing and still succeeds):
    // they are set again until the host sees the test's sink and source. WirePlumber reads a
    // configured default only when it is typed as JSON; untyped, it is kept but ignored, and the
    // default is whichever sink WirePlumber found first with ports, at times the loopback's.
    ASSERT_TRUE(eventually([this] {
      if (defaults_taken()) return true;
      EXPECT_EQ(run({VZ_PW_METADATA, "0", "default.configured.audio.sink", "{ \"name\": \"vz_test_sink\" }",
                     "Spa:String:JSON"}),
                0);
      EXPECT_EQ(run({VZ_PW_METADATA, "0", "default.configured.audio.source", "{ \"name\": \"vz_test_source\" }",
                     "Spa:String:JSON"}),
                0);
      return false;
    })) << "the \"default\" metadata (pw-metadata 0):\n"
        << default_metadata() << "the host's defaults: " << host_defaults()
        << "\nthe graph's clients, nodes and metadata:\n"
        << graph_names();
  }
  // What the "default" metadata holds for the whole graph, for a failure's message.
  static std::string default_metadata() {
    Child all(Child::Options{.argv = {VZ_PW_METADATA, "0"}, .stdout_to_log = true});
    std::string text;
    if (!all.read_to_end()) return text;
    for (const std::string& line : all.lines()) text += line + "\n";
    return text;
  }
  // The host's default output and input as it sees them, for a failure's message.
  std::string host_defaults() {
    const auto out = host_->default_output();
    const auto in = host_->default_input();
    return "output " + (out ? "\"" + out->name + "\"" : std::string("none")) + ", input " +
           (in ? std::to_string(*in) : std::string("none"));
  }
  void TearDown() override {
    audio::set_process_audio_host(nullptr);
    host_.reset();
    watchdog_.request_stop();
  }
  // A test takes a few seconds; one still running after a minute is stuck, and every thread's
  // stack says where before the test's time runs out.
  void watch_for_a_hang() {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // gdb may attach
    watchdog_ = std::jthread([](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      if (stopped.wait_for(lock, stop, 60s, [&stop] { return stop.stop_requested(); })) return;
      std::fprintf(stderr, "PipeWireLive: still running after 60 s\n");
      vz::test::print_stacks(::getpid(), "PipeWireLive");
    });
  }
  bool defaults_taken() {
    const auto out = host_->default_output();
    const auto in = host_->default_input();
    if (!out || out->name != "Test Sink" || !in) return false;
    for (const audio::InputDevice& device : host_->input_devices()) {
      if (device.id == *in) return device.uid == "vz_test_source";
    }
    return false;
  }
  void start_source() {
    loopback_ = std::make_unique<Child>(std::vector<std::string>{
        VZ_PW_LOOPBACK, "-m", "[FL]", "--capture-props=media.class=Audio/Sink node.name=vz_tone_in audio.position=[FL]",
        "--playback-props=media.class=Audio/Source node.name=vz_test_source node.description=\"Test Tone\" "
        "audio.position=[FL]"});
    ASSERT_TRUE(eventually([] { return run({VZ_PW_CLI, "info", "vz_tone_in"}) == 0; }));
    auto start_player = [this] {
      play_ = std::make_unique<Child>(
          std::vector<std::string>{VZ_PW_PLAY, "--target", "vz_tone_in", "-P", "{ node.name=vz_tone_player }", tone_});
    };
    start_player();
    // WirePlumber links the player to the loopback in its own time (seconds later on a busy
    // machine). One that doesn't know the loopback yet links it to the default sink instead and
    // leaves it there: the player is then moved, as a volume control moves a stream. One that
    // knows no sink with ports at all yet tells the player "no node available", and it ends: it
    // is started again.
    ASSERT_TRUE(eventually([&] {
      const std::optional<bool> linked = tone_linked();
      if (linked == false) move_player();
      if (!linked && play_->ended()) start_player();
      return linked == true;
    })) << "the links (pw-link -l):\n"
        << links_seen() << "the graph's clients, nodes and metadata:\n"
        << graph_names();
  }
  // The names of the graph's clients, nodes and metadata, for a failure's message.
  static std::string graph_names() {
    std::string text;
    for (const char* type : {"Client", "Node", "Metadata"}) {
      Child ls(Child::Options{.argv = {VZ_PW_CLI, "ls", type}, .stdout_to_log = true});
      if (!ls.read_to_end()) continue;
      for (const std::string& line : ls.lines()) {
        if (line.find("application.name") != std::string::npos || line.find("node.name") != std::string::npos ||
            line.find("metadata.name") != std::string::npos || line.find("\tid ") != std::string::npos)
          text += line + "\n";
      }
    }
    return text;
  }
  static std::string& links_seen() {
    static std::string text;
    return text;
  }
  // Whether the player plays into the loopback only; nothing while it has no links yet.
  static std::optional<bool> tone_linked() {
    Child links(Child::Options{.argv = {VZ_PW_LINK, "-l"}, .stdout_to_log = true});
    if (!links.read_to_end() || links.wait_exit() != 0) return std::nullopt;
    links_seen().clear();
    for (const std::string& line : links.lines()) links_seen() += line + "\n";
    std::string port;
    size_t to_loopback = 0, elsewhere = 0;
    for (const std::string& line : links.lines()) {
      if (!line.starts_with(" ")) {
        port = line;
      } else if (port.starts_with("vz_tone_player:") && line.find("|-> ") != std::string::npos) {
        ++(line.find("|-> vz_tone_in:") != std::string::npos ? to_loopback : elsewhere);
      }
    }
    if (to_loopback + elsewhere == 0) return std::nullopt;
    return elsewhere == 0;
  }
  static void move_player() {
    Child info(Child::Options{.argv = {VZ_PW_CLI, "info", "vz_tone_player"}, .stdout_to_log = true});
    if (!info.read_to_end() || info.wait_exit() != 0) return;
    for (const std::string& line : info.lines()) {
      if (const auto at = line.find("id: "); at != std::string::npos && line.find_first_not_of("\t ") == at) {
        (void)run({VZ_PW_METADATA, line.substr(at + 4), "target.object", "vz_tone_in"});
        return;
      }
    }
  }
  void stop_source() {
    play_.reset();
    loopback_.reset();
  }

  mic::test::TempRuntime runtime_;
  std::string tone_;
  std::unique_ptr<Child> session_, loopback_, play_;
  std::shared_ptr<audio::AudioHost> host_;
  std::jthread watchdog_;
};

TEST_F(PipeWireLive, CaptureHearsTheToneFollowsTheDeviceAndOthersCaptureIsSeen) {
  Events events;
  auto id = mic_subscribe(1, events.callback());
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(eventually([&] { return events.samples_since(0) >= 48000 + 9600; }));
  {
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.infos.front(), "Test Tone");
    std::vector<float> heard;
    for (const MicChunk& c : events.chunks) {
      EXPECT_EQ(c.rate, 48000u);
      heard.insert(heard.end(), c.samples.begin(), c.samples.end());
    }
    EXPECT_GT(mic::test::block_tone_share(heard.data() + 9600, 48000, 440, 48000), 0.5);
    for (size_t i = 5; i < events.ages_ns.size(); ++i) {
      EXPECT_GT(events.ages_ns[i], -100'000'000);
      EXPECT_LT(events.ages_ns[i], 100'000'000);
    }
  }
  // Another program capturing counts; our own capture does not.
  EXPECT_FALSE(mic_in_use_elsewhere());
  {
    Child record(std::vector<std::string>{VZ_PW_RECORD, "--target", "vz_test_source", runtime_.home() + "/r.wav"});
    EXPECT_TRUE(eventually([] { return mic_in_use_elsewhere(); }));
  }
  EXPECT_TRUE(eventually([] { return !mic_in_use_elsewhere(); }));

  // The source goes away, then comes back.
  size_t infos_before = 0;
  {
    std::lock_guard lock(events.mutex);
    infos_before = events.infos.size();
  }
  stop_source();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(events.mutex);
    return events.infos.size() > infos_before && events.infos.back().empty();
  }));
  size_t chunks_before = 0;
  {
    std::lock_guard lock(events.mutex);
    chunks_before = events.chunks.size();
    infos_before = events.infos.size();
  }
  start_source();
  ASSERT_TRUE(eventually([&] { return events.samples_since(chunks_before) >= 4800; }));
  {
    std::lock_guard lock(events.mutex);
    ASSERT_GT(events.infos.size(), infos_before);
    EXPECT_EQ(events.infos.back(), "Test Tone");
  }
  mic_unsubscribe(1, *id);
}

// Whether the graph has a capture stream of ours.
bool own_capture_present() {
  Child ls(Child::Options{.argv = {VZ_PW_CLI, "ls", "Node"}, .stdout_to_log = true});
  if (!ls.read_to_end()) return true;
  bool ours = false, capture = false;
  for (const std::string& line : ls.lines()) {
    if (line.find(", type ") != std::string::npos) ours = capture = false;
    ours = ours || line.find("application.name = \"Vesmor\"") != std::string::npos;
    capture = capture || line.find("media.class = \"Stream/Input/Audio\"") != std::string::npos;
    if (ours && capture) return true;
  }
  return false;
}

// Each graph cycle queues a capture stream's process call to the loop thread; one still queued
// when the stream is closed would run on the freed stream. Short cycles keep one queued almost
// always, and freed memory is zeroed meanwhile, so such a call walks null listeners and crashes
// instead of reading what the freed stream left behind. Each stream is closed only once the next
// one delivers, and the next starts once the loop thread has run its queue past the closed one's
// leftovers: the freed memory cannot have been reused meanwhile.
TEST_F(PipeWireLive, CaptureStreamsClosedWhileTheToneFlowsLeaveNoCallBehind) {
  ASSERT_EQ(run({VZ_PW_METADATA, "-n", "settings", "0", "clock.force-quantum", "64"}), 0);
  const std::optional<audio::DeviceId> source = host_->default_input();
  ASSERT_TRUE(source);
  mallopt(M_PERTURB, 0x100);  // freed memory is filled with zero bytes (new memory with 0xff)
  std::unique_ptr<audio::Unit> previous;
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto unit = host_->start_input(*source, 48000, [calls](std::span<const float>, std::optional<uint64_t>) {
      calls->fetch_add(1, std::memory_order_relaxed);
    });
    ASSERT_TRUE(unit) << "attempt " << attempt << ": " << unit.error();
    ASSERT_TRUE(eventually([&] { return calls->load() >= 5; }, 10s)) << "attempt " << attempt;
    previous.reset();
    const int seen = calls->load();
    ASSERT_TRUE(eventually([&] { return calls->load() >= seen + 3; }, 10s)) << "attempt " << attempt;
    previous = std::move(*unit);
  }
  previous.reset();
  mallopt(M_PERTURB, 0);
}

// A unit let go on the loop thread itself (here by a host listener) cannot wait there for the
// loop's queue: its stream is closed all the same, and its callback is not called again.
TEST_F(PipeWireLive, ACaptureStreamLetGoOnTheLoopThreadIsClosed) {
  const std::optional<audio::DeviceId> source = host_->default_input();
  ASSERT_TRUE(source);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto unit = host_->start_input(*source, 48000, [calls](std::span<const float>, std::optional<uint64_t>) {
    calls->fetch_add(1, std::memory_order_relaxed);
  });
  ASSERT_TRUE(unit) << unit.error();
  ASSERT_TRUE(eventually([&] { return calls->load() >= 5; }, 10s));
  ASSERT_TRUE(own_capture_present());
  struct Held {
    std::mutex mutex;
    std::unique_ptr<audio::Unit> unit;
    std::atomic<int> calls_when_let_go{-1};
  };
  auto held = std::make_shared<Held>();
  held->unit = std::move(*unit);
  const uint64_t listener = host_->add_listener([held, calls](audio::HostChange change, audio::DeviceId) {
    if (change != audio::HostChange::kDeviceList) return;
    std::lock_guard lock(held->mutex);
    if (!held->unit) return;
    held->unit.reset();
    held->calls_when_let_go.store(calls->load());
  });
  ASSERT_EQ(run({VZ_PW_CLI, "create-node", "adapter",
                 "{ factory.name=support.null-audio-sink node.name=vz_other_source "
                 "media.class=Audio/Source/Virtual audio.position=[FL] object.linger=true }"}),
            0);
  ASSERT_TRUE(eventually([&] { return held->calls_when_let_go.load() >= 0; }));
  EXPECT_TRUE(eventually([] { return !own_capture_present(); }));
  std::unique_ptr<audio::Unit> left;  // let go here, not under the host's listener lock
  {
    std::lock_guard lock(held->mutex);
    left = std::move(held->unit);
  }
  host_->remove_listener(listener);
  EXPECT_EQ(calls->load(), held->calls_when_let_go.load());
}

TEST_F(PipeWireLive, TheMonitorPlaysTheRingOnTheDefaultSink) {
  ASSERT_EQ(error_text(output_monitor(true)), std::nullopt);
  std::atomic<bool> feeding{true};
  // 10 ms blocks in real time, kept 60 ms ahead: the ring plays from a 20 ms fill, and a block of
  // this thread that a loaded machine wakes late must not leave it empty (an underrun is silence
  // and a jump in the tone). The ring keeps at most 150 ms.
  std::thread feeder([&] {
    std::vector<float> block(480);
    uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now() - 60ms;
    while (feeding) {
      for (float& s : block) s = 0.4f * static_cast<float>(std::sin(2 * M_PI * 440.0 * frame++ / 48000));
      monitor_write(block, 48000);
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
  const std::string out = runtime_.home() + "/monitor.wav";
  {
    Child record(std::vector<std::string>{"/usr/bin/timeout", "-s", "INT", "3", VZ_PW_RECORD, "--target",
                                          "vz_test_sink", "-P", "{ stream.capture.sink=true }", "--format", "f32",
                                          "--rate", "48000", "--channels", "1", out});
    record.wait_exit();
  }
  feeding = false;
  feeder.join();
  EXPECT_EQ(error_text(output_monitor(false)), std::nullopt);
  const std::vector<float> heard = mic::test::read_floats(out, true);
  ASSERT_GT(heard.size(), 48000u);
  EXPECT_GT(mic::test::block_tone_share(heard.data() + heard.size() - 36000, 24000, 440, 48000), 0.5);
}

TEST_F(PipeWireLive, TheProbeListsAndRecords) {
  Child list(Child::Options{.argv = {VZ_AUDIO_PROBE, "list"}, .stdout_to_log = true});
  EXPECT_EQ(list.wait_exit(), 0);
  bool listed = false;
  for (const auto& line : list.lines()) listed = listed || line == "microphone\tvz_test_source\tTest Tone";
  EXPECT_TRUE(listed);
  const std::string out = runtime_.home() + "/probe.wav";
  Child record(Child::Options{.argv = {VZ_AUDIO_PROBE, "record", "2", out}, .stdout_to_log = true});
  EXPECT_EQ(record.wait_exit(), 0);
  const std::vector<float> heard = mic::test::read_floats(out, true);
  ASSERT_EQ(heard.size(), 96000u);
  EXPECT_GT(mic::test::block_tone_share(heard.data() + 48000, 48000, 440, 48000), 0.5);
}

}  // namespace
}  // namespace vz::voices
