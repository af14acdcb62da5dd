// The installed virtual microphone on a private PipeWire and WirePlumber: the install script,
// run while PipeWire runs, makes the source node "Vesmor Microphone" without a restart; the
// installed broker serves this test as its writer; pw-record reading the node makes it "running"
// for the product's worker, which connects to the ring and feeds it; the recording holds the tone.
// Only systemctl is a fake. The capture is this test's: 10 ms blocks paced in real time. A broker
// restart under the call and a second copy of the program that comes and goes are heard there too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include "fakes/mic_ports.h"
#include "mic_test_support.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/audio/pipewire_host.h"
#include "vz/mic/handshake.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using mic::test::Child;
using namespace std::chrono_literals;

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds wait = 10s) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);  // waiting on other processes
  }
  return done();
}

// Sets environment variables for the life of the object.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One copy of the program's microphone side: its own microphone playing a tone, from `sound_after`
// on (a microphone still opening while the worker takes the ring), and the product's worker passing
// every 250 ms, until the object ends: then its sound and its ring end together, as they do when
// the program's process ends.
class Copy {
 public:
  explicit Copy(double tone, std::chrono::milliseconds sound_after = 0ms) : worker_(mic.ports) {
    microphone_ = std::thread([this, tone, sound_after] {
      if (wait(sound_after)) mic.play_tone_until(stop_, tone);
    });
    passes_ = std::thread([this] {
      do {
        worker_.pass();
      } while (wait(250ms));
    });
  }
  ~Copy() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ended_.notify_all();
    passes_.join();
    microphone_.join();
  }
  test::ProductMicPorts mic;

 private:
  // False once the copy ends.
  bool wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    return !ended_.wait_for(lock, how_long, [this] { return stop_.load(); });
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> stop_{false};
  MicExtWorker worker_;
  std::thread microphone_;
  std::thread passes_;
};

// A call app's recording of Vesmor Microphone with pw-record, `seconds` long.
std::unique_ptr<Child> record(const std::string& out, int seconds) {
  return std::make_unique<Child>(std::vector<std::string>{"/usr/bin/timeout", "-s", "INT", std::to_string(seconds),
                                                          VZ_PW_RECORD, "--target", "vesmor_microphone", "--rate",
                                                          "48000", "--channels", "1", "--format", "f32", out});
}

// What a recording holds in 20 ms blocks: the tone that fills each block, or none when it is silent
// or holds none of them (tones of whole periods in 20 ms, multiples of 50 Hz, tell each other apart).
std::vector<std::optional<double>> tones_heard(const std::vector<float>& samples, std::vector<double> tones) {
  std::vector<std::optional<double>> blocks;
  for (size_t at = 0; at + 960 <= samples.size(); at += 960) {
    std::optional<double> heard;
    for (double tone : tones) {
      if (mic::test::tone_share(samples.data() + at, 960, tone, 48000) > 0.5) heard = tone;
    }
    blocks.push_back(heard);
  }
  return blocks;
}

// The longest run of blocks without any of `tones` after the first one heard, in seconds.
double longest_gap(const std::vector<std::optional<double>>& blocks, std::vector<double> tones) {
  size_t longest = 0, run = 0;
  bool begun = false;
  for (const auto& heard : blocks) {
    if (heard && std::ranges::find(tones, *heard) != tones.end()) {
      begun = true;
      run = 0;
    } else if (begun) {
      longest = std::max(longest, ++run);
    }
  }
  return double(longest) * 0.02;
}

// The virtual microphone installed into a temporary home while a private PipeWire runs, and its
// installed broker serving this test as its writer.
class MicPipeWireLive : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", (home() / "config").string());
    env_.set("XDG_DATA_HOME", (home() / "data").string());
    vz::test::write_text(home() / "bin/systemctl", "#!/bin/sh\nexit 0\n");
    chmod((home() / "bin/systemctl").c_str(), 0755);
    env_.set("PATH", (home() / "bin").string() + ":" + std::getenv("PATH"));

    session_ = std::make_unique<Child>(mic::test::pipewire_session());
    ASSERT_TRUE(eventually([] {
      auto o = Child::with_argv({VZ_PW_CLI, "info", "0"});
      o.stdout_to_log = true;
      return Child(o).wait_exit() == 0;
    }));
    Child install(std::vector<std::string>{"/bin/bash", VZ_INSTALL_SCRIPT, VZ_CARRIED_DRIVER, self()});
    ASSERT_EQ(install.wait_exit(), 0) << (install.lines().empty() ? "" : install.lines().back());
    start_broker();
    audio::set_process_audio_host(audio::make_pipewire_host());
  }
  void TearDown() override { audio::set_process_audio_host(nullptr); }

  fs::path home() const { return runtime_.home(); }
  static std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

  // systemd would start the installed broker on the first request; here it listens on the test name
  // of the same socket, allowing this test as its writer.
  void start_broker() {
    broker_.reset();
    const fs::path installed = home() / "data/vesmor/VesmorMicrophone.driver/Contents";
    broker_ = std::make_unique<Child>(std::vector<std::string>{(installed / "vesmor-mic-broker").string(), "--test",
                                                               VZ_MIC_SERVICE, "--writer", self()});
    ASSERT_TRUE(broker_->wait_for_line("broker: up:"));
  }

  mic::test::TempRuntime runtime_;
  Env env_;
  std::unique_ptr<Child> session_;
  std::unique_ptr<Child> broker_;
};

