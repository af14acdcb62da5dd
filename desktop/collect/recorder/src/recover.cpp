#include "vz/collect/recorder/recover.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/seal.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/recorder/wav.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::size_t kMaxCheckpointBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxTrackLinesBytes = 256 * 1024 * 1024;

struct Deadline {
  std::chrono::steady_clock::time_point at;
  const std::atomic<bool>* cancel;
  bool expired() const { return std::chrono::steady_clock::now() >= at || (cancel && cancel->load()); }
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

// A packet that the end of the file cut short (its writer died or the disk filled mid-write):
// smaller than the sample its index entry describes. Decoders choke on such a frame.
bool cut_short(AVStream* stream, const AVPacket* packet) {
  if (packet->flags & AV_PKT_FLAG_CORRUPT) return true;
  const int at = av_index_search_timestamp(stream, packet->dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
  if (at < 0) return false;
  const AVIndexEntry* entry = avformat_index_get_entry(stream, at);
  return entry && entry->pos == packet->pos && packet->size < entry->size;
}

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
                                               std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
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
  result = avio_open2(&out.context->pb, file_url(output).c_str(), AVIO_FLAG_WRITE, &out.context->interrupt_callback,
                      nullptr);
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
    if (cut_short(source, packet)) {  // the torn tail: what came before is kept
      av_packet_unref(packet);
      break;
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

std::vector<double> video_frame_times(const fs::path& video) {
  std::vector<double> times;
  InputFile in;
  if (avformat_open_input(&in.context, file_url(video).c_str(), nullptr, nullptr) < 0) return times;
  if (avformat_find_stream_info(in.context, nullptr) < 0) return times;
  const int index = av_find_best_stream(in.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return times;
  AVStream* stream = in.context->streams[index];
  AVPacket* packet = av_packet_alloc();
  if (!packet) return times;
  while (av_read_frame(in.context, packet) >= 0) {
    if (packet->stream_index == index) {
      if (cut_short(stream, packet)) {
        av_packet_unref(packet);
        break;
      }
      const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts != AV_NOPTS_VALUE) {
        times.push_back(static_cast<double>(av_rescale_q(pts, stream->time_base, AVRational{1, 1000})));
      }
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  std::sort(times.begin(), times.end());
  return times;
}

namespace {

// Repairs one audio part's WAV header from its length and closes its side file as of `at`.
// False when the part can't be kept (the caller removes both files).
bool repair_audio_part(const fs::path& wav, const fs::path& side_path, const std::string& at) {
  core::UniqueFd file(::open(wav.c_str(), O_RDWR | O_CLOEXEC));
  if (!file) return false;
  const int fd = file.get();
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
  file.reset();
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

// Cuts off the fragment header the file ends in, if it does: a full disk or a crash can stop the
// writer inside one, and readers then refuse the whole file, the fragments before it included.
// That header describes media data after it, none of which was written, so nothing is lost.
// Media data cut short stays (readers keep what came before it). True when the file was cut.
bool cut_torn_fragment_header(const fs::path& video) {
  core::UniqueFd file(::open(video.c_str(), O_RDWR | O_CLOEXEC));
  if (!file) return false;
  const off_t size = ::lseek(file.get(), 0, SEEK_END);
  if (size < 0) return false;
  const auto end = static_cast<std::uint64_t>(size);
  auto big_endian = [](const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int k = 0; k < count; ++k) value = value << 8 | bytes[k];
    return value;
  };
  for (std::uint64_t at = 0; at < end;) {
    const std::uint64_t left = end - at;
    std::uint8_t header[16];
    const ssize_t got =
        ::pread(file.get(), header, std::min<std::uint64_t>(left, sizeof header), static_cast<off_t>(at));
    if (got < 0) return false;
    std::uint64_t length = left + 1;  // a box header cut off
    bool media = false;
    if (got >= 8) {
      length = big_endian(header, 4);
      if (length == 1) length = got == 16 ? big_endian(header + 8, 8) : left + 1;  // a 64-bit size
      if (length == 0) return false;  // the box runs to the end of the file
      if (length < 8) return false;   // not a box: left as it is
      media = std::memcmp(header + 4, "mdat", 4) == 0;
    }
    if (length > left) {
      if (media || at == 0) return false;
      if (::ftruncate(file.get(), static_cast<off_t>(at)) != 0) return false;
      (void)::fsync(file.get());
      return true;
    }
    at += length;
  }
  return false;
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

std::expected<fs::path, NotFinished> finish_part(const fs::path& folder, std::optional<bool> last) {
  const auto worthless = std::unexpected(NotFinished::kWorthless);
  const auto try_later = std::unexpected(NotFinished::kTryLater);
  auto checkpoint_text = core::read_file_capped(folder / "recording.json", kMaxCheckpointBytes);
  if (!checkpoint_text) return worthless;
  auto checkpoint = Checkpoint::deserialize(*checkpoint_text);
  if (!checkpoint) return worthless;

  std::vector<double> row_pts;
  std::vector<std::optional<TrackRow>> row_slots;
  if (auto lines = core::read_file_capped(folder / "recording.track.jsonl", kMaxTrackLinesBytes)) {
    std::string_view rest = *lines;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      auto pair = TrackRow::deserialize(line);
      if (!pair) break;
      row_pts.push_back(pair->first);
      row_slots.push_back(std::move(pair->second));
    }
  }

  std::error_code ignored;
  if (fs::exists(folder / "recording.mp4")) {
    fs::remove(folder / "remux.mp4", ignored);
    auto duration = remux_video(folder / "recording.mp4", folder / "remux.mp4");
    if (!duration && cut_torn_fragment_header(folder / "recording.mp4")) {
      fs::remove(folder / "remux.mp4", ignored);
      duration = remux_video(folder / "recording.mp4", folder / "remux.mp4");
    }
    if (!duration) {
      fs::remove(folder / "remux.mp4", ignored);
      // A file that holds frames stays for another try (the copy may have failed for want of
      // space); one without them is worth nothing.
      if (video_frame_times(folder / "recording.mp4").size() >= 2) return try_later;
      return worthless;
    }
    std::error_code error;
    fs::rename(folder / "remux.mp4", folder / "raw.mp4", error);
    if (error) {
      fs::remove(folder / "remux.mp4", ignored);
      return try_later;
    }
    fs::remove(folder / "recording.mp4", ignored);
  } else if (!fs::exists(folder / "raw.mp4")) {
    return worthless;
  }
  // The part is what the video holds: its frames, up to its last one.
  const std::vector<double> times = video_frame_times(folder / "raw.mp4");
  if (times.size() < 2) return worthless;
  const std::uint64_t frames = times.size();
  const std::int64_t last_ms = std::llround(times.back());

  // One row slot per frame, matched by time: rows past the video go, frames whose row was never
  // written get an empty slot.
  std::vector<double> pts;
  std::vector<std::optional<TrackRow>> rows;
  if (!row_pts.empty()) {
    std::size_t next = 0;
    for (const double t : times) {
      while (next < row_pts.size() && row_pts[next] < t - 0.5) ++next;
      const bool found = next < row_pts.size() && row_pts[next] <= t + 0.5;
      pts.push_back(t);
      rows.push_back(found ? std::move(row_slots[next++]) : std::nullopt);
    }
  }

  if (!fs::exists(folder / "track.json") && !pts.empty()) {
    const auto [w, h] = size_of(checkpoint->meta);
    bool student = false;
    for (const auto& row : rows) student = student || (row && row->fade);
    const double fps = static_cast<double>(frames) / (static_cast<double>(std::max<std::int64_t>(last_ms, 1)) / 1000);
    if (auto saved = build_track(pts, rows, w, h, student, fps).save(folder / "track.json"); !saved) {
      core::log_line(kRecorderLog,
                     "couldn't write " + folder.filename().string() + "/track.json: " + saved.error().message());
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
    return try_later;
  }
  return *sealed;
}

void recover_unfinished_parts(const fs::path& root) {
  remove_unfinished_removals(root);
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
      auto sealed = finish_part(folder, std::nullopt);
      if (sealed) {
        core::log_line(kRecorderLog, "recovered " + sealed->string());
      } else if (sealed.error() == NotFinished::kTryLater) {
        core::log_line(kRecorderLog, "couldn't recover " + folder.string() + " now; it stays for the next start");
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
