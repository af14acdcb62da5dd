// The preview's call quality, its slot and its H.264 round trip.
#include "vz/app/devices/call_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "fakes/fakes.h"

namespace vz::app {
namespace {

using test::FakeBackend;

TEST(CallQuality, EveryStepGivesItsWidthsAndRate) {
  struct Row {
    std::uint32_t preview, vcam, kbps;
  };
  const Row rows[] = {{320, 320, 250},    {352, 352, 279},  {384, 384, 311},  {416, 416, 347},  {448, 448, 387},
                      {480, 480, 432},    {544, 544, 482},  {576, 576, 538},  {640, 640, 600},  {704, 704, 717},
                      {768, 768, 857},    {832, 832, 1025}, {896, 896, 1225}, {992, 992, 1464}, {1088, 1088, 1750},
                      {1184, 1184, 2092}, {1280, 0, 2500}};
  for (std::uint8_t step = 0; step <= 16; ++step) {
    const CallQualityValues v = call_quality_values(step);
    EXPECT_EQ(v.preview_width, rows[step].preview) << "step " << int(step);
    EXPECT_EQ(v.vcam_width, rows[step].vcam) << "step " << int(step);
    EXPECT_EQ(v.kbps, rows[step].kbps) << "step " << int(step);
  }
}

TEST(CallQuality, ApplyHandsTheBackendTheCameraWidthAndASinkThatPublishes) {
  auto backend = std::make_shared<FakeBackend>();
  auto slot = std::make_shared<PreviewSlot>();
  apply_call_quality(*backend, slot, 16);
  apply_call_quality(*backend, slot, 8);
  ASSERT_EQ(backend->call_names(),
            (std::vector<std::string>{"set_call_quality", "set_preview_sink", "set_call_quality", "set_preview_sink"}));
  EXPECT_EQ(backend->call_quality_calls, (std::vector<std::uint32_t>{0, 640}));
  ASSERT_EQ(backend->preview_sinks.size(), 2u);
  EXPECT_EQ(backend->preview_sinks[0].first, 1280u);
  EXPECT_EQ(backend->preview_sinks[1].first, 640u);

  // A frame too narrow for the codec reaches the slot as it came.
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(15 * 20 * 4, 7);
  backend->preview_sinks[1].second(PreviewFrame{pixels, 12.5, 15, 20});
  std::lock_guard lock(slot->mutex);
  ASSERT_EQ(slot->queue.size(), 1u);
  EXPECT_EQ(slot->queue.back().frame.pixels, pixels);
  EXPECT_EQ(slot->queue.back().number, 1u);
}

TEST(PreviewSlotTest, NumbersFromOneKeepsTheThreeNewestAndWraps) {
  PreviewSlot slot;
  {
    std::lock_guard lock(slot.mutex);
    EXPECT_EQ(slot.next_number(), 1u);
  }
  for (int i = 0; i < 5; ++i) slot.publish(PreviewFrame{nullptr, double(i), 2, 2});
  {
    std::lock_guard lock(slot.mutex);
    ASSERT_EQ(slot.queue.size(), 3u);
    EXPECT_EQ(slot.queue[0].number, 3u);
    EXPECT_EQ(slot.queue[1].number, 4u);
    EXPECT_EQ(slot.queue[2].number, 5u);
    EXPECT_EQ(slot.queue[2].frame.t_ms, 4.0);
    slot.queue.back().number = std::numeric_limits<std::uint32_t>::max();
  }
  slot.publish(PreviewFrame{});
  std::lock_guard lock(slot.mutex);
  EXPECT_EQ(slot.queue.back().number, 0u);
  EXPECT_EQ(slot.next_number(), 1u);
}

// A publish wakes whoever waits for a frame at once; the long poll doesn't wait out its time.
TEST(PreviewSlotTest, APublishWakesEveryWaiter) {
  PreviewSlot slot;
  std::atomic<int> waiting = 0;
  auto waiter = [&] {
    std::unique_lock lock(slot.mutex);
    ++waiting;
    slot.changed.wait(lock, [&] { return !slot.queue.empty(); });  // no time limit: only a wake-up ends it
    return slot.queue.back().number;
  };
  auto first = std::async(std::launch::async, waiter);
  auto second = std::async(std::launch::async, waiter);
  for (int i = 0; i < 2000 && waiting.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(waiting.load(), 2);
  {
    std::lock_guard lock(slot.mutex);  // both are inside wait() once the lock is free again
  }
  slot.publish(PreviewFrame{nullptr, 1.0, 2, 2});
  const bool woken = first.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                     second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!woken) slot.changed.notify_all();  // let the waiters end before the slot goes
  EXPECT_TRUE(woken);
  EXPECT_EQ(first.get(), 1u);
  EXPECT_EQ(second.get(), 1u);
}

// A picture with smooth areas, edges and fine detail, different per frame.
std::shared_ptr<const std::vector<std::uint8_t>> test_picture(std::uint32_t w, std::uint32_t h, int seed = 0) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      const double cx = x - w / 2.0 - seed, cy = y - h / 2.0;
      const bool disc = cx * cx + cy * cy < (h / 3.0) * (h / 3.0);
      px[0] = static_cast<std::uint8_t>(disc ? 200 : x * 255 / w);
      px[1] = static_cast<std::uint8_t>(disc ? 150 : y * 255 / h);
      px[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 180 : 60);
      px[3] = 255;
    }
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(p));
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i + c]) - double(b[i + c]);
      sum += d * d;
      ++n;
    }
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

