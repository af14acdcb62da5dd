#pragma once
// The device's two strict timers as timerfds on the event loop: the sink poll every 1/180 s and
// the placeholder tick every 1/30 s, each firing at once when started.
#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"

namespace vz::camera {

class LoopTimers final : public DeviceTimers {
 public:
  explicit LoopTimers(EventLoop& loop)
      : sink_poll_(loop, 1'000'000'000ull / 180,
                   [this] {
                     if (device_ != nullptr) device_->sink_tick();
                   }),
        placeholder_(loop, 1'000'000'000ull / 30, [this] {
          if (device_ != nullptr) device_->placeholder_tick();
        }) {}
  // The device the ticks go to; none before it exists.
  void bind(Device* device) { device_ = device; }
  void set_sink_poll(bool running) override { sink_poll_.set_running(running); }
  void set_placeholder_tick(bool running) override { placeholder_.set_running(running); }

 private:
  Device* device_ = nullptr;
  RepeatingTimer sink_poll_;
  RepeatingTimer placeholder_;
};

}  // namespace vz::camera
