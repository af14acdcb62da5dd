// The shared microphone capture on the file audio host.
#include <gtest/gtest.h>

#include <future>

#include "capture_fixture.h"
#include "vz/voices/mic_capture.h"

namespace vz::voices {
namespace {

using test::Recorder;
constexpr uint32_t kSlot = 1;

const float kBlock[4] = {0.1f, 0.2f, 0.3f, 0.4f};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override { set_microphone(std::nullopt); }
  void TearDown() override {
    for (uint64_t id : ids_) mic_unsubscribe(kSlot, id);
    EXPECT_FALSE(slot_running(kSlot));
    set_microphone(std::nullopt);
  }
  uint64_t subscribe(Recorder& r) {
    auto id = mic_subscribe(kSlot, r.callback());
    EXPECT_TRUE(id.has_value()) << id.error();
    ids_.push_back(*id);
    return *id;
  }
  std::vector<uint64_t> ids_;
};

TEST_F(Capture, ChoosesTheDevice) {
  struct Case {
    const char* name;
    std::optional<std::string> choice;
    core::Json default_input;
    std::vector<int> drop;  // device ids left out of the fixture
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"chosen UID present", "builtin-mic", 1, {}, "Built-in Mic"},
      {"chosen UID absent: the default input", "gone", 1, {}, "USB Mic"},
      {"no choice: the default input", std::nullopt, 3, {}, "Built-in Mic"},
      {"default is the virtual mic: first built-in", std::nullopt, 2, {}, "Built-in Mic"},
      {"default is the virtual mic, no built-in: first other", std::nullopt, 2, {3}, "USB Mic"},
      {"no default: first built-in", std::nullopt, nullptr, {}, "Built-in Mic"},
      {"\"default\" counts as none", "default", 3, {}, "Built-in Mic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Json fixture = test::standard_fixture();
    fixture["default_input"] = c.default_input;
    auto& devices = fixture["devices"];
    for (int id : c.drop)
      for (auto it = devices.begin(); it != devices.end(); ++it)
        if ((*it)["id"] == id) {
          devices.erase(it);
          break;
        }
    test::install_host(fixture);
    set_microphone(c.choice);
    Recorder r;
    const uint64_t id = subscribe(r);
    ASSERT_TRUE(r.wait_count(1));
    EXPECT_EQ(r.infos(), std::vector<std::string>{c.expected});
    const auto info = capture_info(kSlot);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device, c.expected);
    EXPECT_EQ(info->output, "Speakers");
    mic_unsubscribe(kSlot, id);
    ids_.clear();
  }
}

