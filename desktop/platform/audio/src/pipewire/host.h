#pragma once
// The PipeWire host's shared parts: the mirrored registry objects and the host class, whose work
// lives in one file a job: registry.cpp (connection, registry and metadata events), devices.cpp
// (devices and formats), streams.cpp (capture and playback streams), processes.cpp (other
// programs' capture streams), props.cpp (reading properties). Internal to vz_audio.
//
// The mirror is kept under the thread loop's lock: the loop thread changes it in the event
// handlers, and every public call takes the lock before reading it.
#include <pipewire/pipewire.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vz/audio/audio_host.h"
#include "vz/audio/host_listeners.h"

namespace vz::audio::pipewire {

constexpr std::size_t kMaxPropertyBytes = 512;
constexpr int kConnectWaitSec = 2;

using Props = std::map<std::string, std::string>;

// Properties are outside input: copied, cut to a sane length, invalid UTF-8 replaced.
Props copy_props(const spa_dict* dict);
// A property's text, empty when it is missing.
std::string prop(const Props& props, const std::string& key);
// A property that is a whole decimal number, else nothing.
std::optional<long> number_prop(const Props& props, const std::string& key);
// audio.channels when it is 1 to 64, else the positions audio.position names, else the ports.
uint32_t channel_count(const Props& props, uint32_t ports);

struct NodeData {
  uint32_t id = 0;
  std::string media_class;
  Props props;
  pw_node_state state = PW_NODE_STATE_CREATING;
  uint32_t inputs = 0, outputs = 0;
};

class PipeWireHost;

struct BoundNode {
  PipeWireHost* host = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  NodeData data;
};

struct BoundDevice {
  PipeWireHost* host = nullptr;
  uint32_t id = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  Props props;
};

struct BoundClient {
  PipeWireHost* host = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  Props props;
};

class PipeWireHost final : public AudioHost, public std::enable_shared_from_this<PipeWireHost> {
 public:
  PipeWireHost();
  ~PipeWireHost() override;
  bool reachable() const { return core_ != nullptr; }

  std::vector<InputDevice> input_devices() override;
  std::optional<DeviceId> default_input() override;
  std::optional<OutputDevice> default_output() override;
  uint64_t add_listener(HostListener listener) override;
  void remove_listener(uint64_t id) override;
  std::expected<InputFormat, std::string> input_format(DeviceId device) override;
  std::expected<std::unique_ptr<Unit>, std::string> start_input(DeviceId device, double rate,
                                                                InputCallback callback) override;
  std::expected<OutputDevice, std::string> output_format() override;
  std::expected<std::unique_ptr<Unit>, std::string> start_output(double rate, uint32_t channels,
                                                                 RenderCallback render) override;
  bool device_is_read(const std::string& uid) override;
  std::optional<std::vector<uint32_t>> process_objects() override;
  std::optional<bool> running_input(uint32_t object) override;
  std::optional<pid_t> pid(uint32_t object) override;
  std::optional<std::string> bundle_id(uint32_t object) override;

  // Loop-thread events.
  void on_global(uint32_t id, const char* type, const spa_dict* props);
  void on_global_remove(uint32_t id);
  void on_node_info(BoundNode& node, const pw_node_info* info);
  void on_device_info(BoundDevice& device, const pw_device_info* info);
  void on_client_info(BoundClient& client, const pw_client_info* info);
  void on_metadata(const char* key, const char* value);
  void on_done(int seq);
  void notify(HostChange change, DeviceId device);

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }

 private:
  struct Lock {
    explicit Lock(pw_thread_loop* l) : loop(l) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop* loop;
  };
  void roundtrip();
  InputDevice describe_source(const NodeData& node) const;
  std::string transport_of(const NodeData& node) const;
  const NodeData* sink_node() const;
  std::string uid_of(const NodeData& node) const;
  // A stream's property, else its client's (where programs' ids and pids live).
  std::string stream_prop(const NodeData& node, const std::string& key) const;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  spa_hook core_listener_{};
  pw_proxy* metadata_ = nullptr;
  spa_hook metadata_listener_{};
  int pending_seq_ = -1;
  bool done_ = false;

  std::map<uint32_t, std::unique_ptr<BoundNode>> nodes_;
  std::map<uint32_t, std::unique_ptr<BoundDevice>> devices_;
  std::map<uint32_t, std::unique_ptr<BoundClient>> clients_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links_;  // id → (output node, input node)
  std::string default_source_, default_sink_;                // node names

  HostListeners listeners_;
};

}  // namespace vz::audio::pipewire
