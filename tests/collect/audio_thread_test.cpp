#include "vz/collect/recorder/audio_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "vz/collect/recorder/wav.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::collect::AudioBegin;
using vz::collect::AudioChunk;
using vz::collect::AudioDevices;
using vz::collect::AudioFrom;
using vz::collect::AudioMsg;
using vz::collect::AudioQuit;
using vz::collect::AudioRecorder;
using vz::collect::DeviceInfo;
using vz::collect::next_audio_index;
using vz::collect::RecorderClock;
using vz::collect::WavReader;
using vz::core::Json;
using vz::test::read_text;
using vz::test::TempDir;

const DeviceInfo kMic{"Desk Mic", "USB", "Speakers", "Built-in"};

class AudioRecorderTest : public testing::Test {
 protected:
  AudioRecorderTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_.monotonic = [this] { return std::chrono::steady_clock::time_point(now_); };
    clock_.wall = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1773742500)) + now_;  // 2026-03-17 10:15:00 UTC
    };
    recorder_ = std::make_unique<AudioRecorder>(clock_);
  }

  void arm() {
    recorder_->handle(AudioDevices{kMic});
    recorder_->handle(AudioBegin{std::nullopt, dir_.path(), 0});
  }
  void chunk(double t_ms, std::size_t samples = 480, std::uint32_t rate = 48000) {
    recorder_->handle(AudioChunk{std::vector<float>(samples, 0.25f), t_ms, rate});
  }
  Json side(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.json", index);
    return vz::core::parse_json(read_text(dir_.path() / "audio" / name)).value();
  }
  bool wav_exists(const char* name) { return fs::exists(dir_.path() / "audio" / name); }

  TempDir dir_;
  std::chrono::nanoseconds now_{0};
  RecorderClock clock_;
  std::unique_ptr<AudioRecorder> recorder_;
};

TEST_F(AudioRecorderTest, ChunksBeforeFolderOrDevicesAreDropped) {
  chunk(0);
  recorder_->handle(AudioBegin{std::nullopt, dir_.path(), 0});
  chunk(10);  // no devices yet
  EXPECT_FALSE(fs::exists(dir_.path() / "audio"));
  recorder_->handle(AudioDevices{kMic});
  chunk(20);
  EXPECT_TRUE(wav_exists("00.wav"));
}

TEST_F(AudioRecorderTest, FreshFileIsTheBareHeaderWithItsSideFile) {
  arm();
  recorder_->handle(AudioChunk{{}, 5, 48000});  // empty chunks open nothing
  EXPECT_FALSE(wav_exists("00.wav"));
  chunk(1000);
  // The header is rewritten at refreshes and closing; samples follow it at once.
  EXPECT_EQ(fs::file_size(dir_.path() / "audio" / "00.wav"), 58u + 4 * 480);
  const std::string wav = read_text(dir_.path() / "audio" / "00.wav").substr(0, 58);
  const auto header = vz::collect::wav_header(48000, 0);
  EXPECT_EQ(wav, std::string(header.begin(), header.end()));
  EXPECT_EQ(vz::core::to_pretty_json(side(0)),
            "{\n  \"device\": \"Desk Mic\",\n  \"transport\": \"USB\",\n  \"output\": \"Speakers\",\n"
            "  \"output_transport\": \"Built-in\",\n  \"sr\": 48000,\n  \"channels\": 1,\n"
            "  \"t0_ms\": 1000.0,\n  \"seconds\": 0.0,\n  \"from\": \"call\",\n"
            "  \"date\": \"2026-03-17\",\n  \"ended\": null,\n  \"sync\": [\n    [\n      0,\n"
            "      1000.0\n    ]\n  ]\n}");
}

