#include "vz/collect/recover.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "vz/collect/recorder_log.h"
#include "vz/collect/recording_folder.h"
#include "vz/collect/seal.h"
#include "vz/collect/track.h"
#include "vz/collect/wav.h"
#include "vz/collect/writer.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::size_t kMaxCheckpointBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxTrackLinesBytes = 256 * 1024 * 1024;

struct Deadline {
  std::chrono::steady_clock::time_point at;
  const std::atomic<bool>* cancel;
  bool expired() const {
    return std::chrono::steady_clock::now() >= at || (cancel && cancel->load());
  }
};

int interrupt(void* opaque) noexcept { return static_cast<const Deadline*>(opaque)->expired() ? 1 : 0; }

struct InputFile {
  ~InputFile() { avformat_close_input(&context); }
  AVFormatContext* context = nullptr;
};

struct OutputFile {
  ~OutputFile() {
    if (context) {
      if (context->pb) avio_closep(&context->pb);
      avformat_free_context(context);
    }
  }
  AVFormatContext* context = nullptr;
};

std::string file_url(const fs::path& path) { return "file:" + path.native(); }

// The duration of an MP4 file in seconds; 0 when it has none.
double duration_of(const fs::path& path) {
  InputFile file;
  if (avformat_open_input(&file.context, file_url(path).c_str(), nullptr, nullptr) < 0) return 0;
  if (avformat_find_stream_info(file.context, nullptr) < 0) return 0;
  if (file.context->duration > 0) return static_cast<double>(file.context->duration) / AV_TIME_BASE;
  return 0;
}

}  // namespace

std::expected<double, std::string> remux_video(const fs::path& input, const fs::path& output,
                                               std::chrono::milliseconds limit,
                                               const std::atomic<bool>* cancel) {
  Deadline deadline{std::chrono::steady_clock::now() + limit, cancel};
  auto timed_out_or = [&](int error) -> std::unexpected<std::string> {
    if (deadline.expired()) return std::unexpected(std::string("remux timed out"));
    return std::unexpected("remux: " + av_error_text(error));
  };
  InputFile in;
  in.context = avformat_alloc_context();
  if (!in.context) return std::unexpected("remux: " + av_error_text(AVERROR(ENOMEM)));
  in.context->interrupt_callback = {interrupt, &deadline};
  int result = avformat_open_input(&in.context, file_url(input).c_str(), nullptr, nullptr);
  if (result < 0) return timed_out_or(result);
  result = avformat_find_stream_info(in.context, nullptr);
  if (result < 0) return timed_out_or(result);
  const int video = av_find_best_stream(in.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return std::unexpected(std::string("no readable video"));
  AVStream* source = in.context->streams[video];

  OutputFile out;
  result = avformat_alloc_output_context2(&out.context, nullptr, "mp4", nullptr);
  if (result < 0 || !out.context) return std::unexpected("remux: " + av_error_text(result));
  out.context->interrupt_callback = {interrupt, &deadline};
  AVStream* target = avformat_new_stream(out.context, nullptr);
  if (!target) return std::unexpected("remux: " + av_error_text(AVERROR(ENOMEM)));
  result = avcodec_parameters_copy(target->codecpar, source->codecpar);
  if (result < 0) return std::unexpected("remux: " + av_error_text(result));
  target->codecpar->codec_tag = 0;
  target->time_base = AVRational{1, 1000};
  result = avio_open2(&out.context->pb, file_url(output).c_str(), AVIO_FLAG_WRITE,
                      &out.context->interrupt_callback, nullptr);
  if (result < 0) return timed_out_or(result);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "video_track_timescale", "1000", 0);
  result = avformat_write_header(out.context, &options);
  av_dict_free(&options);
  if (result < 0) return timed_out_or(result);

  // Packets go out one behind, so that each can be given the distance to the next as its
  // duration when the source has none (a fragmented file gives none); the last one keeps the
  // distance before it, so the copy lasts as long as the source.
  AVPacket* packet = av_packet_alloc();
  AVPacket* held = av_packet_alloc();
  auto release = [&] {
    av_packet_free(&packet);
    av_packet_free(&held);
  };
  if (!packet || !held) {
    release();
    return std::unexpected("remux: " + av_error_text(AVERROR(ENOMEM)));
  }
  bool holding = false;
  std::int64_t last_step = 0;
  auto write_held = [&](std::int64_t next_pts) {
    if (held->duration <= 0) held->duration = next_pts != AV_NOPTS_VALUE ? next_pts - held->pts : last_step;
    if (held->duration < 0) held->duration = 0;
    last_step = held->duration;
    holding = false;
    return av_interleaved_write_frame(out.context, held);
  };
  for (;;) {
    result = av_read_frame(in.context, packet);
    if (result < 0) {
      // The end, or the cut-off tail of a file whose writer died: what came before is kept.
      if (deadline.expired()) {
        release();
        return std::unexpected(std::string("remux timed out"));
      }
      break;
    }
    if (packet->stream_index != video) {
      av_packet_unref(packet);
      continue;
    }
    av_packet_rescale_ts(packet, source->time_base, target->time_base);
    packet->stream_index = target->index;
    packet->pos = -1;
    if (holding && (result = write_held(packet->pts)) < 0) {
      release();
      return timed_out_or(result);
    }
    av_packet_move_ref(held, packet);
    holding = true;
  }
  if (holding && (result = write_held(AV_NOPTS_VALUE)) < 0) {
    release();
    return timed_out_or(result);
  }
  release();
  result = av_write_trailer(out.context);
  if (result < 0) return timed_out_or(result);
  result = avio_closep(&out.context->pb);
  if (result < 0) return std::unexpected("remux: " + av_error_text(result));
  const double duration = duration_of(output);
  if (!(duration > 0) || !std::isfinite(duration)) return std::unexpected(std::string("remuxed file has no duration"));
  return duration;
}

