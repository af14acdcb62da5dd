#include "vz/mic/device.h"

#include <cmath>
#include <cstdio>

#include "vz/mic/ring.h"

namespace vz::mic {

StreamFormat float_mono(double rate) {
  StreamFormat f;
  f.sample_rate = rate;
  f.format_flags = kFormatFlagFloat | kFormatFlagPacked;
  f.bytes_per_packet = 4;
  f.frames_per_packet = 1;
  f.bytes_per_frame = 4;
  f.channels_per_frame = 1;
  f.bits_per_channel = 32;
  return f;
}

StreamParameters stream_parameters() {
  return StreamParameters{Direction::kInput, 1, 0, float_mono(kDeviceParameters.sample_rate)};
}

std::vector<StreamFormat> available_formats() { return {float_mono(48000), float_mono(44100)}; }

// --- stream ---

VesmorStream::VesmorStream(StreamParameters parameters)
    : parameters_(parameters), physical_(parameters.format), virtual_(parameters.format) {}

VesmorStream::~VesmorStream() = default;

void VesmorStream::SetPhysicalFormatBase(const StreamFormat& format) {
  std::lock_guard lock(mutex_);
  physical_ = format;
}

void VesmorStream::SetVirtualFormatBase(const StreamFormat& format) {
  std::lock_guard lock(mutex_);
  virtual_ = format;
}

StreamFormat VesmorStream::physical_format() const {
  std::lock_guard lock(mutex_);
  return physical_;
}

StreamFormat VesmorStream::virtual_format() const {
  std::lock_guard lock(mutex_);
  return virtual_;
}

void VesmorStream::set_rate_callback(std::function<void(double)> callback) {
  std::lock_guard lock(mutex_);
  rate_callback_ = std::move(callback);
}

void VesmorStream::set_available_formats(std::vector<StreamFormat> formats) {
  std::lock_guard lock(mutex_);
  available_ = std::move(formats);
}

std::vector<StreamFormat> VesmorStream::available_physical_formats() const {
  std::lock_guard lock(mutex_);
  return available_;
}

int VesmorStream::set_rate_from(const StreamFormat& format) {
  const StreamFormat f = float_mono(format.sample_rate);
  SetPhysicalFormatBase(f);
  SetVirtualFormatBase(f);
  std::function<void(double)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = rate_callback_;
  }
  if (callback) callback(format.sample_rate);
  return 0;
}

int VesmorStream::SetPhysicalFormatImpl(const StreamFormat& format) { return set_rate_from(format); }
int VesmorStream::SetVirtualFormatImpl(const StreamFormat& format) { return set_rate_from(format); }

// --- device ---

VesmorDevice::VesmorDevice(DeviceParameters parameters, HostClock clock, const Feed& feed, DriverLog log)
    : parameters_(parameters),
      clock_(std::move(clock)),
      feed_(feed),
      log_(std::move(log)),
      nominal_rate_(parameters.sample_rate),
      available_rates_{double(parameters.sample_rate)} {}

VesmorDevice::~VesmorDevice() = default;

uint32_t VesmorDevice::GetSafetyOffset() const { return uint32_t(std::ceil(double(rate.load()) * 2.0 / 1000.0)); }

int VesmorDevice::SetNominalSampleRateImpl(double new_rate) {
  RateChanged(new_rate);
  if (stream) {
    const StreamFormat f = float_mono(new_rate);
    stream->SetPhysicalFormatBase(f);
    stream->SetVirtualFormatBase(f);
  }
  return 0;
}

int VesmorDevice::StartIOImpl(uint32_t, uint32_t start_count) {
  if (start_count == 0) anchor.store(vz_mic_frame_at(clock_(), rate.load()));
  io_clients_.fetch_add(1);
  return 0;
}

int VesmorDevice::StopIOImpl(uint32_t, uint32_t) {
  uint32_t n = io_clients_.load();
  while (n > 0 && !io_clients_.compare_exchange_weak(n, n - 1)) {
  }
  return 0;
}

