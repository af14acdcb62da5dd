#include "vz/engine/run.h"

#include <future>

#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/engine/convert.h"
#include "vz/engine/vcam_feeder.h"

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// The stage threads of one run; each catches a fatal error, stops the other stages and keeps
// the text for the join. One that is destroyed unjoined (the camera loop failed, or a later stage
// could not be started) closes every slot first, so its stage ends and the join can't hang.
class StageThread {
 public:
  template <class F>
  StageThread(std::string label, const StageSlots& slots, const StageSpawner& spawn, F body)
      : label_(std::move(label)), slots_(slots) {
    auto run = [this, slots, body = std::move(body)](std::stop_token) mutable {
      try {
        auto result = body();
        if (!result) error_ = result.error();
      } catch (const std::exception& error) {
        panic_ = error.what();
        signal_stages(slots);
      } catch (...) {
        panic_ = "";
        signal_stages(slots);
      }
      finished_.store(true);
    };
    thread_ = spawn ? spawn(std::move(run))
                    : core::start_named_thread("vz-" + label_, core::kEngineStackBytes, std::move(run));
  }
  ~StageThread() {
    if (!thread_.joinable()) return;
    signal_stages(slots_);
    thread_.join();
  }
  bool finished() const { return finished_.load(); }
  [[nodiscard]] std::expected<void, core::Error> join() {
    thread_.join();
    if (panic_) return core::fail("the " + label_ + " stage panicked: " + *panic_);
    if (error_) return core::fail(*error_);
    return {};
  }

 private:
  std::string label_;
  StageSlots slots_;
  std::optional<std::string> error_;
  std::optional<std::string> panic_;
  std::atomic<bool> finished_ = false;
  core::Thread thread_;
};

bool is_video_choice(const std::optional<std::string>& camera) {
  return camera && camera->size() > 4 && camera->starts_with("file:");
}

// Answers whether the virtual camera is in use after a poll: 1 in use, 0 not, 2 no answer.
uint8_t poll_feeder(VcamSlot& slot, std::chrono::milliseconds answer_wait) {
  std::unique_lock lock(slot.lock);
  slot.shared.poll_request = true;
  slot.shared.poll_answer = 2;
  slot.changed.notify_all();
  slot.changed.wait_for(lock, answer_wait, [&] { return slot.shared.poll_answer != 2; });
  const uint8_t answer = slot.shared.poll_answer;
  slot.shared.poll_request = false;
  slot.shared.poll_answer = 2;
  return answer;
}

// The feeder found the camera's sink or lost the one it had: vcam_found follows, for the health
// report. A camera that is there but refuses the feeder stays found, as the lookup saw it.
void follow_feeder(Engine& engine, const VcamHandle* vcam, PollState& poll) {
  const bool connected = vcam && vcam->slot->connected.load();
  if (connected == poll.connected) return;
  poll.connected = connected;
  // The feeder logged either way: that it feeds the camera, or that the camera went away.
  engine.vcam_said_missing.store(!connected);
  *must(engine.vcam_found.lock()) = connected ? std::optional<std::string>(kVcamName) : std::nullopt;
}

void poll_vcam(Engine& engine, VcamHandle* vcam, PollState& poll) {
  follow_feeder(engine, vcam, poll);
  const auto interval = poll.unsure ? engine.waits.poll_unsure : engine.waits.poll;
  if (now() - poll.last_poll < interval) return;
  poll.last_poll = now();
  const uint8_t answer = vcam ? poll_feeder(*vcam->slot, engine.waits.poll_answer) : 0;
  if (answer != 0) {
    engine.vcam_in_use.store(true);
    poll.unsure = false;
  } else if (!poll.unsure) {
    poll.unsure = true;
  } else {
    engine.vcam_in_use.store(false);
    poll.unsure = false;
  }
}

// The next camera frame; none when stopped, or with the reason written after a stall.
std::optional<CapturedFrame> next_camera_frame(Engine& engine, Capture& capture, std::optional<CameraError>& reason) {
  CaptureShared& shared = *capture.shared();
  bool stalled = false;
  {
    auto state = must(shared.state.lock());
    for (;;) {
      if (state->stop) return std::nullopt;
      if (state->latest) {
        std::optional<CapturedFrame> frame = std::move(state->latest);
        state->latest.reset();
        return frame;
      }
      auto remaining = engine.waits.stall;
      if (state->last_arrival) {
        const auto since = now() - *state->last_arrival;
        if (since >= engine.waits.stall) {
          stalled = true;
          break;
        }
        remaining = std::chrono::duration_cast<std::chrono::milliseconds>(engine.waits.stall - since) +
                    std::chrono::milliseconds(1);
      }
      auto waited =
          state.lock().wait_for(shared.changed, remaining, [&] { return state->stop || state->latest.has_value(); });
      if (!waited) fail_fatally(std::string(waited.error().message()));
    }
  }
  if (stalled) reason = capture.no_frames_reason();
  return std::nullopt;
}

}  // namespace