TEST_F(Capture, StartFailuresKeepNoSubscriber) {
  struct Case {
    const char* name;
    std::string fixture;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no device", R"({"devices": []})", "no microphone"},
      {"only the virtual mic",
       R"({"devices": [{"id": 2, "uid": "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE", "name": "V", "channels": 1}]})",
       "no microphone"},
      {"0 channels in the device format",
       R"({"devices": [{"id": 1, "uid": "a", "name": "A", "channels": 1, "format_channels": 0}]})",
       "the input has no format"},
      {"no rate at all",
       R"({"devices": [{"id": 1, "uid": "a", "name": "A", "channels": 1, "rate": 0, "format_rate": 0}]})",
       "the input has no format"},
      {"unreadable format", R"({"devices": [{"id": 1, "uid": "a", "name": "A", "format_error": -5}]})",
       "the device format failed (-5)"},
      {"start fails", R"({"devices": [{"id": 1, "uid": "a", "name": "A", "start_error": -16}]})",
       "AudioOutputUnitStart failed (-16)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = test::install_host(core::Json::parse(c.fixture));
    Recorder failed;
    auto id = mic_subscribe(kSlot, failed.callback());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.error);
    EXPECT_FALSE(slot_running(kSlot));
    EXPECT_FALSE(host->running_input());
  }
  // The failed subscriber was not kept: a later capture reaches only the new one.
  auto host = test::install_host(test::standard_fixture());
  Recorder kept;
  subscribe(kept);
  ASSERT_TRUE(host->deliver(kBlock, 1'000'000'000));
  EXPECT_TRUE(kept.wait_count(2));
}

// An input unit let go as a whole (not through dispose_input_unit) stops its unit while the
// callback's context still holds the queue.
TEST(InputUnitTeardown, TheUnitStopsBeforeItsContextGoes) {
  struct StopProbe final : audio::Unit {
    std::weak_ptr<CaptureQueue> queue;
    bool* queue_alive_at_stop = nullptr;
    ~StopProbe() override { *queue_alive_at_stop = !queue.expired(); }
  };
  bool queue_alive_at_stop = false;
  {
    InputUnit unit;
    unit.context = std::make_unique<InputContext>();
    unit.context->queue = std::make_shared<CaptureQueue>();
    auto probe = std::make_unique<StopProbe>();
    probe->queue = unit.context->queue;
    probe->queue_alive_at_stop = &queue_alive_at_stop;
    unit.unit = std::move(probe);
  }
  EXPECT_TRUE(queue_alive_at_stop);
}

TEST_F(Capture, ChunksCarryTimeLatencyAndRate) {
  auto host = test::install_host(test::standard_fixture());  // USB Mic: 48 frames of latency at 48 kHz
  Recorder r;
  subscribe(r);
  ASSERT_TRUE(host->deliver(kBlock, 5'000'000'000));
  std::vector<float> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
  ASSERT_TRUE(host->deliver(big, 6'000'000'000));
  ASSERT_TRUE(host->deliver({}, 7'000'000'000));  // a zero-frame callback
  ASSERT_TRUE(r.wait_count(6));
  const auto chunks = r.chunks();
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[0].samples, std::vector<float>(std::begin(kBlock), std::end(kBlock)));
  EXPECT_EQ(chunks[0].host_time_ns, 5'000'000'000u - 1'000'000u);
  EXPECT_EQ(chunks[0].latency_ns, 1'000'000u);
  EXPECT_EQ(chunks[0].rate, 48000u);
  // A block longer than a pool buffer becomes consecutive chunks.
  std::vector<float> joined;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(chunks[i].host_time_ns, 6'000'000'000u - 1'000'000u + std::llround(joined.size() * 1e9 / 48000));
    joined.insert(joined.end(), chunks[i].samples.begin(), chunks[i].samples.end());
  }
  EXPECT_EQ(joined, big);
  EXPECT_TRUE(chunks[4].samples.empty());
  // Without a host time, the block ends now.
  const uint64_t before = audio::host_now_ns();
  ASSERT_TRUE(host->deliver(kBlock, std::nullopt));
  ASSERT_TRUE(r.wait_count(7));
  const MicChunk last = r.chunks().back();
  EXPECT_GE(last.host_time_ns + 1'000'000 + 83'334, before);
  EXPECT_LE(last.host_time_ns, audio::host_now_ns());
  // A failing render queues nothing.
  host->fail_renders(1);
  EXPECT_FALSE(host->deliver(kBlock, 8'000'000'000));
}

TEST_F(Capture, DeviceChangesDiscardQueuedChunksAndAnnounceFirst) {
  struct Case {
    const char* name;
    std::function<void(audio::FileAudioHost&)> change;
    std::string device;
    uint32_t rate;
  };
  const std::vector<Case> cases = {
      {"default input changes", [](audio::FileAudioHost& h) { h.set_default_input(3); }, "Built-in Mic", 44100},
      {"the device's rate changes", [](audio::FileAudioHost& h) { h.set_rate(1, 32000); }, "USB Mic", 32000},
      {"microphone chosen", [](audio::FileAudioHost&) { set_microphone("builtin-mic"); }, "Built-in Mic", 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_microphone(std::nullopt);
    auto host = test::install_host(test::standard_fixture());
    Recorder r;
    r.block_on_first_chunk();
    const uint64_t id = subscribe(r);
    ASSERT_TRUE(host->deliver(kBlock, 1'000'000'000));
    ASSERT_TRUE(r.wait_blocked());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(host->deliver(kBlock, 2'000'000'000));  // queued, old device
    c.change(*host);
    r.release();
    ASSERT_TRUE(r.wait_count(3));
    ASSERT_TRUE(host->deliver(kBlock, 3'000'000'000));
    ASSERT_TRUE(r.wait_count(4));
    const auto events = r.events();
    ASSERT_EQ(events.size(), 4u);
    const auto* info = std::get_if<backend::MicDescription>(&events[2].event);
    ASSERT_TRUE(info && info->info);
    EXPECT_EQ(info->info->device, c.device);
    const auto* chunk = std::get_if<MicChunk>(&events[3].event);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->rate, c.rate);
    EXPECT_EQ(host->input_starts(), 2);
    mic_unsubscribe(kSlot, id);
    ids_.clear();
  }
}

TEST_F(Capture, OutputChangeAnnouncesWithoutRebuild) {
  auto host = test::install_host(test::standard_fixture());
  Recorder r;
  subscribe(r);
  ASSERT_TRUE(r.wait_count(1));
  host->set_default_output(audio::OutputDevice{"Headset", "bluetooth", 16000, 1});
  ASSERT_TRUE(r.wait_count(2));
  ASSERT_TRUE(host->deliver(kBlock, 1'000'000'000));
  ASSERT_TRUE(r.wait_count(3));
  const auto events = r.events();
  const auto& info = std::get<backend::MicDescription>(events[1].event).info;
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (MicInfo{"USB Mic", "usb", "Headset", "bluetooth"}));
  EXPECT_TRUE(std::holds_alternative<MicChunk>(events[2].event));
  EXPECT_EQ(host->input_starts(), 1);
  host->set_default_output(std::nullopt);
  ASSERT_TRUE(r.wait_count(4));
  EXPECT_EQ(*std::get<backend::MicDescription>(r.events()[3].event).info, (MicInfo{"USB Mic", "usb", "", "other"}));
}

TEST_F(Capture, LateSubscriberLearnsTheDeviceOnItsOwnThreadFirst) {
  auto host = test::install_host(test::standard_fixture());
  Recorder first, late;
  subscribe(first);
  ASSERT_TRUE(host->deliver(kBlock, 1'000'000'000));
  ASSERT_TRUE(first.wait_count(2));
  subscribe(late);
  ASSERT_TRUE(host->deliver(kBlock, 2'000'000'000));
  ASSERT_TRUE(late.wait_count(2));
  const auto events = late.events();
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(late.infos(), std::vector<std::string>{"USB Mic"});
  EXPECT_TRUE(std::holds_alternative<MicChunk>(events[1].event));
  EXPECT_NE(events[1].thread, std::this_thread::get_id());
  EXPECT_EQ(host->input_starts(), 1) << "one capture serves both";
}

TEST_F(Capture, FailedRebuildAnnouncesNoneAndADeviceReturnsLater) {
  core::Json fixture = test::standard_fixture();
  fixture["devices"][2]["start_error"] = -19;
  auto host = test::install_host(fixture);
  Recorder r;
  subscribe(r);
  ASSERT_TRUE(r.wait_count(1));
  testing::internal::CaptureStderr();
  host->set_default_input(3);
  ASSERT_TRUE(r.wait_count(2));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[vz-collect] mic: AudioOutputUnitStart failed (-19)\n"), std::string::npos) << printed;
  EXPECT_EQ(r.infos(), (std::vector<std::string>{"USB Mic", ""}));
  EXPECT_FALSE(capture_info(kSlot)) << "the stored info is none too";
  EXPECT_FALSE(host->deliver(kBlock, 1'000'000'000)) << "no unit runs";
  // The capture stays alive: a device-list change that finds a device rebuilds onto it.
  host->remove_device(3);
  ASSERT_TRUE(r.wait_count(3));
  EXPECT_EQ(r.infos().back(), "USB Mic");
}

TEST_F(Capture, LastUnsubscribeStopsAndDeliversNothingQueued) {
  auto host = test::install_host(test::standard_fixture());
  Recorder r;
  r.block_on_first_chunk();
  const uint64_t id = subscribe(r);
  ids_.clear();
  ASSERT_TRUE(host->deliver(kBlock, 1'000'000'000));
  ASSERT_TRUE(r.wait_blocked());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(host->deliver(kBlock, 2'000'000'000));
  auto leaving = std::async(std::launch::async, [id] { mic_unsubscribe(kSlot, id); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r.release();
  leaving.get();
  EXPECT_FALSE(slot_running(kSlot));
  EXPECT_FALSE(host->running_input());
  EXPECT_EQ(r.chunks().size(), 1u);
  EXPECT_FALSE(capture_info(kSlot));
}

TEST_F(Capture, FullQueueDropsWithoutWaiting) {
  auto host = test::install_host(test::standard_fixture());
  Recorder r;
  r.block_on_first_chunk();
  subscribe(r);
  ASSERT_TRUE(host->deliver(kBlock, 1));
  ASSERT_TRUE(r.wait_blocked());
  const uint64_t t0 = 2'000'000'000;
  for (uint64_t i = 0; i < 513; ++i) ASSERT_TRUE(host->deliver(kBlock, t0 + i));  // never waits
  r.release();
  ASSERT_TRUE(r.wait_count(1 + 1 + 512));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto chunks = r.chunks();
  ASSERT_EQ(chunks.size(), 1u + 512u);
  EXPECT_EQ(chunks.back().host_time_ns, t0 + 511 - 1'000'000) << "the 513th queued chunk was dropped";
}

}  // namespace
}  // namespace vz::voices
