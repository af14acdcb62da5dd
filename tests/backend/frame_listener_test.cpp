// The frame listener's three duties: the recorder, the snapshot request and the eye-take hook.
#include "vz/backend/frame_listener.h"

#include <gtest/gtest.h>

#include <thread>

#include "vz/core/channel.h"

namespace vz::backend {
namespace {

using namespace std::chrono_literals;

struct Picture {
  std::vector<uint8_t> pixels;
  uint32_t width = 4, height = 2;
  engine::FrameView view(double t_ms) const { return {pixels, t_ms, width, height}; }
};

Picture picture(uint8_t value, std::size_t bytes = 4 * 2 * 4) { return {std::vector<uint8_t>(bytes, value)}; }

// A recorder whose command channel nobody reads: it takes 8 frames, then refuses every one.
struct StuckRecorder {
  std::optional<core::ChannelReceiver<collect::RecorderMsg>> commands;
  std::optional<core::ChannelReceiver<collect::AudioMsg>> audio;
  std::shared_ptr<collect::Recorder> recorder;
  StuckRecorder() {
    auto [command_tx, command_rx] = core::channel<collect::RecorderMsg>(collect::kCommandChannelCapacity);
    auto [audio_tx, audio_rx] = core::channel<collect::AudioMsg>(collect::kAudioChannelCapacity);
    commands.emplace(std::move(command_rx));
    audio.emplace(std::move(audio_rx));
    recorder = collect::Recorder::over_channels(std::move(command_tx), std::move(audio_tx));
  }
  std::size_t pool() {
    std::lock_guard lock(recorder->shared().spare_mutex);
    return recorder->shared().spare_buffers.size();
  }
};

TEST(FrameListener, ASnapshotRequestIsServedByExactlyOneFrame) {
  auto slot = std::make_shared<SnapshotSlot>();
  auto listener = make_frame_listener({nullptr, slot, nullptr});
  std::optional<SnapshotFrame> got;
  std::thread waiter([&] { got = request_snapshot(*slot, 5s); });
  while (!slot->requested.load()) std::this_thread::yield();
  const Picture first = picture(1), second = picture(2);
  listener(first.view(10));
  listener(second.view(20));
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pixels, first.pixels);
  EXPECT_EQ(got->width, 4u);
  EXPECT_EQ(got->channels, 4u);
  listener(second.view(30));
  std::lock_guard lock(slot->mutex);
  EXPECT_FALSE(slot->frame) << "nobody asked: nothing is stored";
}

// Two callers ask at the same time (a still and a face analysis): the next frame serves both, and
// a third that asks after it gets a later one.
TEST(FrameListener, CallersWaitingTogetherAllGetTheNextFrame) {
  auto slot = std::make_shared<SnapshotSlot>();
  auto listener = make_frame_listener({nullptr, slot, nullptr});
  std::optional<SnapshotFrame> got[2];
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) waiters[i] = std::thread([&, i] { got[i] = request_snapshot(*slot, 5s); });
  for (;;) {
    std::lock_guard lock(slot->mutex);
    if (slot->waiting == 2) break;
  }
  const Picture first = picture(1), second = picture(2);
  listener(first.view(10));
  for (std::thread& waiter : waiters) waiter.join();
  for (const auto& frame : got) {
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixels, first.pixels);
  }
  std::optional<SnapshotFrame> later;
  std::thread third([&] { later = request_snapshot(*slot, 5s); });
  while (!slot->requested.load()) std::this_thread::yield();
  listener(second.view(20));
  third.join();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->pixels, second.pixels);
  std::lock_guard lock(slot->mutex);
  EXPECT_FALSE(slot->frame) << "nobody waits: nothing is kept";
}