namespace {

// Repairs one audio part's WAV header from its length and closes its side file as of `at`.
// False when the part can't be kept (the caller removes both files).
bool repair_audio_part(const fs::path& wav, const fs::path& side_path, const std::string& at) {
  const int fd = ::open(wav.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t header[kWavHeaderBytes];
  const bool valid = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                     std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 38, "fact", 4) == 0 &&
                     std::memcmp(header + 50, "data", 4) == 0;
  const off_t size = valid ? ::lseek(fd, 0, SEEK_END) : -1;
  std::uint64_t data = size > static_cast<off_t>(kWavHeaderBytes) ? std::uint64_t(size) - kWavHeaderBytes : 0;
  data -= data % 4;
  bool ok = valid && size >= 0 && ::ftruncate(fd, static_cast<off_t>(kWavHeaderBytes + data)) == 0;
  if (ok) {
    const std::uint32_t d = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 4294967237u));
    const std::uint32_t fields[3] = {d + 50, d / 4, d};
    const off_t offsets[3] = {4, 46, 54};
    for (int k = 0; k < 3 && ok; ++k) {
      std::uint8_t bytes[4];
      for (int b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(fields[k] >> (8 * b));
      ok = ::pwrite(fd, bytes, 4, offsets[k]) == 4;
    }
    ok = ok && ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok || data == 0) return false;
  auto text = core::read_file_capped(side_path, kMaxCheckpointBytes);
  if (!text) return false;
  auto side = core::parse_json(*text);
  if (!side || !side->is_object()) return false;
  if (!(*side)["ended"].is_string()) {
    const auto sr = side->find("sr");
    const double rate = sr != side->end() && sr->is_number() && sr->get<double>() > 0 ? sr->get<double>() : 48000.0;
    (*side)["seconds"] = static_cast<double>(data / 4) / rate;
    (*side)["ended"] = at;
    (*side)["recovered"] = true;
    (void)core::write_atomic(side_path, core::to_pretty_json(*side), 0644, false);
  }
  return true;
}

std::pair<std::uint32_t, std::uint32_t> size_of(const Json& meta) {
  const auto size = meta.find("size");
  if (size == meta.end() || !size->is_string()) return {0, 0};
  unsigned w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(size->get_ref<const std::string&>().c_str(), "%ux%u%c", &w, &h, &tail) != 2) return {0, 0};
  return {w, h};
}

}  // namespace