int VesmorDevice::GetZeroTimeStampImpl(uint32_t, double* sample_time, uint64_t* host_time, uint64_t* out_seed) {
  const uint32_t r = rate.load();
  const int64_t a = anchor.load();
  const int64_t period = parameters_.zero_timestamp_period;
  const int64_t now = vz_mic_frame_at(clock_(), r);
  int64_t k = (now - a) / period;
  if ((now - a) % period < 0) --k;  // toward minus infinity, also before the anchor
  *sample_time = double(k * period);
  *host_time = vz_mic_host_of(a + k * period, r);
  *out_seed = seed.load();
  return 0;
}

void VesmorDevice::RateChanged(double new_rate) {
  {
    std::lock_guard lock(mutex_);
    nominal_rate_ = new_rate;
  }
  const uint32_t r = uint32_t(new_rate);
  rate.store(r);
  anchor.store(vz_mic_frame_at(clock_(), r));
  seed.fetch_add(1);
  char text[64];
  std::snprintf(text, sizeof text, "rate: %.0f Hz", new_rate);
  log_(LOG_NOTICE, text);
}

std::string VesmorDevice::GetStatus() const {
  std::string text = feed_.status();
  const MicRing* ring = feed_.ring();
  if (ring != nullptr) {
    const uint32_t r = __atomic_load_n(&ring->rate, __ATOMIC_ACQUIRE);
    const int64_t h = __atomic_load_n(&ring->head, __ATOMIC_ACQUIRE);
    if (r > 0 && h > 0) {
      char more[160];
      const double ahead_ms = double(h - vz_mic_frame_at(clock_(), r)) * 1000.0 / r;
      std::snprintf(more, sizeof more, "; ring %u Hz, written to %+.1f ms from now by pid %u", r, ahead_ms,
                    __atomic_load_n(&ring->writer_pid, __ATOMIC_ACQUIRE));
      text += more;
    } else {
      text += "; ring empty";
    }
  }
  return text;
}

double VesmorDevice::nominal_sample_rate() const {
  std::lock_guard lock(mutex_);
  return nominal_rate_;
}

std::vector<double> VesmorDevice::available_sample_rates() const {
  std::lock_guard lock(mutex_);
  return available_rates_;
}

void VesmorDevice::set_available_sample_rates(std::vector<double> rates) {
  std::lock_guard lock(mutex_);
  available_rates_ = std::move(rates);
}

// --- handler ---

int Handler::OnStartIO() {
  feed_->StartIO();
  return 0;
}

void Handler::OnStopIO() { feed_->StopIO(); }

void Handler::OnReadClientInput(uint32_t, const VesmorStream*, double, double time_stamp, void* buffer,
                                uint32_t bytes) {
  const uint32_t r = device_->rate.load();
  const int64_t a = device_->anchor.load();
  const int64_t pos = a + int64_t(std::trunc(time_stamp));
  float* out = static_cast<float*>(buffer);
  const uint32_t count = bytes / 4;
  const MicRing* ring = feed_->ring();
  const uint32_t got = vz_mic_read(ring, r, pos, out, count);
  const MicRing* before = feed_->ring_before();
  if (before == nullptr) return;
  feed_->heard_new_ring(ring, count, got == count);
  if (got == count) return;
  // Just after a reconnection: the ring before still holds sound where the new one has none.
  if (vz_mic_read(before, r, pos, out, count) <= got) vz_mic_read(ring, r, pos, out, count);
}

// --- creation ---

std::unique_ptr<Driver> Create(HostClock clock, Feed& feed, DriverLog log) {
  auto driver = std::make_unique<Driver>();
  driver->device = std::make_shared<VesmorDevice>(kDeviceParameters, std::move(clock), feed, log);
  driver->device->rate.store(kDeviceParameters.sample_rate);
  driver->device->set_available_sample_rates({kAvailableRates[0], kAvailableRates[1]});
  driver->stream = std::make_shared<VesmorStream>(stream_parameters());
  driver->stream->set_available_formats(available_formats());
  VesmorDevice* device = driver->device.get();
  driver->stream->set_rate_callback([device](double r) { device->RateChanged(r); });
  driver->device->stream = driver->stream;
  driver->handler = std::make_unique<Handler>(device, &feed);
  log(LOG_NOTICE, std::string("loaded: ") + kDeviceParameters.name);
  return driver;
}

Driver& TheDriver() {
  static std::unique_ptr<Driver> driver = Create(vz_mic_host_ticks, TheFeed());
  return *driver;
}

}  // namespace vz::mic
