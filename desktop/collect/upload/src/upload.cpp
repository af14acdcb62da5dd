#include "vz/collect/upload/upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <system_error>

#include "vz/collect/cloud/messages.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/parts.h"
#include "vz/collect/upload/prepare.h"
#include "vz/collect/upload/presigned.h"
#include "vz/collect/upload/recording_dirs.h"
#include "vz/collect/upload/upload_progress.h"
#include "vz/collect/upload/uploader.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/log_file.h"
#include "vz/core/utf8_text.h"

namespace vz::collect {
namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::size_t kMaxSegmentsBytes = 4 * 1024 * 1024;

void say(const std::string& line) { core::log_line(core::kCollectLog, line); }

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The slot and onboarding requests' failure: refused for the statuses the service uses to say
// it won't ever take this recording.
UploadError request_failed(CloudError error) {
  const bool refused = error.kind == CloudError::Kind::kServerSaid &&
                       (error.status == 400 || error.status == 413 || error.status == 422 || error.status == 429);
  return UploadError{std::move(error), refused, false};
}

std::expected<void, UploadError> save(const Progress& progress, const fs::path& folder) {
  if (auto saved = progress.save(folder); !saved) return std::unexpected(UploadError::io(saved.error()));
  return {};
}

// Names in `dir` ending in one of `endings`, as "<prefix>/<name>", sorted by bytes.
std::vector<std::string> list_ending(const fs::path& dir, std::string_view prefix,
                                     std::initializer_list<std::string_view> endings) {
  std::vector<std::string> out;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = core::lossy_utf8(it->path().filename().native());
    if (std::ranges::any_of(endings, [&](std::string_view e) { return name.ends_with(e); })) {
      out.push_back(std::string(prefix) + "/" + name);
    }
  }
  std::ranges::sort(out);
  return out;
}

// The digits of text[at, at + n), or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The local "%Y-%m-%dT%H:%M:%S" as a point in time: the earlier meaning of an ambiguous time,
// nothing for a malformed or non-existent one.
std::optional<std::time_t> local_time(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::optional<std::time_t> best;
  for (const int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    // mktime moves a time that doesn't exist with this flag; only an unmoved reading is a meaning.
    const bool same = tm.tm_year == *year - 1900 && tm.tm_mon == *month - 1 && tm.tm_mday == *day &&
                      tm.tm_hour == *hour && tm.tm_min == *minute && tm.tm_sec == *second && tm.tm_isdst == dst;
    if (same && (!best || t < *best)) best = t;
  }
  return best;
}

const Json* member(const Json& segments, std::string_view key) {
  if (!segments.is_object()) return nullptr;
  const auto it = segments.find(key);
  return it == segments.end() ? nullptr : &*it;
}

class UploadJob {
 public:
  UploadJob(Uploader& uploader, const fs::path& folder)
      : u_(uploader), folder_(folder), name_(core::lossy_utf8(folder.filename().native())) {}

