#include "vz/collect/recorder/audio_thread.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/wav.h"
#include "vz/core/atomic_write.h"
#include "vz/core/log.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

std::string error_text(int errno_value) { return std::error_code(errno_value, std::generic_category()).message(); }

// Writes all of `bytes` at `offset`; the errno of the failure otherwise.
int write_all_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool is_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

std::string local_timestamp(const RecorderClock& clock) { return local_time_text(clock.wall(), "%Y-%m-%dT%H:%M:%S"); }

std::uint32_t next_audio_index(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder / "audio", error);
  if (error) return 0;
  std::uint64_t next = 0;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 6 || !name.ends_with(".wav")) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    // Longer numbers count too: a folder with 100 or more files must not reuse one of them.
    if (stem.size() < 2 || stem.size() > 9 || !is_digits(stem)) continue;
    next = std::max<std::uint64_t>(next, std::stoull(std::string(stem)) + 1);
  }
  return static_cast<std::uint32_t>(next);
}

struct AudioRecorder::OpenAudioFile {
  core::UniqueFd fd;
  std::uint32_t index = 0;
  std::uint32_t rate = 0;
  std::uint64_t samples_written = 0;
  fs::path side_path;
  Json side;
  std::vector<std::pair<std::uint64_t, double>> marks;
  std::chrono::steady_clock::time_point last_refresh;
  double expected_ms = 0;
  double tolerance_ms = 0;

