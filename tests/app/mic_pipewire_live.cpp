// The installed virtual microphone on a private PipeWire and WirePlumber: the install script,
// run while PipeWire runs, makes the source node "Vesmor Microphone" without a restart; the
// installed broker serves this test as its writer; pw-record reading the node makes it "running"
// for the product's worker, which connects to the ring and feeds it; the recording holds the tone.
// Only systemctl is a fake. The capture is this test's: 10 ms blocks paced in real time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

TEST(MicPipeWireLive, ACallAppRecordsTheFeedFromTheInstalledVesmorMicrophone) {
  mic::test::TempRuntime runtime;
  const fs::path home = runtime.home();
  Env env;
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("XDG_DATA_HOME", (home / "data").string());
  vz::test::write_text(home / "bin/systemctl", "#!/bin/sh\nexit 0\n");
  chmod((home / "bin/systemctl").c_str(), 0755);
  env.set("PATH", (home / "bin").string() + ":" + std::getenv("PATH"));

  Child session(mic::test::pipewire_session());
  ASSERT_TRUE(eventually([] {
    auto o = Child::with_argv({VZ_PW_CLI, "info", "0"});
    o.stdout_to_log = true;
    return Child(o).wait_exit() == 0;
  }));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  Child install(std::vector<std::string>{"/bin/bash", VZ_INSTALL_SCRIPT, VZ_CARRIED_DRIVER, self});
  ASSERT_EQ(install.wait_exit(), 0) << (install.lines().empty() ? "" : install.lines().back());
  const fs::path installed = home / "data/vesmor/VesmorMicrophone.driver/Contents";
  // systemd would start the installed broker on the first request; here it listens on the test name
  // of the same socket, allowing this test as its writer.
  Child broker(
      std::vector<std::string>{(installed / "vesmor-mic-broker").string(), "--test", VZ_MIC_SERVICE, "--writer", self});
  ASSERT_TRUE(broker.wait_for_line("broker: up:"));

  auto host = audio::make_pipewire_host();
  audio::set_process_audio_host(host);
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
  const std::string out = (home / "out.wav").string();
  double share = 0;
  std::vector<float> samples;
  for (int attempt = 0; attempt < 3 && share < 0.95; ++attempt) {
    Child record(std::vector<std::string>{"/usr/bin/timeout", "-s", "INT", "5", VZ_PW_RECORD, "--target",
                                          "vesmor_microphone", "--rate", "48000", "--channels", "1", "--format", "f32",
                                          out});
    record.wait_exit();
    samples = mic::test::read_floats(out, true);
    if (samples.size() >= 48000)
      share = mic::test::tone_share(samples.data() + samples.size() - 24000, 4800, 440, 48000);
  }
  passes_stop = true;
  passes.join();
  stop = true;
  microphone.join();
  audio::set_process_audio_host(nullptr);

  EXPECT_GT(share, 0.95) << samples.size() << " samples";
  EXPECT_TRUE(mic.logged("Vesmor Microphone: connected to its ring"));
  // The installed broker gave this test, the writer it was told to allow, the ring.
  const std::string writer = "broker: writer pid " + std::to_string(getpid()) + " ";
  ASSERT_TRUE(broker.wait_for_line(writer));
  for (const auto& line : broker.lines()) {
    if (line.find(writer) != std::string::npos) {
      EXPECT_TRUE(line.ends_with("given the ring")) << line;
    }
  }
}

}  // namespace
}  // namespace vz::app
