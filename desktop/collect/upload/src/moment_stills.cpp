#include "vz/collect/upload/moment_stills.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/messages.h"
#include "vz/collect/cloud/moments.h"
#include "vz/collect/media/frame_reader.h"
#include "vz/collect/upload/stills.h"
#include "vz/core/atomic_write.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

// A moment's track.json is a few MB for minutes of frames; far larger is not a track.
constexpr std::size_t kMaxTrackBytes = 64u << 20;

void say(std::string_view line) {
  std::fprintf(stderr, "vz-collect: %.*s\n", static_cast<int>(line.size()), line.data());
}

bool good_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<HeadBox> first_head(const Track& track) {
  if (track.cols.head.empty()) return std::nullopt;
  return track.cols.head.front();
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Sets `framed` on the stills of that name.
std::expected<void, std::string> mark_framed(const fs::path& root, const std::string& name) {
  std::lock_guard lock(stills_lock());
  std::vector<Still> stills = Stills::load(root);
  for (Still& still : stills) {
    if (still.name == name) still.framed = true;
  }
  auto text = Stills::save(stills);
  if (!text) return std::unexpected(text.error());
  if (auto written = core::write_atomic(stills_folder(root) / kStillsFile, *text, 0644, false); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

void reexamine(const fs::path& root, const Cloud& cloud) {
  std::vector<std::string> unframed;
  for (const Still& still : Stills::load(root)) {
    if (!still.framed) unframed.push_back(still.name);
  }
  for (std::size_t from = 0; from < unframed.size(); from += kMomentBatch) {
    const std::span<const std::string> batch(unframed.data() + from, std::min(kMomentBatch, unframed.size() - from));
    auto answer = fetch_moments(cloud, static_cast<std::uint32_t>(batch.size()), {}, batch);
    if (!answer) {
      say("checking stills: " + collect_message(answer.error()));
      return;
    }
    for (const std::string& name : batch) {
      const auto moment =
          std::find_if(answer->moments.begin(), answer->moments.end(), [&](const Moment& m) { return m.name == name; });
      std::expected<void, std::string> done;
      if (moment == answer->moments.end()) {
        if (auto skipped = save_skipped(root, name); !skipped) done = std::unexpected(skipped.error().message());
      } else {
        auto track = fetch_track(cloud, moment->track_url);
        if (!track) {
          say("checking the still " + name + ": " + track.error());
          continue;
        }
        if (passes_framing(first_head(*track))) {
          done = mark_framed(root, name);
        } else if (auto skipped = save_skipped(root, name); !skipped) {
          done = std::unexpected(skipped.error().message());
        }
      }
      if (!done) say("checking the still " + name + ": " + done.error());
    }
  }
}

// One new moment as a still: true when stored.
std::expected<bool, std::string> keep_moment(const fs::path& root, const Cloud& cloud, const Moment& moment,
                                             const fs::path& scratch) {
  if (!good_name(moment.name)) return std::unexpected("a bad name");
  auto track = fetch_track(cloud, moment.track_url);
  if (!track) return std::unexpected(track.error());
  if (track->cols.pts_ms.empty()) return std::unexpected("an empty track");
  const std::optional<HeadBox> head = first_head(*track);
  if (!passes_framing(head)) {
    if (auto skipped = save_skipped(root, moment.name); !skipped) return std::unexpected(skipped.error().message());
    return false;
  }
  auto tail = get_range(cloud, moment.video_url, "bytes=-" + std::to_string(kMomentTail));
  if (!tail) return std::unexpected(collect_message(tail.error()));
  if (!tail->total || *tail->total == 0) return std::unexpected("no size for the clip");
  const std::uint64_t total = *tail->total;
  if (total > kMomentMaxTotal) return std::unexpected("the clip is too large (" + std::to_string(total) + " bytes)");
  auto start = get_range(cloud, moment.video_url, "bytes=0-" + std::to_string(std::min(total, kMomentHead) - 1));
  if (!start) return std::unexpected(collect_message(start.error()));
  auto frame = moment_frame(scratch, total, start->data, tail->data, track->cols.pts_ms.front(), track->w, track->h);
  if (!frame) return std::unexpected(frame.error());
  auto jpeg = encode_still(*frame, track->w, track->h, head);
  if (!jpeg) return std::unexpected(jpeg.error());
  const Still still{moment.name, moment.cells, moment.light, moment.place, now_seconds(), true};
  if (auto added = add_still(root, still, *jpeg); !added) return std::unexpected(added.error().message());
  return true;
}

}  // namespace

std::mutex& moments_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<Track, std::string> fetch_track(const Cloud& cloud, const std::string& url) {
  auto answer = download(cloud, url);
  if (!answer) return std::unexpected(collect_message(answer.error()));
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = answer->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (text.size() + *got > kMaxTrackBytes)
      return std::unexpected("its track: larger than " + std::to_string(kMaxTrackBytes) + " bytes");
    text.append(buffer.data(), *got);
  }
  auto track = Track::parse(text);
  if (!track) return std::unexpected("its track: " + track.error());
  return std::move(*track);
}

std::expected<std::vector<std::uint8_t>, std::string> moment_frame(const fs::path& scratch, std::uint64_t total,
                                                                   std::string_view head, std::string_view tail,
                                                                   double t_ms, std::uint32_t width,
                                                                   std::uint32_t height) {
  const auto io_error = [] { return std::unexpected(std::error_code(errno, std::generic_category()).message()); };
  core::UniqueFd file(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return io_error();
  const int fd = file.get();
  const auto write_at = [fd](std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  const std::uint64_t tail_at = tail.size() > total ? 0 : total - tail.size();
  const bool ok = ::ftruncate(fd, static_cast<off_t>(total)) == 0 && write_at(head, 0) && write_at(tail, tail_at);
  const int saved = errno;
  file.reset();
  if (!ok) return std::unexpected(std::error_code(saved, std::generic_category()).message());
  const double times[] = {t_ms};
  auto frames = frames_at(scratch, times, width, height);
  if (!frames) return std::unexpected(frames.error());
  if (frames->empty() || !frames->front()) return std::unexpected("no first frame");
  return std::move(*frames->front());
}

std::expected<std::uint32_t, std::string> moment_stills(const fs::path& root, const Cloud& cloud, std::uint32_t n) {
  std::lock_guard run(moments_lock());
  reexamine(root, cloud);

  std::vector<std::string> known;
  for (const Still& still : Stills::load(root)) known.push_back(still.name);
  for (std::string& name : load_skipped(root)) known.push_back(std::move(name));
  auto answer = fetch_moments(cloud, n, known, {});
  if (!answer) return std::unexpected(collect_message(answer.error()));
  std::error_code error;
  fs::create_directories(stills_folder(root), error);
  if (error) return std::unexpected(error.message());
  const fs::path scratch = stills_folder(root) / kMomentScratch;
  std::uint32_t count = 0;
  for (const Moment& moment : answer->moments) {
    auto kept = keep_moment(root, cloud, moment, scratch);
    if (!kept) {
      say("a still of " + moment.name + ": " + kept.error());
    } else if (*kept) {
      ++count;
    }
  }
  fs::remove(scratch, error);
  return count;
}

}  // namespace vz::collect