CameraStatus status_of(const CameraError& error) {
  switch (error.kind) {
    case CameraError::Kind::kDenied: return {CameraStatus::Kind::kDenied, {}};
    case CameraError::Kind::kNoCamera: return {CameraStatus::Kind::kNone, {}};
    case CameraError::Kind::kBusy: return {CameraStatus::Kind::kBusy, {}};
    case CameraError::Kind::kFailed: return CameraStatus::failed(error.message);
  }
  return CameraStatus::failed(error.message);
}

void set_camera_status(Engine& engine, CameraStatus status) {
  must(engine.status.lock())->camera_status = std::move(status);
}

void wait_engine(Engine& engine, std::chrono::milliseconds duration, std::stop_token stop) {
  std::stop_callback wake_on_stop(stop, [&engine] { engine.wake.notify_all(); });
  auto status = must(engine.status.lock());
  if (status->camera_changed) return;
  bool woken = false;
  auto waited = status.lock().wait_for(engine.wake, duration, [&] {
    const bool done = woken || stop.stop_requested();
    woken = true;  // any wake after the first check ends the wait
    return done;
  });
  if (!waited) fail_fatally(std::string(waited.error().message()));
}

VcamHandle::~VcamHandle() {
  if (slot) {
    {
      std::lock_guard guard(slot->lock);
      slot->shared.stop = true;
    }
    slot->changed.notify_all();
  }
  if (thread.joinable()) thread.join();
}

std::unique_ptr<VcamHandle> start_feeder(Engine& engine) {
  auto handle = std::make_unique<VcamHandle>();
  handle->slot = std::make_shared<VcamSlot>();
  handle->slot->said_missing = engine.vcam_said_missing.load();
  auto promise = std::make_shared<std::promise<std::expected<void, core::Error>>>();
  auto answer = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  VcamStarted started = [promise, once](std::expected<void, core::Error> report) {
    std::call_once(*once, [&] { promise->set_value(std::move(report)); });
  };
  promise.reset();  // only the callback keeps it: a feeder that ends without a word breaks it
  try {
    handle->thread = core::start_named_thread(
        "vcam", core::kEngineStackBytes,
        [neighbours = engine.neighbours, quality = engine.call_quality, delay = engine.video_delay,
         times = engine.vcam_times, slot = handle->slot, retry = engine.waits.vcam_reconnect,
         started = std::move(started)](std::stop_token) mutable {
          vcam_thread(neighbours->vcam, slot, std::move(started), quality, delay, times, retry);
        });
  } catch (const std::exception& error) {
    core::log_line(core::kEngineLog, error.what());
    handle->slot.reset();
    return nullptr;
  }
  std::expected<void, core::Error> report;
  try {
    report = answer.get();
  } catch (const std::future_error&) {
    report = core::fail("the virtual camera thread died");
  }
  if (!report) {
    core::log_line(core::kEngineLog, report.error().message);
    handle->thread.detach();
    handle->slot.reset();
    return nullptr;
  }
  return handle;
}

std::expected<void, core::Error> engine_run(RunContext& context, Source& source, VcamHandle* vcam, PollState& poll,
                                            std::optional<CameraError>& reason) {
  Engine& engine = *context.engine;
  reset_face(context.tracker);
  context.head.reset();
  FrameRing ring;
  StageSlots slots{std::make_shared<Slot<RenderJob>>(), std::make_shared<Slot<TrackedFrame>>(),
                   std::make_shared<Slot<uint64_t>>()};
  StudentSize size(student_size_of(context.students));
  std::shared_ptr<VcamSlot> vcam_slot = vcam ? vcam->slot : nullptr;

  // A throw from here on (a stage that can't start, a fatal error of the camera loop) closes
  // every slot as the started stage threads are destroyed, and they join on scope exit.
  const StageSpawner& spawn = context.spawn_stage;
  StageThread track("track", slots, spawn,
                    [&] { return track_stage_loop(slots, ring, engine, context.head, context.tracker, size); });
  StageThread hair("hair", slots, spawn, [&] {
    auto result = hair_stage_loop(slots, ring, engine, context.students, size);
    signal_stages(slots);
    return result;
  });
  StageThread editor("editor", slots, spawn, [&]() -> std::expected<void, std::string> {
    editor_stage_loop(slots, engine, vcam_slot);
    return {};
  });

  for (;;) {
    bool preview_on = false;
    {
      auto status = must(engine.status.lock());
      if (status->camera_changed) break;
      preview_on = status->preview_on;
    }
    poll_vcam(engine, vcam, poll);
    if (!preview_on && !engine.vcam_in_use.load()) break;

    std::optional<CapturedFrame> frame;
    if (auto* capture = std::get_if<std::unique_ptr<Capture>>(&source)) {
      frame = next_camera_frame(engine, **capture, reason);
      if (!frame) break;
    } else {
      VideoInput& input = std::get<VideoInput>(source);
      frame = input.video->queue().take_latest();
      if (!frame) {
        input.number_offset = input.last_number + 1;
        auto reopened = open_video(input.path, engine.waits.probe);
        if (!reopened) {
          reason = CameraError{CameraError::Kind::kFailed, reopened.error()};
          break;
        }
        std::unique_ptr<VideoSource> old = std::exchange(input.video, std::move(*reopened));
        old.reset();
        frame = input.video->queue().take_latest();
        if (!frame) {
          reason = CameraError{CameraError::Kind::kFailed, "empty video"};
          break;
        }
      }
      frame->frame = convert_channels(frame->frame, 4);
      frame->number += input.number_offset;
      input.last_number = frame->number;
      auto listener = *must(engine.frame_listener.lock());
      if (listener && *listener) {
        (*listener)(FrameView{frame->frame.pixels, ms_between(engine.started, frame->captured),
                              static_cast<uint32_t>(frame->frame.width), static_cast<uint32_t>(frame->frame.height)});
      }
    }
    const uint64_t number = frame->number;
    ring.push(
        RingEntry{frame->captured, std::make_shared<const Frame>(std::move(frame->frame)), number, frame->latency_ms});
    slots.camera_slot->put(number);
    if (track.finished() || hair.finished() || editor.finished()) break;
  }
  slots.camera_slot->close();
  auto ran = track.join();
  auto hair_ran = hair.join();
  if (ran) ran = hair_ran;
  auto editor_ran = editor.join();
  if (ran) ran = editor_ran;
  return ran;
}

