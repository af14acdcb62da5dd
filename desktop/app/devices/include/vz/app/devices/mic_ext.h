#pragma once
// The app's side of the virtual microphone's feed: the "vz-mic-ext" worker that keeps the
// processed voice flowing into "Vesmor Microphone" while somebody needs it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/app/devices/feed_health.h"
#include "vz/app/devices/mic_feed.h"
#include "vz/app/devices/mic_install.h"
#include "vz/voices/loaded_voice.h"

namespace vz::app {

struct App;

// The feed's generation: raised by every microphone selection (and by the feed's ring writer);
// the feed drops its timing and drift state and its voice metrics whenever it changes.
inline std::atomic<std::uint64_t> MIC_FEED_GENERATION{0};

// The virtual microphone as the audio host shows it.
struct VirtualMicState {
  bool reading = false;                // some stream reads it
  std::optional<double> nominal_rate;  // none when unknown
};

// What the worker reaches outside itself; the product's values are the defaults.
struct MicExtPorts {
  // None when the virtual microphone is not there.
  std::function<std::optional<VirtualMicState>()> virtual_mic;
  std::function<bool()> hear_yourself;
  std::function<bool()> analysis_on;
  // Capture slot 1: subscribe (starting the capture when it is the first) and unsubscribe.
  std::function<std::expected<uint64_t, std::string>(backend::MicCallback)> subscribe;
  std::function<void(uint64_t)> unsubscribe;
  // The broker: connect as the writer, whether a connection still stands, disconnect.
  std::function<int32_t(MicRing**, uint32_t*)> connect;
  std::function<bool(uint32_t)> broker_alive;
  std::function<void(MicRing*, uint32_t)> disconnect;
  std::function<void(const std::string&)> log;
  std::function<uint64_t()> now_ns;
  std::function<std::unique_ptr<voices::VoiceStage>()> make_stage;
  std::atomic<uint64_t>* video_delay = nullptr;
  // The monitor's problem count and the voice conversion's counters (none while nothing converts).
  std::function<uint64_t()> monitor_problems;
  std::function<std::optional<ConversionCounters>()> conversion;
  // Fits the running voice again when its steps call for it (left empty, never).
  std::function<void()> refit;
  VoiceAnalysisSlot* analysis = nullptr;
  const std::atomic<bool>* analysis_watch = nullptr;
  // Shows changed `micPoor`/`voiceSlow` values.
  std::function<void(const HealthFlags&)> publish;
  // The driver install, tried at the start of every pass; left empty, no install is tried.
  MicInstallPorts install;
};
MicExtPorts product_mic_ext_ports(const std::shared_ptr<App>& app);

// The loaded voice's conversion counters for the feed's report; none while no voice is loaded.
std::optional<ConversionCounters> conversion_counters(voices::LoadedVoiceSlot& slot);

// The feed and its lock, shared by the worker and the capture callback.
struct MicFeedState {
  std::mutex mutex;
  MicFeed feed;
  explicit MicFeedState(std::unique_ptr<voices::VoiceStage> stage) : feed(std::move(stage)) {}
};

// The worker's state between passes.
class MicExtWorker {
 public:
  explicit MicExtWorker(MicExtPorts ports);
  ~MicExtWorker();
  // One pass; the worker runs one every 250 ms.
  void pass();
  // Lets go of the capture; the next pass that finds a need takes it again.
  void stop_feed();
  bool running() const { return subscription_.has_value(); }
  const std::shared_ptr<MicFeedState>& state() const { return state_; }
  const FeedHealth& health() const { return health_; }

 private:
  void status(const std::string& text);
  void connect_ring();
  void start_feed(bool reading);
  FeedCounters read_counters(const MicFeed& feed) const;
  void publish(const HealthFlags& flags);
  void diag(const FeedCounters& counters, std::string_view label, bool forced);
  void tell_heard(double heard_ms, const voices::StageLatency& stage, double capture_age_ms);

  MicExtPorts ports_;
  std::shared_ptr<MicFeedState> state_;
  std::optional<uint64_t> subscription_;
  uint64_t seen_restarts_ = 0;
  uint64_t seen_generation_ = 0;
  std::chrono::nanoseconds next_connect_{0};
  std::chrono::milliseconds retry_{0};  // the wait after the last failed connection; 0 after a success
  std::string last_status_;
  double told_heard_ms_ = 0;  // the converted voice's delay last told (0: none)
  FeedHealth health_;
  uint64_t passes_ = 0;
  bool problem_told_ = false;  // the installed driver's problem, looked for at the first pass
};

// The worker's body: a pass every 250 ms until the process ends.
void mic_ext_thread(const std::shared_ptr<App>& app);
// Lets go of the product feed's capture (the recorder and the exit use it).
void stop_mic_ext();

}  // namespace vz::app