class CallPreviewTest : public testing::Test {
 protected:
  PreviewEntry newest() {
    std::lock_guard lock(slot->mutex);
    return slot->queue.back();
  }
  std::shared_ptr<PreviewSlot> slot = std::make_shared<PreviewSlot>();
};

TEST_F(CallPreviewTest, TheRoundTripKeepsTimeAndSizeAndStaysCloseToTheInput) {
  CallPreview preview(slot, call_quality_values(8).kbps);
  bool decoded = false;
  for (int i = 0; i < 10; ++i) {
    auto pixels = test_picture(640, 360, i);
    preview.take(PreviewFrame{pixels, 100.0 + i, 640, 360});
    const PreviewEntry entry = newest();
    EXPECT_EQ(entry.frame.t_ms, 100.0 + i);
    EXPECT_EQ(entry.frame.width, 640u);
    EXPECT_EQ(entry.frame.height, 360u);
    ASSERT_EQ(entry.frame.pixels->size(), pixels->size());
    if (entry.frame.pixels == pixels) continue;  // the codec had nothing yet
    decoded = true;
    EXPECT_NE(*entry.frame.pixels, *pixels) << "the picture went through the codec";
    // Calibrated once at 600 kbit/s: these pictures land between 35 and 40 dB.
    EXPECT_GT(psnr(*entry.frame.pixels, *pixels), 30.0) << "frame " << i;
    for (std::size_t a = 3; a < entry.frame.pixels->size(); a += 4) ASSERT_EQ((*entry.frame.pixels)[a], 255);
  }
  EXPECT_TRUE(decoded);
  EXPECT_FALSE(preview.disabled());
}

TEST_F(CallPreviewTest, FramesTheCodecCannotTakePassUnchangedAndLeaveItAsItWas) {
  CallPreview preview(slot, 600);
  preview.take(PreviewFrame{test_picture(64, 48), 1, 64, 48});
  ASSERT_TRUE(preview.has_codec());
  const std::int64_t pts = preview.last_pts();
  struct Odd {
    std::uint32_t w, h;
  };
  for (Odd size : {Odd{15, 48}, Odd{17, 48}, Odd{640, 15}}) {
    auto pixels = test_picture(size.w, size.h);
    preview.take(PreviewFrame{pixels, 2, size.w, size.h});
    EXPECT_EQ(newest().frame.pixels, pixels) << size.w << "x" << size.h;
    EXPECT_EQ(preview.codec_size(), (std::pair<std::uint64_t, std::uint64_t>(64, 48)));
    EXPECT_EQ(preview.last_pts(), pts);
  }
  // A buffer whose length doesn't match its size is never encoded.
  auto short_pixels = std::make_shared<const std::vector<std::uint8_t>>(64 * 48 * 4 - 1, 0);
  preview.take(PreviewFrame{short_pixels, 3, 64, 48});
  EXPECT_EQ(newest().frame.pixels, short_pixels);
  EXPECT_EQ(preview.last_pts(), pts);
  // No bit rate: nothing is built.
  CallPreview off(slot, 0);
  off.take(PreviewFrame{test_picture(64, 48), 4, 64, 48});
  EXPECT_FALSE(off.has_codec());
}

TEST_F(CallPreviewTest, ANewSizeRebuildsWithTimesFromZero) {
  CallPreview preview(slot, 600);
  preview.take(PreviewFrame{test_picture(64, 48), 1, 64, 48});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  preview.take(PreviewFrame{test_picture(64, 48), 2, 64, 48});
  EXPECT_GE(preview.last_pts(), 50);
  preview.take(PreviewFrame{test_picture(96, 64), 3, 96, 64});
  EXPECT_EQ(preview.codec_size(), (std::pair<std::uint64_t, std::uint64_t>(96, 64)));
  EXPECT_LT(preview.last_pts(), 30) << "the rebuilt codec counts from its own start";
  EXPECT_EQ(newest().frame.width, 96u);
}

TEST_F(CallPreviewTest, AFailingCodecLogsOnceAndLetsEveryLaterFramePass) {
  CallPreview preview(slot, 600, CallCodecOptions{"no-such-encoder", ""});
  testing::internal::CaptureStderr();
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> sent;
  for (int i = 0; i < 4; ++i) {
    sent.push_back(test_picture(64, 48, i));
    preview.take(PreviewFrame{sent.back(), double(i), 64, 48});
    EXPECT_EQ(newest().frame.pixels, sent.back());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "callcodec: no encoder no-such-encoder; the preview shows frames uncompressed from now on\n");
  EXPECT_TRUE(preview.disabled());
  EXPECT_FALSE(preview.has_codec());

  // The next apply_call_quality installs a fresh sink that compresses again.
  CallPreview fresh(slot, 600);
  fresh.take(PreviewFrame{test_picture(64, 48), 9, 64, 48});
  EXPECT_TRUE(fresh.has_codec());
}

}  // namespace
}  // namespace vz::app