  std::expected<UploadOutcome, UploadError> run() {
    // 1-2. The summary and the kind.
    auto text = core::read_file_capped(folder_ / "segments.json", kMaxSegmentsBytes);
    if (!text) return std::unexpected(UploadError::io(IoError::system(text.error())));
    auto parsed = core::parse_json(*text);
    if (!parsed)
      return std::unexpected(UploadError::text(fmt::format("{}/segments.json: {}", name_, parsed.error().message)));
    segments_ = std::move(*parsed);
    if (const Json* tag = member(segments_, "tag"); tag && tag->is_string()) {
      if (*tag == "guided") kind_ = "guided";
      if (*tag == "onboard") kind_ = "onboard";
    }
    const bool in_parts = kind_ != "collect";
    const Json* last = member(segments_, "last");
    const bool is_last = last && last->is_boolean() && last->get<bool>();
    const RecordingKind kind = kind_ == "onboard"  ? RecordingKind::kOnboard
                               : kind_ == "guided" ? RecordingKind::kGuided
                                                   : RecordingKind::kCollect;
    // 3-4. A part's places while nothing of it is sent, and the last part's selection.
    if (in_parts && !Progress::has_upload(folder_)) sample_part_places(u_, folder_);
    if (in_parts && is_last && !present(folder_ / kWindowsFile)) {
      if (auto selected = select_last_part(u_, folder_, name_, segments_, kind); !selected) {
        return std::unexpected(selected.error());
      }
    }
    // 5. A call recording's selection (already prepared: only its clean-up).
    if (!in_parts) {
      if (auto prepared = prepare_recording(u_, folder_, name_, segments_); !prepared)
        return std::unexpected(prepared.error());
    }
    // 6. The selection a last part brings.
    if (is_last) {
      if (const std::optional<Windows> windows = Windows::read(folder_)) {
        u_.update_status([&](UploaderState& s) {
          s.upload = SelectionSeen{windows->recording, windows->windows.size()};
        });
        if (kind == RecordingKind::kGuided && windows->windows.empty()) {
          if (auto ended = guided_without_windows(*windows)) return std::move(*ended);
        }
      }
    }
    // 7. The upload list.
    std::vector<std::string> paths;
    std::uint64_t raw_bytes = 0;
    if (!in_parts) {
      paths = list_clip_files(folder_);
      std::vector<std::string> voice = list_voice_files(folder_);
      paths.insert(paths.end(), voice.begin(), voice.end());
    } else {
      std::error_code error;
      raw_bytes = fs::file_size(folder_ / "raw.mp4", error);
      if (error) return std::unexpected(UploadError::io(IoError::system(error)));
      if (present(folder_ / "track.json")) paths.push_back("track.json");
    }
    if (present(folder_ / kWindowsFile)) {
      paths.push_back(std::string(kWindowsFile));
      if (const std::optional<Windows> windows = Windows::read(folder_);
          windows && windows->place && windows->place->thumb == kPlaceThumbFile && present(folder_ / kPlaceThumbFile)) {
        paths.push_back(std::string(kPlaceThumbFile));
      }
    }
    auto entries = content_type(folder_, paths);
    if (!entries) return std::unexpected(UploadError::io(entries.error()));
    // 8. Where the last run got to.
    Progress progress = Progress::load(folder_).value_or(Progress{});
    if (!progress.done && progress.upload_id) {
      if (expired(progress)) {
        say(fmt::format("{}'s upload links have expired; asking for new ones", name_));
        progress = Progress{};
        if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      } else if (progress.v == 0) {
        say(fmt::format("{}'s upload slot is from before pieces; asking for a new one", name_));
        progress = Progress{};
        if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      }
    }
    // 9. The status.
    std::uint64_t total = raw_bytes;
    std::uint64_t clips = 0;
    for (const UploadEntry& e : *entries) {
      total += e.size;
      if (e.path.ends_with(".mp4")) ++clips;
    }
    u_.update_status([&](UploaderState& s) {
      s.sending_name = name_;
      s.total_bytes = total;
      if (!in_parts) s.step = UploadStep{name_, clips, false};
    });
    u_.sent_bytes.store(0);
    // 10. Sending.
    if (!progress.done) {
      auto sent = send(progress, *entries, raw_bytes);
      if (!sent) return std::unexpected(sent.error());
      if (*sent) return **sent;
    }
    // 11. The onboarding job.
    if (kind_ == "onboard" && !progress.job_id) {
      auto job = onboard_uploads(*u_.cloud, progress.upload_id.value_or(""));
      if (!job) return std::unexpected(request_failed(std::move(job.error())));
      progress.job_id = *job;
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      u_.update_status([&](UploaderState& s) { s.onboard_job = *job; });
    }
    // 12-13. The service has it all.
    keep_part_documents(u_.root, folder_, segments_);
    // Through a rename: a crash inside the removal must not leave part of the folder to be sent again.
    if (auto removed = remove_part_folder(folder_); !removed) {
      return std::unexpected(UploadError::io(IoError::system(removed.error())));
    }
    return UploadOutcome{};
  }

 private:
  // A guided recording that kept no window: removed unsent while it is a single recording that
  // nothing was sent of, else sent as it is and announced once per run.
  std::optional<std::expected<UploadOutcome, UploadError>> guided_without_windows(const Windows& windows) {
    const KeptNone notice{windows.recording, unusable_reason(windows), windows.seconds, windows.tracked_s};
    const std::optional<std::uint64_t> part = segments_part(segments_);
    if ((!part || *part == 0) && !Progress::has_upload(folder_)) {
      std::error_code error;
      fs::remove_all(folder_, error);
      if (error) return std::unexpected(UploadError::io(IoError::system(error)));
      return UploadOutcome{UploadOutcome::Kind::kKeptNone, notice};
    }
    if (u_.announce(windows.recording)) {
      u_.update_status([&](UploaderState& s) {
        s.last_kept_none = notice;
        ++s.kept_none_count;
      });
    }
    return std::nullopt;
  }

