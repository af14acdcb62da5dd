// The PipeWire backend: one connection and one thread loop for the process. The registry, the
// nodes, devices and links we care about and the "default" metadata are mirrored under the loop's
// lock; streams run their callbacks on the loop thread, so destroying one under the lock waits
// for a running callback. The host's parts are in pipewire/ (pipewire/host.h lists them).
#include "vz/audio/pipewire_host.h"

#include <cerrno>

#include "pipewire/host.h"

namespace vz::audio {
namespace {

// Answers as a host without a reachable daemon.
class UnreachableHost final : public AudioHost {
 public:
  std::vector<InputDevice> input_devices() override { return {}; }
  std::optional<DeviceId> default_input() override { return std::nullopt; }
  std::optional<OutputDevice> default_output() override { return std::nullopt; }
  uint64_t add_listener(HostListener) override { return 0; }
  void remove_listener(uint64_t) override {}
  std::expected<InputFormat, std::string> input_format(DeviceId) override {
    return std::unexpected(os_status_error(-ECONNREFUSED, "the device format").error().message);
  }
  std::expected<std::unique_ptr<Unit>, std::string> start_input(DeviceId, double, InputCallback) override {
    return std::unexpected(os_status_error(-ECONNREFUSED, "the capture stream").error().message);
  }
  std::expected<OutputDevice, std::string> output_format() override {
    return std::unexpected(std::string("no default output unit"));
  }
  std::expected<std::unique_ptr<Unit>, std::string> start_output(double, uint32_t, RenderCallback) override {
    return std::unexpected(std::string("no default output unit"));
  }
  bool device_is_read(const std::string&) override { return false; }
  std::optional<std::vector<uint32_t>> process_objects() override { return std::nullopt; }
  std::optional<bool> running_input(uint32_t) override { return std::nullopt; }
  std::optional<pid_t> pid(uint32_t) override { return std::nullopt; }
  std::optional<std::string> bundle_id(uint32_t) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<AudioHost> make_pipewire_host() {
  auto host = std::make_shared<pipewire::PipeWireHost>();
  if (!host->reachable()) return std::make_shared<UnreachableHost>();
  return host;
}

}  // namespace vz::audio