  // The 58-byte header for the samples written so far, at offset 0, flushed to the drive.
  int rewrite_wav_header() const {
    const auto header = wav_header(rate, samples_written);
    if (int error = write_all_at(fd.get(), header.data(), header.size(), 0)) return error;
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
};

AudioRecorder::AudioRecorder(RecorderClock clock) : clock_(std::move(clock)) {}

AudioRecorder::~AudioRecorder() { close_audio_file(); }

bool AudioRecorder::has_open_file() const { return open_ != nullptr; }

bool AudioRecorder::handle(AudioMsg message) {
  if (std::holds_alternative<AudioQuit>(message)) {
    close_audio_file();
    return false;
  }
  if (auto* begin = std::get_if<AudioBegin>(&message)) {
    close_audio_file();
    next_index_ = begin->folder ? next_audio_index(*begin->folder) : 0;
    folder_ = begin->folder;
    origin_ms_ = begin->origin_ms;
    if (begin->reply) {
      (void)begin->reply->send(std::monostate{});
      begin->reply.reset();
    }
  } else if (auto* from = std::get_if<AudioFrom>(&message)) {
    if (from->label != from_) {
      close_audio_file();
      from_ = std::move(from->label);
    }
  } else if (auto* devices = std::get_if<AudioDevices>(&message)) {
    if (devices->info != devices_) {
      close_audio_file();
      devices_ = std::move(devices->info);
    }
  } else if (auto* chunk = std::get_if<AudioChunk>(&message)) {
    on_chunk(*chunk);
  }
  return true;
}

void AudioRecorder::tick() {
  if (open_ && clock_.monotonic() - open_->last_refresh >= std::chrono::seconds(1)) refresh_audio_file();
}

void AudioRecorder::on_chunk(AudioChunk& chunk) {
  if (!folder_ || !devices_) {
    close_audio_file();
    return;
  }
  if (!std::isfinite(chunk.t_ms) || chunk.rate == 0 || chunk.samples.empty()) return;
  const double rel = chunk.t_ms - origin_ms_;
  if (open_ && (open_->rate != chunk.rate || std::abs(rel - open_->expected_ms) > open_->tolerance_ms)) {
    close_audio_file();
  }
  if (!open_ && !open_audio_file(rel, chunk.rate)) return;
  if (clock_.monotonic() - open_->last_refresh >= std::chrono::seconds(1)) {
    open_->marks.emplace_back(open_->samples_written, rel);
    refresh_audio_file();
  }
  static_assert(std::endian::native == std::endian::little);  // samples stored as they lie in memory
  const int error = write_all_at(open_->fd.get(), chunk.samples.data(), 4 * chunk.samples.size(),
                                 kWavHeaderBytes + 4 * open_->samples_written);
  if (error) {
    core::log_line(kRecorderLog, fmt::format("audio/{:02}.wav: {}", open_->index, error_text(error)));
    close_audio_file();
    return;
  }
  open_->samples_written += chunk.samples.size();
  const double d = static_cast<double>(chunk.samples.size()) * 1000.0 / chunk.rate;
  open_->expected_ms = rel + d;
  open_->tolerance_ms = std::max(d * 0.5, 2.0);
}

bool AudioRecorder::open_audio_file(double rel_ms, std::uint32_t rate) {
  const std::uint32_t index = next_index_;
  const fs::path audio = *folder_ / "audio";
  const std::string stem = fmt::format("{:02}", index);
  std::error_code ignored;
  fs::create_directories(audio, ignored);  // a failure shows when the file is created
  auto file = std::make_unique<OpenAudioFile>();
  file->fd.reset(::open((audio / (stem + ".wav")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  int error = file->fd ? 0 : errno;
  if (!error) {
    const auto header = wav_header(rate, 0);
    error = write_all_at(file->fd.get(), header.data(), header.size(), 0);
  }
  if (error) {
    core::log_line(kRecorderLog, "couldn't start audio/" + stem + ".wav: " + error_text(error));
    return false;
  }
  next_index_ = index + 1;
  file->index = index;
  file->rate = rate;
  file->side_path = audio / (stem + ".json");
  Json side = Json::object();
  side["device"] = devices_->device;
  side["transport"] = devices_->transport;
  side["output"] = devices_->output;
  side["output_transport"] = devices_->output_transport;
  side["sr"] = rate;
  side["channels"] = 1;
  side["t0_ms"] = rel_ms;
  side["seconds"] = 0.0;
  side["from"] = from_;
  side["date"] = local_time_text(clock_.wall(), "%Y-%m-%d");
  side["ended"] = nullptr;
  file->side = std::move(side);
  file->marks = {{0, rel_ms}};
  file->last_refresh = clock_.monotonic();
  file->expected_ms = rel_ms;
  file->tolerance_ms = 0;
  open_ = std::move(file);
  write_audio_side(std::nullopt);
  return true;
}

void AudioRecorder::write_audio_side(const std::optional<std::string>& ended) {
  OpenAudioFile& file = *open_;
  file.side["seconds"] = static_cast<double>(file.samples_written) / file.rate;
  file.side["ended"] = ended ? Json(*ended) : Json(nullptr);
  Json sync = Json::array();
  for (const auto& [sample, ms] : file.marks) sync.push_back(Json::array({sample, ms}));
  file.side["sync"] = std::move(sync);
  (void)core::write_atomic(file.side_path, core::to_pretty_json(file.side), 0644, false);
}

void AudioRecorder::refresh_audio_file() {
  open_->last_refresh = clock_.monotonic();
  if (int error = open_->rewrite_wav_header()) {
    core::log_line(kRecorderLog, "audio checkpoint: " + error_text(error));
  }
  write_audio_side(std::nullopt);
}

void AudioRecorder::close_audio_file() {
  if (!open_) return;
  OpenAudioFile& file = *open_;
  if (file.marks.empty() || file.marks.back().first != file.samples_written) {
    file.marks.emplace_back(file.samples_written, file.expected_ms);
  }
  if (int error = file.rewrite_wav_header()) {
    core::log_line(kRecorderLog, "audio finish: " + error_text(error));
  }
  write_audio_side(local_timestamp(clock_));
  open_.reset();
}

void audio_thread(core::ChannelReceiver<AudioMsg> messages, RecorderClock clock) {
  AudioRecorder recorder(std::move(clock));
  for (;;) {
    auto message = messages.recv_for(std::chrono::milliseconds(500));
    if (!message && message.error() == core::RecvError::kSenderDropped) break;
    if (message && !recorder.handle(std::move(*message))) break;
    recorder.tick();
  }
  recorder.close_audio_file();
}

}  // namespace vz::collect
