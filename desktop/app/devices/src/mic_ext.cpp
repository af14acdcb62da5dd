// The "vz-mic-ext" worker: watches four times a second whether a call app reads the virtual
// microphone, "Hear yourself" is on or the voice analysis runs, and keeps the feed subscribed to
// capture slot 1 and connected to the broker's ring while it does.
#include "vz/app/devices/mic_ext.h"

#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "vz/audio/audio_host.h"
#include "vz/audio/pipewire_host.h"
#include "vz/core/log.h"
#include "vz/engine/neighbours.h"
#include "vz/mic/broker_client.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/voice_load.h"
#include "vz/voices/voice_refit.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/monitor.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/app/state/app_state.h"
#include "vz/app/state/push.h"

namespace vz::app {

namespace {

constexpr uint32_t kDefaultRingRate = 48000;
constexpr uint32_t kFeedSlot = 1;
constexpr int32_t kWriterRole = 2;
constexpr uint32_t kConnectTimeoutMs = 500;
// A broker that isn't there (its socket restarting under a call, say) is asked again soon: a
// quarter of a second after the first failure, twice as long after each further one, at most a
// second, so a call hears little more than the restart itself. A refusal doesn't heal by itself.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLongestRetry{1000};
constexpr std::chrono::seconds kRetryAfterRefusal{5};
constexpr int32_t kRefused = -2;
constexpr std::chrono::milliseconds kPass{250};

std::chrono::milliseconds next_retry(int32_t code, std::chrono::milliseconds last) {
  if (code == kRefused) return kRetryAfterRefusal;
  if (last == std::chrono::milliseconds::zero()) return kFirstRetry;
  return std::min(last * 2, kLongestRetry);
}

std::string connect_failure(int32_t code) {
  if (code == -1)
    return "its broker isn't there (systemctl --user start vesmor-mic-broker.socket; a start of the "
           "installed Vesmor installs it)";
  if (code == -2) return "its broker refused this copy of Vesmor (not signed by the team)";
  return fmt::format("the broker handshake failed ({})", code);
}

std::optional<VirtualMicState> find_virtual_mic(audio::AudioHost& host) {
  for (const auto& device : host.input_devices()) {
    if (device.uid != audio::kVirtualMicUid) continue;
    VirtualMicState state;
    state.reading = host.device_is_read(device.uid);
    if (device.nominal_rate > 0) state.nominal_rate = device.nominal_rate;
    return state;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ConversionCounters> conversion_counters(voices::LoadedVoiceSlot& slot) {
  std::shared_ptr<voices::VoiceStats> stats;
  {
    std::lock_guard lock(slot.mutex);
    stats = slot.stats;
  }
  if (!stats) return std::nullopt;
  ConversionCounters c;
  c.source = stats.get();
  c.fallback_samples = stats->late.load(std::memory_order_relaxed);
  c.skipped = stats->skipped.load(std::memory_order_relaxed);
  c.blocks = stats->converted.load(std::memory_order_relaxed);
  c.silent = stats->silent.load(std::memory_order_relaxed);
  c.resets = stats->resets.load(std::memory_order_relaxed);
  c.errors = stats->failed.load(std::memory_order_relaxed);
  std::lock_guard lock(stats->mutex);
  c.recent_times_ms.assign(stats->times_ms.begin(), stats->times_ms.end());
  return c;
}

namespace {

// The product worker, for stop_mic_ext.
std::mutex product_mutex;
MicExtWorker* product_worker = nullptr;

}  // namespace

MicExtPorts product_mic_ext_ports(const std::shared_ptr<App>& app) {
  MicExtPorts ports;
  ports.virtual_mic = []() -> std::optional<VirtualMicState> {
    auto host = audio::process_audio_host();
    if (!host) return std::nullopt;
    return find_virtual_mic(*host);
  };
  ports.hear_yourself = [] { return voices::MONITOR_ON.load(std::memory_order_relaxed); };
  ports.analysis_on = [] { return voice_analysis_watch.load(std::memory_order_relaxed); };
  ports.subscribe = [](backend::MicCallback callback) { return voices::mic_subscribe(kFeedSlot, std::move(callback)); };
  ports.unsubscribe = [](uint64_t id) { voices::mic_unsubscribe(kFeedSlot, id); };
  ports.connect = [](MicRing** ring, uint32_t* port) {
    return vz_mic_connect(kWriterRole, kConnectTimeoutMs, ring, port);
  };
  ports.broker_alive = [](uint32_t port) { return vz_mic_broker_alive(port); };
  ports.disconnect = [](MicRing* ring, uint32_t port) { vz_mic_disconnect(ring, port); };
  ports.log = [](const std::string& line) { core::log_line(core::kAppLog, line); };
  ports.now_ns = [] { return vz_mic_host_ticks(); };
  ports.make_stage = [] { return std::make_unique<voices::ConversionStage>(); };
  ports.video_delay = engine::process_video_delay().get();
  ports.analysis = &voice_analysis_slot();
  ports.analysis_watch = &voice_analysis_watch;
  ports.monitor_problems = [] { return voices::MONITOR_GLITCHES.load(std::memory_order_relaxed); };
  ports.conversion = [] { return conversion_counters(voices::loaded_voice_slot()); };
  ports.refit = [] { (void)voices::refit_voice_if_due(voices::loaded_voice_slot()); };
  ports.install = product_mic_install_ports([weak = std::weak_ptr<App>(app)] {
    auto app = weak.lock();
    return app && app->window_focused.load();
  });
  ports.publish = [weak = std::weak_ptr<App>(app)](const HealthFlags& flags) {
    auto app = weak.lock();
    if (!app) return;
    (void)push_state(app, [&flags](AppState& s) -> std::expected<void, std::string> {
      if (flags.mic_poor) s.mic_poor = *flags.mic_poor;
      if (flags.voice_slow) s.voice_slow = *flags.voice_slow;
      if (flags.heard_ms && s.voice_live.state == VoiceLiveState::kOn) s.voice_live.latency_ms = *flags.heard_ms;
      return {};
    });
  };
  return ports;
}

MicExtWorker::MicExtWorker(MicExtPorts ports)
    : ports_(std::move(ports)),
      state_(std::make_shared<MicFeedState>(ports_.make_stage())),
      seen_restarts_(MIC_CAPTURE_RESTARTS.load()),
      seen_generation_(MIC_FEED_GENERATION.load()),
      next_connect_(std::chrono::nanoseconds(ports_.now_ns())) {
  state_->feed.video_delay = ports_.video_delay;
  state_->feed.capture_restarts = &MIC_CAPTURE_RESTARTS;
  state_->feed.analysis = ports_.analysis;
  state_->feed.analysis_on = ports_.analysis_watch;
  state_->feed.timing = &voices::feed_timing();
}

MicExtWorker::~MicExtWorker() {
  stop_feed();
  std::lock_guard lock(state_->mutex);
  auto& feed = state_->feed;
  if (feed.writer.ring || feed.port) ports_.disconnect(feed.writer.ring, feed.port);
  feed.writer.ring = nullptr;
  feed.port = 0;
}

void MicExtWorker::status(const std::string& text) {
  if (text == last_status_) return;
  last_status_ = text;
  ports_.log("Vesmor Microphone: " + text);
}

FeedCounters MicExtWorker::read_counters(const MicFeed& feed) const {
  FeedCounters c;
  c.gaps = feed.gaps;
  c.late = feed.late;
  c.dropouts = feed.dropouts;
  c.restarts = feed.restarts;
  c.capture_rate = feed.in_rate;
  c.delay_est = feed.delay_est;
  if (ports_.monitor_problems) c.monitor_problems = ports_.monitor_problems();
  if (ports_.conversion) c.conversion = ports_.conversion();
  return c;
}

void MicExtWorker::publish(const HealthFlags& flags) {
  if ((flags.mic_poor || flags.voice_slow || flags.heard_ms) && ports_.publish) ports_.publish(flags);
}

void MicExtWorker::diag(const FeedCounters& counters, std::string_view label, bool forced) {
  if (auto line = health_.diag_line(counters, label, forced)) ports_.log(*line);
}

void MicExtWorker::stop_feed() {
  if (!subscription_) return;
  // Unsubscribing joins the capture thread, which takes the feed's lock: never under it.
  ports_.unsubscribe(*subscription_);
  subscription_.reset();
}

// The handshake can take a while: it runs without the feed's lock, which the capture path takes
// for every block; the lock is held only to swap the rings. The old ring is written until the new
// one is there: a call app whose broker went away still reads it and hears the voice meanwhile.
void MicExtWorker::connect_ring() {
  MicRing* ring = nullptr;
  uint32_t port = 0;
  const int32_t code = ports_.connect(&ring, &port);
  if (code != 0) {
    retry_ = next_retry(code, retry_);
    next_connect_ = std::chrono::nanoseconds(ports_.now_ns()) + retry_;
    status("call apps get silence: " + connect_failure(code));
    return;
  }
  retry_ = std::chrono::milliseconds::zero();
  MicRing* old_ring = nullptr;
  uint32_t old_port = 0;
  {
    std::lock_guard lock(state_->mutex);
    old_ring = std::exchange(state_->feed.writer.ring, ring);
    old_port = std::exchange(state_->feed.port, port);
    state_->feed.writer.fade_origin = 0;
  }
  if (old_ring || old_port) ports_.disconnect(old_ring, old_port);
  status("connected to its ring");
}

namespace {

// The feed's delay once its stage has taken the loaded voice (or none), with the effects' latency
// and the capture's age as the feed measured them last.
double expected_feed_delay_ms() {
  const auto outcome = voices::last_voice_outcome();
  const bool on = outcome && outcome->state == voices::VoiceLoadState::kOn && outcome->fit;
  return voices::heard_latency_ms(on ? outcome->fit->conversion_ms : 0);
}

// Told again when the delay moves by this much (the capture's age moves in 5 ms steps).
constexpr double kHeardStepMs = 5;

}  // namespace

// The converted voice's delay as the ring holds it, told to the log and the page when it first
// shows and whenever it moves.
void MicExtWorker::tell_heard(double heard_ms, const voices::StageLatency& stage, double capture_age_ms) {
  if (stage.conversion_ms <= 0 || heard_ms <= 0) {
    told_heard_ms_ = 0;
    return;
  }
  if (told_heard_ms_ > 0 && std::abs(heard_ms - told_heard_ms_) < kHeardStepMs) return;
  told_heard_ms_ = heard_ms;
  ports_.log(fmt::format(
      "Vesmor Microphone: call apps hear her voice {:.0f} ms after her mic ({:.0f} ms the conversion, {:.0f} ms the "
      "effects, the capture {:.0f} ms old)",
      heard_ms, stage.conversion_ms, stage.total_ms - stage.conversion_ms, capture_age_ms));
  publish(HealthFlags{.heard_ms = std::round(heard_ms)});
}

void MicExtWorker::start_feed(bool reading) {
  // Linux asks no permission for the microphone.
  auto callback = [state = state_, now = ports_.now_ns](const backend::MicEvent& event) {
    std::lock_guard lock(state->mutex);
    write_mic_block(state->feed, event, now());
  };
  auto id = ports_.subscribe(std::move(callback));
  if (!id) {
    status("call apps get silence: the mic didn't open (" + id.error() + ")");
    return;
  }
  subscription_ = *id;
  health_.feed_started();
  passes_ = 0;
  status(reading ? fmt::format("a call app reads it: her mic goes through, {:.0f} ms behind for the picture",
                               expected_feed_delay_ms())
                 : "Hear yourself: her mic goes through the voice stage to her output");
}

void MicExtWorker::pass() {
  const auto mic = ports_.virtual_mic();
  const bool reading = mic && mic->reading;
  if (!problem_told_) {
    problem_told_ = true;
    if (ports_.install.problem) {
      if (auto problem = ports_.install.problem()) status(*problem);
    }
  }
  if (auto outcome = mic_install_step(ports_.install, reading)) {
    status(" installing this build's driver: " + debug_form(*outcome));
  }

  const uint64_t restarts = MIC_CAPTURE_RESTARTS.load();
  const bool generation_changed = MIC_FEED_GENERATION.load() != seen_generation_;
  if (restarts != seen_restarts_ || generation_changed) {
    seen_restarts_ = restarts;
    publish(health_.capture_restarted());
    if (ports_.analysis) {
      std::lock_guard lock(ports_.analysis->mutex);
      ports_.analysis->analysis.reset();
    }
  }
  // A new microphone choice acts like a capture restart.
  const uint64_t generation = MIC_FEED_GENERATION.load();
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    std::lock_guard lock(state_->mutex);
    reset_stream(state_->feed);
  }

  if (!ports_.hear_yourself() && !ports_.analysis_on() && !reading) {
    if (!subscription_) return;
    stop_feed();
    std::string text;
    FeedCounters counters;
    {
      std::lock_guard lock(state_->mutex);
      auto& feed = state_->feed;
      feed.video_delay_ms = 0;
      if (feed.video_delay) feed.video_delay->store(0);
      counters = read_counters(feed);
      text = fmt::format(
          "no call app reads it (nor Hear yourself): the feed stops (drift {:+.0f} ppm, {} late, {} restarts, {} gaps, "
          "{} dropouts)",
          feed.drift_integral * 1e6, feed.late, feed.restarts, feed.gaps, feed.dropouts);
    }
    diag(counters, "stop", true);
    status(text);
    publish(health_.feed_stopped());
    return;
  }

  bool need_ring = false;
  FeedCounters counters;
  double heard_ms = 0, capture_age_ms = 0;
  voices::StageLatency stage;
  {
    std::lock_guard lock(state_->mutex);
    auto& feed = state_->feed;
    uint32_t rate = kDefaultRingRate;
    if (mic && mic->nominal_rate && *mic->nominal_rate > 0)
      rate = static_cast<uint32_t>(std::lround(*mic->nominal_rate));
    if (rate != feed.ring_rate) {
      feed.ring_rate = rate;
      reset_stream(feed);
    }
    feed.call_app_reads = reading;
    need_ring = reading && (!feed.writer.ring || !ports_.broker_alive(feed.port));
    counters = read_counters(feed);
    heard_ms = feed.heard_ms;
    stage = feed.stage->latency_ms();
    capture_age_ms = feed.delay_est;
  }
  if (subscription_) tell_heard(heard_ms, stage, capture_age_ms);
  if (subscription_ && ports_.refit) ports_.refit();
  if (need_ring && std::chrono::nanoseconds(ports_.now_ns()) >= next_connect_) connect_ring();
  if (subscription_) {
    publish(health_.evaluate(counters));
    if (++passes_ % 20 == 0) diag(counters, "5s", false);
    return;
  }
  start_feed(reading);
}

void mic_ext_thread(const std::shared_ptr<App>& app) {
  MicExtWorker worker(product_mic_ext_ports(app));
  {
    std::lock_guard lock(product_mutex);
    product_worker = &worker;
  }
  for (;;) {
    {
      std::lock_guard lock(product_mutex);
      worker.pass();
    }
    std::this_thread::sleep_for(kPass);
  }
}

void stop_mic_ext() {
  std::lock_guard lock(product_mutex);
  if (product_worker) product_worker->stop_feed();
}

}  // namespace vz::app