TEST_F(AudioRecorderTest, ContinuityDecidesWhereFilesSplit) {
  arm();
  chunk(1000);
  chunk(1010);  // expected 1010: same file
  chunk(1031);  // expected 1020, tolerance 5: a new file
  EXPECT_TRUE(wav_exists("01.wav"));
  EXPECT_EQ(side(1)["t0_ms"], 1031.0);
  EXPECT_EQ(side(0)["seconds"], 0.02);
  EXPECT_EQ(side(0)["sync"], Json::parse("[[0,1000.0],[960,1020.0]]"));
  EXPECT_FALSE(side(0)["ended"].is_null());
  // The closed file's header holds its samples.
  auto reader = WavReader::open(dir_.path() / "audio" / "00.wav");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->frames, 960u);

  struct Step {
    const char* name;
    std::function<void()> act;
    std::uint32_t rate;  // of the chunk sent after it
    bool splits;
  };
  std::uint32_t files = 2;
  double t = 1041;  // the open file 01 (48 kHz) expects this next
  const Step steps[] = {
      {"same devices again", [&] { recorder_->handle(AudioDevices{kMic}); }, 48000, false},
      {"same label again", [&] { recorder_->handle(AudioFrom{"call"}); }, 48000, false},
      {"other rate", [] {}, 44100, true},
      {"other devices",
       [&] {
         recorder_->handle(AudioDevices{DeviceInfo{"Desk Mic", "USB", "Phones", "BT"}});
       },
       44100, true},
      {"other label", [&] { recorder_->handle(AudioFrom{"app"}); }, 44100, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    chunk(t, step.rate / 100, step.rate);  // 10 ms
    t += 10;
    if (step.splits) ++files;
    char name[16];
    std::snprintf(name, sizeof name, "%02u.wav", files - 1);
    EXPECT_TRUE(wav_exists(name));
    std::snprintf(name, sizeof name, "%02u.wav", files);
    EXPECT_FALSE(wav_exists(name));
  }
  EXPECT_EQ(side(4)["from"], "app");
  EXPECT_EQ(side(4)["sr"], 44100);
}

TEST_F(AudioRecorderTest, SyncPairsAboutOnceASecondAndAtClosing) {
  arm();
  // 3.5 s of 10 ms chunks, the clock moving with them.
  for (int k = 0; k < 350; ++k) {
    now_ = std::chrono::milliseconds(10 * k);
    chunk(10.0 * k);
    recorder_->tick();
  }
  recorder_->close_audio_file();
  const Json sync = side(0)["sync"];
  ASSERT_EQ(sync.size(), 5u);
  EXPECT_EQ(sync[0], Json::parse("[0,0.0]"));
  EXPECT_EQ(sync[1], Json::parse("[48000,1000.0]"));
  EXPECT_EQ(sync[4], Json::parse("[168000,3500.0]"));
  EXPECT_EQ(side(0)["seconds"], 3.5);
}

TEST_F(AudioRecorderTest, ExistingFilesSetTheNextIndex) {
  fs::create_directories(dir_.path() / "audio");
  for (const char* name : {"00.wav", "01.wav", "notes.wav", "7.wav"})
    vz::test::write_text(dir_.path() / "audio" / name, "");
  EXPECT_EQ(next_audio_index(dir_.path()), 2u);
  vz::test::write_text(dir_.path() / "audio" / "100.wav", "");
  EXPECT_EQ(next_audio_index(dir_.path()), 101u);
  EXPECT_EQ(next_audio_index(dir_.path() / "missing"), 0u);
  arm();
  chunk(0);
  EXPECT_TRUE(wav_exists("101.wav"));
}

TEST_F(AudioRecorderTest, UnwritableAudioFolderRetriesTheSameIndex) {
  vz::test::write_text(dir_.path() / "audio", "a file where the folder goes");
  arm();
  testing::internal::CaptureStderr();
  chunk(0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[vz-collect] couldn't start audio/00.wav: ")) << log;
  EXPECT_FALSE(recorder_->has_open_file());
  fs::remove(dir_.path() / "audio");
  chunk(10);
  EXPECT_TRUE(wav_exists("00.wav"));
}

TEST(AudioThread, BeginWithoutFolderRepliesAfterClosing) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  TempDir dir;
  auto [tx, rx] = vz::core::channel<AudioMsg>(vz::collect::kAudioChannelCapacity);
  std::jthread thread([rx = std::move(rx)]() mutable { vz::collect::audio_thread(std::move(rx)); });
  ASSERT_TRUE(tx.send(AudioDevices{kMic}));
  ASSERT_TRUE(tx.send(AudioBegin{std::nullopt, dir.path(), 0}));
  ASSERT_TRUE(tx.send(AudioChunk{std::vector<float>(480, 0.5f), 0, 48000}));
  auto [reply_tx, reply_rx] = vz::core::oneshot<std::monostate>();
  ASSERT_TRUE(tx.send(AudioBegin{std::move(reply_tx), std::nullopt, 0}));
  ASSERT_TRUE(reply_rx.recv());
  // The file was closed before the reply: its side file has its end.
  const Json side = vz::core::parse_json(read_text(dir.path() / "audio" / "00.json")).value();
  EXPECT_TRUE(side["ended"].is_string());
  ASSERT_TRUE(tx.send(AudioQuit{}));
  thread.join();
}

}  // namespace