TEST_F(MicPipeWireLive, ACallAppRecordsTheFeedFromTheInstalledVesmorMicrophone) {
  test::ProductMicPorts mic;

  // The node is there, made by the script, and nobody reads it yet.
  ASSERT_TRUE(eventually([&] { return mic.ports.virtual_mic().has_value(); }));
  EXPECT_FALSE(mic.ports.virtual_mic()->reading);

  std::atomic<bool> stop{false};
  std::thread microphone([&] { mic.play_tone_until(stop); });

  MicExtWorker worker(mic.ports);
  std::atomic<bool> passes_stop{false};
  std::thread passes([&] {
    while (!passes_stop.load()) {
      worker.pass();
      std::this_thread::sleep_for(250ms);
    }
  });

  // A call app records; the worker sees the node running, connects as the writer and feeds it.
  // Linking the recorder can eat into its time on a loaded machine: a short or silent recording is
  // taken again (bounded).
  const std::string out = (home() / "out.wav").string();
  double share = 0;
  std::vector<float> samples;
  for (int attempt = 0; attempt < 3 && share < 0.95; ++attempt) {
    record(out, 5)->wait_exit();
    samples = mic::test::read_floats(out, true);
    if (samples.size() >= 48000)
      share = mic::test::tone_share(samples.data() + samples.size() - 24000, 4800, 440, 48000);
  }
  passes_stop = true;
  passes.join();
  stop = true;
  microphone.join();

  EXPECT_GT(share, 0.95) << samples.size() << " samples";
  EXPECT_TRUE(mic.logged("Vesmor Microphone: connected to its ring"));
  // The installed broker gave this test, the writer it was told to allow, the ring.
  const std::string writer = "broker: writer pid " + std::to_string(getpid()) + " ";
  ASSERT_TRUE(broker_->wait_for_line(writer));
  for (const auto& line : broker_->lines()) {
    if (line.find(writer) != std::string::npos) {
      EXPECT_TRUE(line.ends_with("given the ring")) << line;
    }
  }
}

// The writer goes on writing its ring while the broker is away and the call's device goes on
// reading it, until both have their new rings: the call hears nothing of the restart.
TEST_F(MicPipeWireLive, ABrokerRestartUnderACallLeavesNoSilence) {
  Copy copy(450);
  const std::string out = (home() / "out.wav").string();
  auto call = record(out, 8);
  ASSERT_TRUE(eventually([&] { return copy.mic.logged("Vesmor Microphone: connected to its ring"); }));
  std::this_thread::sleep_for(2s);
  // The broker goes away under the call and its socket is back 600 ms later: the worker's passes
  // find it missing at least twice.
  broker_->kill_now();
  std::this_thread::sleep_for(600ms);
  start_broker();
  call->wait_exit();

  const auto blocks = tones_heard(mic::test::read_floats(out, true), {450});
  ASSERT_GE(blocks.size(), 300u);
  const double gap = longest_gap(blocks, {450});
  std::printf("silence at a broker restart: %.2f s\n", gap);
  EXPECT_LT(gap, 0.25);
  EXPECT_EQ(blocks.back(), 450.0) << "the call hears the voice again";
}

// A later copy takes the microphone while its own microphone is still opening: the call goes on
// hearing the earlier copy until the later one's sound comes. When the later copy ends, the earlier
// one's sound is there again at once. Neither switch leaves the call a quarter second of silence.
TEST_F(MicPipeWireLive, TwoCopiesTheLaterTakesOverAndWhenItEndsTheEarlierIsBackWithoutSilence) {
  const std::string out = (home() / "out.wav").string();
  auto call = record(out, 8);
  Copy earlier(450);
  ASSERT_TRUE(eventually([&] { return earlier.mic.logged("Vesmor Microphone: connected to its ring"); }));
  std::this_thread::sleep_for(1s);
  auto later = std::make_unique<Copy>(650, 600ms);
  ASSERT_TRUE(eventually([&] { return later->mic.logged("Vesmor Microphone: connected to its ring"); }));
  std::this_thread::sleep_for(2s);
  later.reset();  // the later copy ends
  call->wait_exit();

  const auto blocks = tones_heard(mic::test::read_floats(out, true), {450, 650});
  ASSERT_GE(blocks.size(), 300u);
  const auto later_first = std::find(blocks.begin(), blocks.end(), std::optional<double>(650));
  const auto last_later = std::find(blocks.rbegin(), blocks.rend(), std::optional<double>(650));
  ASSERT_NE(last_later, blocks.rend()) << "the later copy is heard while both run";
  ASSERT_NE(std::find(blocks.begin(), later_first, std::optional<double>(450)), later_first)
      << "the earlier copy is heard first";
  const auto first_back = std::find(last_later.base(), blocks.end(), std::optional<double>(450));
  ASSERT_NE(first_back, blocks.end()) << "the earlier copy is heard again";
  std::printf("the earlier copy heard again %.2f s after the later one's last sound, the longest silence %.2f s\n",
              double(first_back - last_later.base()) * 0.02, longest_gap(blocks, {450, 650}));
  EXPECT_LT(longest_gap(blocks, {450, 650}), 0.25);
  EXPECT_EQ(std::count(later_first, last_later.base(), std::optional<double>(450)), 0)
      << "the earlier copy is heard while the later one is";
  EXPECT_EQ(std::count(last_later.base(), blocks.end(), std::optional<double>(650)), 0);
  EXPECT_EQ(blocks.back(), 450.0);
}

}  // namespace
}  // namespace vz::app