  bool expired(const Progress& progress) const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(u_.clock->wall_now().time_since_epoch()).count();
    const std::int64_t t = std::max<std::int64_t>(seconds, 0) + 900;
    if (!progress.put_done && progress.put_url && presigned_expiry(t, *progress.put_url)) return true;
    return std::ranges::any_of(progress.put_urls, [&](const auto& entry) {
      const bool sent = std::ranges::find(progress.files_done, entry.first) != progress.files_done.end();
      return !sent && presigned_expiry(t, entry.second);
    });
  }

  UploadRequest request(const std::vector<UploadEntry>& entries, std::uint64_t raw_bytes) const {
    UploadRequest r;
    r.kind = kind_;
    r.bytes = raw_bytes;
    r.started_at = recording_started(segments_, u_.clock->wall_now());
    r.duration_s = recording_seconds(segments_, nullptr);
    r.name = name_;
    r.segments = segments_;
    r.files = entries;
    return r;
  }

  // Steps 10.1-10.7: nothing when the finish was accepted, the refused outcome, or the failure.
  std::expected<std::optional<UploadOutcome>, UploadError> send(Progress& progress,
                                                                const std::vector<UploadEntry>& entries,
                                                                std::uint64_t raw_bytes) {
    if (!progress.upload_id) {
      auto slot = request_upload_slot(*u_.cloud, request(entries, raw_bytes));
      if (!slot) {
        return std::unexpected(request_failed(std::move(slot.error())));
      }
      progress = Progress::from_slot(*slot);
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
    }
    auto files = files_to_send(progress, entries, raw_bytes);
    if (!files) return std::unexpected(files.error());
    if (const auto gap = std::ranges::find_if(*files, [&](const FileToSend& f) { return !links_cover(progress, f); });
        gap != files->end()) {
      // Sending what the links carry and removing the folder would lose the rest: this slot isn't used.
      const std::string text =
          fmt::format("the upload slot doesn't carry all of {}/{} ({} bytes)", name_, gap->key, gap->size);
      say(fmt::format("{}; asking for another one later", text));
      progress = Progress{};
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      return std::unexpected(UploadError::cloud(CloudError::unexpected(text)));
    }
    const bool with_main = kind_ != "collect" && !progress.put_done;
    for (std::size_t i = 0; i < files->size(); ++i) {
      const FileToSend& file = (*files)[i];
      if (auto sent = upload_file(u_, progress, folder_, file); !sent) return std::unexpected(sent.error());
      if (i == 0 && with_main) {
        progress.put_done = true;
      } else {
        progress.files_done.push_back(file.key);
      }
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
    }
    auto finished = put_part(*u_.cloud, *progress.upload_id);
    if (finished) {
      progress.done = true;
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      return std::nullopt;
    }
    const CloudError& error = finished.error();
    if (error.kind == CloudError::Kind::kServerSaid && error.status == 404) {
      progress = Progress{};
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      return std::unexpected(UploadError{error, false, true});
    }
    if (error.kind == CloudError::Kind::kServerSaid && error.status == 422) {
      say(fmt::format("the cloud didn't take {}'s picks: {}", name_, error.display()));
      progress.rejected = server_detail(error).value_or(error.display());
      if (auto saved = save(progress, folder_); !saved) return std::unexpected(saved.error());
      if (kind_ == "collect") check_failed_message(u_.root, folder_);
      prune_refused(folder_);
      return UploadOutcome{UploadOutcome::Kind::kRefused, std::nullopt};
    }
    return std::unexpected(UploadError::cloud(error));
  }

  // What is still to go with its link for one request (empty when there is none): the main video of a
  // recording in parts while it isn't through, then the listed files not yet sent.
  std::expected<std::vector<FileToSend>, UploadError> files_to_send(const Progress& progress,
                                                                    const std::vector<UploadEntry>& entries,
                                                                    std::uint64_t raw_bytes) const {
    std::vector<FileToSend> out;
    if (kind_ != "collect" && !progress.put_done) {
      out.push_back(FileToSend{"raw.mp4", progress.put_url.value_or(""), folder_ / "raw.mp4", raw_bytes, "video/mp4"});
    }
    for (const UploadEntry& entry : entries) {
      if (std::ranges::find(progress.files_done, entry.path) != progress.files_done.end()) continue;
      const auto link = progress.put_urls.find(entry.path);
      FileToSend file{entry.path, link == progress.put_urls.end() ? "" : link->second, folder_ / entry.path, entry.size,
                      entry.content_type};
      const bool in_pieces = progress.part_bytes != 0 && progress.put_parts.contains(entry.path);
      if (kind_ == "collect" && file.address.empty() && !in_pieces) {
        return std::unexpected(UploadError::cloud(
            CloudError::unexpected(fmt::format("no upload link for {}/{} (a cloud before D63?)", name_, entry.path))));
      }
      out.push_back(std::move(file));
    }
    return out;
  }

  Uploader& u_;
  fs::path folder_;
  std::string name_;
  std::string kind_ = "collect";
  Json segments_;
};

}  // namespace