std::optional<fs::path> finish_part(const fs::path& folder, std::optional<bool> last) {
  auto checkpoint_text = core::read_file_capped(folder / "recording.json", kMaxCheckpointBytes);
  if (!checkpoint_text) return std::nullopt;
  auto checkpoint = Checkpoint::deserialize(*checkpoint_text);
  if (!checkpoint) return std::nullopt;

  std::vector<double> pts;
  std::vector<std::optional<TrackRow>> rows;
  if (auto lines = core::read_file_capped(folder / "recording.track.jsonl", kMaxTrackLinesBytes)) {
    std::string_view rest = *lines;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      auto pair = TrackRow::deserialize(line);
      if (!pair) break;
      pts.push_back(pair->first);
      rows.push_back(std::move(pair->second));
    }
  }

  std::uint64_t frames = checkpoint->frames;
  std::int64_t last_ms = checkpoint->last_ms;
  std::error_code ignored;
  if (fs::exists(folder / "recording.mp4")) {
    fs::remove(folder / "remux.mp4", ignored);
    auto duration = remux_video(folder / "recording.mp4", folder / "remux.mp4");
    if (!duration) {
      fs::remove(folder / "remux.mp4", ignored);
      return std::nullopt;
    }
    std::error_code error;
    fs::rename(folder / "remux.mp4", folder / "raw.mp4", error);
    if (error) return std::nullopt;
    fs::remove(folder / "recording.mp4", ignored);
    const double duration_ms = *duration * 1000;
    std::size_t keep = 0;
    while (keep < pts.size() && pts[keep] <= static_cast<double>(checkpoint->last_ms) &&
           pts[keep] < duration_ms - 0.5) {
      ++keep;
    }
    pts.resize(keep);
    rows.resize(keep);
    const double end_ms = keep > 0 ? pts.back() : duration_ms;
    last_ms = std::min<std::int64_t>(std::llround(end_ms), checkpoint->last_ms);
    const double scale = std::min(static_cast<double>(last_ms) /
                                      static_cast<double>(std::max<std::int64_t>(checkpoint->last_ms, 1)),
                                  1.0);
    frames = static_cast<std::uint64_t>(std::llround(static_cast<double>(checkpoint->frames) * scale));
  } else if (!fs::exists(folder / "raw.mp4")) {
    return std::nullopt;
  }
  if (frames < 2) return std::nullopt;

  if (!fs::exists(folder / "track.json") && !pts.empty()) {
    const auto [w, h] = size_of(checkpoint->meta);
    bool student = false;
    for (const auto& row : rows) student = student || (row && row->fade);
    const double fps = static_cast<double>(frames) / (static_cast<double>(std::max<std::int64_t>(last_ms, 1)) / 1000);
    if (auto saved = build_track(pts, rows, w, h, student, fps).save(folder / "track.json"); !saved) {
      core::log_line(kRecorderLog, "couldn't write " + folder.filename().string() +
                                            "/track.json: " + saved.error().message());
    }
  }

  const Json& meta = checkpoint->meta;
  if (!meta.contains("recording")) {
    for (std::uint32_t index : audio_indices(folder)) {
      char stem[16];
      std::snprintf(stem, sizeof stem, "%02u", index);
      const fs::path wav = folder / "audio" / (std::string(stem) + ".wav");
      const fs::path side = folder / "audio" / (std::string(stem) + ".json");
      if (!repair_audio_part(wav, side, checkpoint->at)) {
        fs::remove(wav, ignored);
        fs::remove(side, ignored);
      }
    }
  }

  if (!last) {
    last = true;
    const auto recording = meta.find("recording");
    const auto part = meta.find("part");
    if (recording != meta.end() && recording->is_string() && part != meta.end() && part->is_number_unsigned()) {
      const std::uint64_t next = part->get<std::uint64_t>() + 1;
      for (const PartMeta& other : load_parts(folder.parent_path())) {
        if (other.recording == recording->get_ref<const std::string&>() && other.part == next) last = false;
      }
    }
  }
  auto sealed = seal_part(folder, meta, frames, last_ms, checkpoint->at, true, *last);
  if (!sealed) {
    core::log_line(kRecorderLog, "couldn't seal " + folder.filename().string() + ": " + sealed.error().text);
    return std::nullopt;
  }
  return *sealed;
}

void recover_unfinished_parts(const fs::path& root) {
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (!error) {
    std::vector<fs::path> unfinished;
    for (const fs::directory_entry& entry : it) {
      std::error_code status_error;
      if (!entry.is_directory(status_error) || entry.is_symlink(status_error)) continue;
      if (!is_recording_dir(entry.path().filename().native())) continue;
      if (fs::exists(entry.path() / "segments.json", status_error)) continue;
      unfinished.push_back(entry.path());
    }
    for (const fs::path& folder : unfinished) {
      if (auto sealed = finish_part(folder, std::nullopt)) {
        core::log_line(kRecorderLog, "recovered " + sealed->string());
      } else {
        fs::remove_all(folder, error);
      }
    }
  }
  // The highest finished part of each recording is its last one.
  std::map<std::string, const PartMeta*> highest;
  const std::vector<PartMeta> parts = load_parts(root);
  for (const PartMeta& part : parts) {
    const PartMeta*& best = highest[part.recording];
    if (!best || part.part > best->part) best = &part;
  }
  for (const auto& [recording, part] : highest) {
    if (!part->finished) continue;
    const auto last = part->meta.find("last");
    if (last == part->meta.end() || *last != false) continue;
    if (fs::exists(part->path / "upload.json", error)) continue;
    Json meta = part->meta;
    meta["last"] = true;
    if (write_segments_json(part->path, meta)) {
      core::log_line(kRecorderLog, part->path.string() + " is the last part of its recording");
    }
  }
}

}  // namespace vz::collect