void camera_thread(RunContext& context, std::stop_token stop) {
  Engine& engine = *context.engine;
  bool looked_up = false;
  Instant last_lookup{};
  bool found = false;
  while (!stop.stop_requested()) {
    bool preview_on = false;
    std::optional<std::string> camera;
    {
      auto status = must(engine.status.lock());
      status->camera_changed = false;
      preview_on = status->preview_on;
      camera = status->camera;
    }
    const bool silent = looked_up;
    if (!looked_up || (!found && now() - last_lookup > engine.waits.vcam_retry)) {
      auto ids = engine.neighbours->vcam.find_vcam_sink({std::string(kVcamName)});
      found = ids.has_value();
      if (!found && !silent) {
        core::log_line(core::kEngineLog, "no virtual camera (" + std::string(kVcamName) + "); preview only");
        engine.vcam_said_missing.store(true);
      }
      looked_up = true;
      last_lookup = now();
      *must(engine.vcam_found.lock()) = found ? std::optional<std::string>(kVcamName) : std::nullopt;
    }
    engine.vcam_in_use.store(found && engine.neighbours->vcam.device_in_use());
    if (!engine.vcam_in_use.load() && !preview_on) {
      set_camera_status(engine, {CameraStatus::Kind::kPaused, {}});
      wait_engine(engine, engine.waits.paused, stop);
      continue;
    }
    apply_student_updates(engine, context.students);

    Source source;
    std::optional<CameraError> open_error;
    if (is_video_choice(camera)) {
      auto video = open_video(std::string_view(*camera).substr(5), engine.waits.probe);
      if (video) {
        source = VideoInput{camera->substr(5), std::move(*video), 0, 0};
      } else {
        open_error = CameraError{CameraError::Kind::kFailed, video.error()};
      }
    } else {
      std::weak_ptr<Engine> weak = context.engine;
      CaptureTap tap = [weak](const Frame& frame, Instant instant) {
        auto engine = weak.lock();
        if (!engine) return;
        auto listener = *must(engine->frame_listener.lock());
        if (listener && *listener) {
          (*listener)(FrameView{frame.pixels, ms_between(engine->started, instant), static_cast<uint32_t>(frame.width),
                                static_cast<uint32_t>(frame.height)});
        }
      };
      auto capture = open_camera(
          engine.capture_backend,
          CaptureRequest{camera, engine.config.width, engine.config.height, static_cast<double>(engine.config.fps)},
          engine.waits, std::move(tap));
      if (capture) {
        source = std::move(*capture);
      } else {
        open_error = capture.error();
      }
    }
    if (open_error) {
      set_camera_status(engine, status_of(*open_error));
      wait_engine(engine, engine.waits.retry, stop);
      continue;
    }
    {
      auto status = must(engine.status.lock());
      if (auto* capture = std::get_if<std::unique_ptr<Capture>>(&source)) status->capture = (*capture)->shared();
      status->camera_status = {CameraStatus::Kind::kRunning, {}};
    }
    std::unique_ptr<VcamHandle> vcam = start_feeder(engine);
    PollState poll{now(), false, false};
    std::optional<CameraError> reason;
    std::expected<void, core::Error> ran;
    try {
      ran = engine_run(context, source, vcam.get(), poll, reason);
    } catch (...) {
      ran = core::fail("the pipeline panicked");
    }
    must(engine.status.lock())->capture.reset();
    source = Source{};
    vcam.reset();
    found = must(engine.vcam_found.lock())->has_value();  // the feeder may have found or lost the camera
    if (!ran) {
      set_camera_status(engine, CameraStatus::failed(ran.error().message));
      wait_engine(engine, engine.waits.retry, stop);
    } else if (reason) {
      set_camera_status(engine, status_of(*reason));
      wait_engine(engine, engine.waits.retry, stop);
    }
  }
}

}  // namespace vz::engine