std::string_view content_type_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (dot == std::string_view::npos) return "application/json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "wav") return "audio/wav";
  return "application/json";
}

std::expected<std::vector<UploadEntry>, IoError> content_type(const fs::path& folder,
                                                              const std::vector<std::string>& paths) {
  std::vector<UploadEntry> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(folder / path, error);
    if (error) return std::unexpected(IoError::system(error));
    out.push_back(UploadEntry{path, std::string(content_type_of(path)), size});
  }
  return out;
}

std::vector<std::string> list_clip_files(const fs::path& folder) {
  return list_ending(folder / "clips", "clips", {".mp4", ".track.json", ".wav", ".audio.json"});
}

std::vector<std::string> list_voice_files(const fs::path& folder) {
  return list_ending(folder / "voice", "voice", {".wav", ".json"});
}

std::string recording_started(const Json& segments, std::chrono::system_clock::time_point now) {
  if (const Json* started = member(segments, "started"); started && started->is_string()) {
    if (const std::optional<std::time_t> t = local_time(started->get<std::string>())) {
      return core::format_rfc3339_local(std::chrono::system_clock::from_time_t(*t));
    }
  }
  return core::format_rfc3339_local(now);
}

Json UploadRequest::body() const {
  Json out = Json::object();
  out["kind"] = kind;
  out["bytes"] = bytes;
  out["started_at"] = started_at;
  out["duration_s"] = std::isfinite(duration_s) ? Json(duration_s) : Json(nullptr);
  out["name"] = name;
  if (const Json* recording = member(segments, "recording"); recording && recording->is_string()) {
    out["recording"] = *recording;
  }
  if (const Json* part = member(segments, "part"); part && part->is_number_unsigned()) out["part"] = *part;
  if (const Json* last = member(segments, "last"); last && last->is_boolean()) out["last"] = *last;
  out["segments"] = segments;
  if (!files.empty()) {
    Json list = Json::array();
    for (const UploadEntry& e : files) list.push_back(Json::object({{"path", e.path}, {"bytes", e.size}}));
    out["files"] = std::move(list);
  }
  return out;
}

std::expected<UploadSlot, CloudError> request_upload_slot(const Cloud& cloud, const UploadRequest& request) {
  return create_upload(cloud, request.body());
}

void check_failed_message(const fs::path& root, const fs::path& folder) {
  const std::string name = core::lossy_utf8(folder.filename().native());
  auto done = Log::set_state(root, name, LogState::kFailed,
                             collect_text("collect-check-failed", "The cloud's check didn't pass these clips."));
  if (!done) say(fmt::format("{}'s entry in the collect log: {}", name, done.error().text));
}

std::expected<UploadOutcome, UploadError> upload_recording(Uploader& uploader, const fs::path& folder) {
  return UploadJob(uploader, folder).run();
}

UploaderJobs UploaderJobs::pipeline() { return UploaderJobs{prepare_recording, upload_recording}; }

}  // namespace vz::collect