// A caller that gives up (its wait ran out) leaves the request standing for one still waiting:
// the next frame serves that one.
TEST(FrameListener, ACallerGivingUpLeavesTheRequestForTheOthersWaiting) {
  auto slot = std::make_shared<SnapshotSlot>();
  auto listener = make_frame_listener({nullptr, slot, nullptr});
  const auto waiting = [&] {
    std::lock_guard lock(slot->mutex);
    return slot->waiting;
  };
  std::optional<SnapshotFrame> patient;
  std::thread waiter([&] { patient = request_snapshot(*slot, 5s); });
  while (waiting() != 1) std::this_thread::yield();
  EXPECT_FALSE(request_snapshot(*slot, 20ms)) << "no frame came within its wait";
  EXPECT_EQ(waiting(), 1);
  EXPECT_TRUE(slot->requested.load()) << "the one still waiting keeps its request";
  const Picture frame = picture(3);
  listener(frame.view(10));
  waiter.join();
  ASSERT_TRUE(patient) << "the frame after the other gave up didn't reach the caller still waiting";
  EXPECT_EQ(patient->pixels, frame.pixels);
}

TEST(FrameListener, NoFrameWithinTheWaitGivesNone) {
  SnapshotSlot slot;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request_snapshot(slot, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_FALSE(slot.requested.load());
}

TEST(FrameListener, AFullRecorderChannelCountsEveryDropWithAConstantPool) {
  StuckRecorder stuck;
  stuck.recorder->shared().active = true;
  auto listener = make_frame_listener({stuck.recorder, nullptr, nullptr});
  const Picture frame = picture(7);
  for (std::size_t i = 0; i < collect::kCommandChannelCapacity; ++i) listener(frame.view(double(i)));
  EXPECT_EQ(stuck.recorder->shared().frames_refused.load(), 0u);
  listener(frame.view(100));
  EXPECT_EQ(stuck.recorder->shared().frames_refused.load(), 1u);
  const std::size_t pool = stuck.pool();
  for (int i = 0; i < 20; ++i) listener(frame.view(101 + i));
  EXPECT_EQ(stuck.recorder->shared().frames_refused.load(), 21u);
  EXPECT_EQ(stuck.pool(), pool) << "refused buffers go back to the pool";

  // What went through is the frame as it came.
  auto first = stuck.commands->recv_for(1s);
  ASSERT_TRUE(first);
  const auto& message = std::get<collect::FrameMsg>(*first);
  EXPECT_EQ(message.rgba, frame.pixels);
  EXPECT_EQ(message.t, 0.0);
  EXPECT_EQ(message.width, 4u);
}

TEST(FrameListener, TheEyeTakeHookComesThirdForEveryWholeFrame) {
  StuckRecorder stuck;
  stuck.recorder->shared().active = true;
  auto slot = std::make_shared<SnapshotSlot>();
  auto hooks = std::make_shared<EyeTakeHookSlot>();
  std::vector<double> seen;
  bool snapshot_first = false;
  const Picture frame = picture(3);
  hooks->hook = std::make_shared<const engine::FrameHook>([&](const engine::FrameView& view) {
    seen.push_back(view.t_ms);
    EXPECT_EQ(view.pixels.data(), frame.pixels.data()) << "the listener's own view";
    std::lock_guard lock(slot->mutex);
    if (slot->frame) snapshot_first = true;
  });
  auto listener = make_frame_listener({stuck.recorder, slot, hooks});
  {
    std::lock_guard lock(slot->mutex);
    slot->waiting = 1;  // a request whose waiter takes nothing out before the hook looks
  }
  slot->requested = true;
  listener(frame.view(1));
  listener(frame.view(2));
  EXPECT_EQ(seen, (std::vector<double>{1, 2}));
  EXPECT_TRUE(snapshot_first) << "the snapshot was served before the hook ran";
  // A frame shorter than its size says reaches neither the recorder nor the hook.
  const Picture short_frame = picture(4, 4 * 2 * 4 - 1);
  listener(short_frame.view(3));
  EXPECT_EQ(seen.size(), 2u);
  std::vector<double> recorded;
  while (auto sent = stuck.commands->recv_for(10ms)) recorded.push_back(std::get<collect::FrameMsg>(*sent).t);
  EXPECT_EQ(recorded, (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace vz::backend
