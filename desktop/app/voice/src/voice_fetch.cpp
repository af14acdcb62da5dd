#include "vz/app/voice/voice_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>

#include "vz/app/state/voice_jobs.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/core/fluent.h"
#include "vz/core/http.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/core/unique_fd.h"
#include "vz/voices/int8_content_encoder.h"

namespace vz::app {
namespace fs = std::filesystem;
using vz::core::Json;
using vz::voices::FileEntry;
using vz::voices::Manifest;

namespace {

constexpr int kPartAttempts = 6;
constexpr std::int64_t kLongestRetryWait = 30;  // seconds
constexpr std::size_t kCopyBytes = 8192;

std::mutex settings_mutex;
std::optional<VoiceDownloadSettings> settings_value;

std::string system_text(const fs::path& path, int error) {
  return fmt::format("{}: {}", path.string(), std::strerror(error));
}
std::string system_text(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path.string(), ec.message());
}

// Opens a file for writing, made empty first, with the usual mode (0666 before the umask).
std::expected<vz::core::UniqueFd, std::string> open_empty(const fs::path& path) {
  vz::core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(system_text(path, errno));
  return fd;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The length of a file, or none when it isn't a readable regular file.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

fs::path part_path(const fs::path& parts, const FileEntry& file, std::size_t n) {
  return parts / fmt::format("{}.{}", file.name, n);
}

Json file_entries_json(const std::vector<FileEntry>& files) {
  Json list = Json::array();
  for (const FileEntry& f : files) {
    Json parts = Json::array();
    for (const voices::Part& p : f.parts) {
      Json part = Json::object();
      part["size"] = p.size;
      part["sha256"] = p.sha256;
      part["key"] = p.key;
      parts.push_back(std::move(part));
    }
    Json entry = Json::object();
    entry["name"] = f.name;
    entry["size"] = f.size;
    entry["sha256"] = f.sha256;
    entry["parts"] = std::move(parts);
    list.push_back(std::move(entry));
  }
  return list;
}

// What the ready answer names, before the manifest check.
struct ReadyAnswer {
  std::string set;
  std::string shared;
  Json files;
  Json target_hz = 0;
  std::map<std::string, std::string> urls;  // part key -> URL
};

std::expected<ReadyAnswer, std::string> read_answer(const Json& answer, const Manifest& app_sets) {
  const Json* voice = answer.is_object() && answer.contains("voice") ? &answer["voice"] : nullptr;
  if (!voice || !voice->is_object()) return std::unexpected(std::string("the voice's answer has no set"));
  const auto member = [voice](const char* name) -> const Json* {
    return voice->contains(name) ? &(*voice)[name] : nullptr;
  };
  const Json* set = member("set");
  const Json* shared = member("shared");
  if (!set || !set->is_string() || !shared || !shared->is_string()) {
    return std::unexpected(std::string("the voice's answer has no set"));
  }
  ReadyAnswer read;
  read.set = set->get<std::string>();
  read.shared = shared->get<std::string>();
  if (!app_sets.sets.contains(read.shared) || read.shared == read.set) {
    return std::unexpected(fmt::format("the voice's shared set {} isn't the app's", read.shared));
  }
  const Json* files = member("files");
  if (!files || !files->is_array() || files->empty())
    return std::unexpected(std::string("the voice's answer has no files"));
  for (const Json& file : *files) {
    if (!file.is_object() || !file.contains("parts") || !file["parts"].is_array()) continue;
    for (const Json& part : file["parts"]) {
      const bool named = part.is_object() && part.contains("key") && part["key"].is_string() && part.contains("url") &&
                         part["url"].is_string();
      if (!named) return std::unexpected(std::string("a part of the voice has no URL"));
      const std::string& key = part["key"].get_ref<const std::string&>();
      const std::string& url = part["url"].get_ref<const std::string&>();
      if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(fmt::format("{}: not a URL", key));
      read.urls.insert_or_assign(key, url);
    }
  }
  read.files = *files;
  if (const Json* hz = member("target_hz"); hz && hz->is_number()) read.target_hz = *hz;
  return read;
}

std::expected<Manifest, std::string> voice_manifest(const ReadyAnswer& answer, std::string_view voice_id,
                                                    const Manifest& app_sets) {
  Json voice = Json::object();
  voice["id"] = std::string(voice_id);
  voice["set"] = answer.set;
  voice["shared"] = answer.shared;
  voice["targetHz"] = answer.target_hz;
  Json sets = Json::object();
  sets[answer.set] = answer.files;
  sets[answer.shared] = file_entries_json(app_sets.sets.at(answer.shared));
  Json manifest = Json::object();
  manifest["version"] = 1;
  manifest["voices"] = Json::array({std::move(voice)});
  manifest["sets"] = std::move(sets);
  return Manifest::parse(vz::core::to_compact_json(manifest));
}

struct Fetch {
  vz::collect::VoiceCloud& cloud;
  std::string_view base_url;
  const VoiceClock& clock;
  const std::map<std::string, std::string>& urls;
};

// One attempt at a part into `tmp`; the attempt's error when it didn't bring the right bytes.
std::expected<void, std::string> try_part(const Fetch& fetch, const voices::Part& part, const fs::path& tmp) {
  auto writer = PartWriter::create(tmp, part.size);
  if (!writer) return std::unexpected(writer.error());
  const vz::collect::ByteWriter sink = [&writer](std::span<const std::uint8_t> bytes) { return writer->write(bytes); };
  const auto url = fetch.urls.find(part.key);
  auto fetched = url != fetch.urls.end() ? fetch.cloud.download(url->second, sink)
                                         : fetch_app_part(fetch.base_url, part.key, sink);
  std::string digest = writer->digest();
  if ((fetched || writer->overflowed()) && (writer->count() != part.size || digest != part.sha256)) {
    return std::unexpected(fmt::format("{}: {} bytes, sha256 {}", part.key, writer->count(), digest.substr(0, 12)));
  }
  if (!fetched) return std::unexpected(fetched.error());
  return writer->close();
}

std::expected<void, std::string> download_part(const Fetch& fetch, const voices::Part& part, const fs::path& target) {
  const fs::path tmp = target.string() + ".tmp";
  for (int attempt = 1;; ++attempt) {
    auto tried = try_part(fetch, part, tmp);
    if (tried) break;
    remove_quietly(tmp);
    if (attempt == kPartAttempts) return std::unexpected(tried.error());
    vz::core::log_line(vz::core::kAppLog, fmt::format("voice download: {}; again ({})", tried.error(), attempt));
    fetch.clock.wait(std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << attempt, kLongestRetryWait)));
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return std::unexpected(system_text(target, ec));
  return {};
}

std::expected<void, std::string> copy_into(int out, const fs::path& joined, const fs::path& part) {
  const vz::core::UniqueFd in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(system_text(part, errno));
  std::array<char, kCopyBytes> buffer;
  std::expected<void, std::string> result;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = std::unexpected(system_text(part, errno));
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        result = std::unexpected(system_text(joined, errno));
        break;
      }
      done += put;
    }
    if (!result) break;
  }
  return result;
}

void remove_parts(const fs::path& parts, const FileEntry& file) {
  for (std::size_t n = 0; n < file.parts.size(); ++n) remove_quietly(part_path(parts, file, n));
}

std::expected<void, std::string> join_file(const fs::path& folder, const std::string& set, const FileEntry& file) {
  const fs::path parts = folder / ".parts";
  const fs::path joined = folder / fmt::format(".{}.tmp", file.name);
  auto out = open_empty(joined);
  if (!out) return std::unexpected(out.error());
  std::expected<void, std::string> copied;
  for (std::size_t n = 0; n < file.parts.size() && copied; ++n)
    copied = copy_into(out->get(), joined, part_path(parts, file, n));
  if (copied && ::fsync(out->get()) != 0) copied = std::unexpected(system_text(joined, errno));
  if (auto closed = out->close(); !closed && copied) copied = std::unexpected(system_text(joined, closed.error()));
  if (!copied) return copied;
  auto digest = vz::core::sha256_file(joined);
  if (!digest || *digest != file.sha256) {
    remove_quietly(joined);
    remove_parts(parts, file);
    return std::unexpected(fmt::format("{}/{}: the joined file isn't the one", set, file.name));
  }
  std::error_code ec;
  fs::rename(joined, folder / file.name, ec);
  if (ec) return std::unexpected(system_text(folder / file.name, ec));
  remove_parts(parts, file);
  return {};
}

std::expected<void, std::string> fetch_set(const Fetch& fetch, const Manifest& manifest, const fs::path& voices,
                                           const std::string& set) {
  const fs::path folder = voices / set;
  const fs::path parts = folder / ".parts";
  for (const FileEntry& file : manifest.sets.at(set)) {
    if (file_length(folder / file.name) == file.size) continue;
    std::error_code ec;
    fs::create_directories(parts, ec);
    if (ec) return std::unexpected(system_text(parts, ec));
    for (std::size_t n = 0; n < file.parts.size(); ++n) {
      const voices::Part& part = file.parts[n];
      const fs::path target = part_path(parts, file, n);
      if (file_length(target) == part.size) {
        auto digest = vz::core::sha256_file(target);
        if (digest && *digest == part.sha256) continue;
      }
      if (auto got = download_part(fetch, part, target); !got) return got;
    }
    if (auto joined = join_file(folder, set, file); !joined) return joined;
  }
  std::error_code ec;
  if (fs::is_empty(parts, ec) && !ec) fs::remove(parts, ec);
  return {};
}

// A digest of zeros stands for one this build was made without.
bool unpublished(const std::string& digest) {
  return std::ranges::all_of(digest, [](char c) { return c == '0'; });
}

bool digests_published(const std::vector<FileEntry>& files) {
  return std::ranges::none_of(files, [](const FileEntry& f) {
    return unpublished(f.sha256) ||
           std::ranges::any_of(f.parts, [](const voices::Part& p) { return unpublished(p.sha256); });
  });
}

std::expected<std::variant<FetchReady, FetchHeld>, std::string> fetch_files(
    vz::collect::VoiceCloud& cloud, const Json& answer, std::string_view voice_id, const fs::path& voices,
    std::string_view base_url, const VoiceClock& clock, const Manifest& app_sets) {
  auto read = read_answer(answer, app_sets);
  if (!read) return std::unexpected(read.error());
  auto manifest = voice_manifest(*read, voice_id, app_sets);
  if (!manifest) return std::unexpected(manifest.error());
  // Parts that can't be confirmed would be fetched again and again: fetch none while the shared
  // set still needs any.
  if (!set_complete(*manifest, voices, read->shared) && !digests_published(app_sets.sets.at(read->shared))) {
    return FetchHeld{
        vz::core::t("voice-cant-download-here"),
        fmt::format("this build has no digests of the shared set {}; nothing is downloaded", read->shared)};
  }
  const Fetch fetch{cloud, base_url, clock, read->urls};
  for (const std::string* set : {&read->set, &read->shared}) {
    if (auto done = fetch_set(fetch, *manifest, voices, *set); !done) return std::unexpected(done.error());
  }
  if (!set_complete(*manifest, voices, read->set) || !set_complete(*manifest, voices, read->shared)) {
    return std::unexpected(std::string("the voice's files aren't all there"));
  }
  const fs::path folders[] = {voices / read->set, voices / read->shared};
  vz::voices::install_int8_content_encoder(folders);  // the 8-bit copy, checked, beside the original
  return FetchReady{folders[0], folders[1]};
}

}  // namespace

void set_voice_download_settings(VoiceDownloadSettings settings) {
  std::lock_guard lock(settings_mutex);
  if (!settings_value) settings_value = std::move(settings);
}

std::optional<VoiceDownloadSettings> voice_download_settings() {
  std::lock_guard lock(settings_mutex);
  return settings_value;
}

FetchOutcome voice_fetch(vz::collect::VoiceCloud& cloud, std::string_view cloud_id, std::string_view voice_id,
                         const fs::path& voices, std::string_view base_url, const VoiceClock& clock,
                         const Manifest& app_sets) {
  auto state = get_job(cloud, cloud_id);
  if (!state) {
    vz::core::log_line(vz::core::kAppLog, fmt::format("voice {}: {}", voice_id, state.error()));
    return FetchLater{};
  }
  switch (state->kind) {
    case VoiceJobState::Kind::kMaking: return FetchMaking{state->eta_s};
    case VoiceJobState::Kind::kFailed: return FetchFailed{state->message};
    case VoiceJobState::Kind::kGone: return FetchFailed{vz::core::t("voice-cloud-failed")};
    case VoiceJobState::Kind::kReady: break;
  }
  auto ready = fetch_files(cloud, state->answer, voice_id, voices, base_url, clock, app_sets);
  if (!ready) {
    vz::core::log_line(vz::core::kAppLog, fmt::format("voice {}'s files: {}", voice_id, ready.error()));
    return FetchLater{};
  }
  return std::visit([](auto&& done) -> FetchOutcome { return std::move(done); }, std::move(*ready));
}

std::expected<void, std::string> fetch_app_part(std::string_view base_url, std::string_view key,
                                                const vz::collect::ByteWriter& sink) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // A connection of its own per part, closed with it: parts are large and far between.
  const vz::collect::CloudAgent agent = vz::collect::transfer_agent();
  auto stream = vz::core::open_http_stream(agent.request("GET", fmt::format("{}/app/{}", base_url, key)));
  if (!stream) return std::unexpected(stream.error().message);
  const long status = (*stream)->status();
  if (status < 200 || status > 299) {
    return std::unexpected(fmt::format("{}: {} {}", key, status, vz::core::http_reason_phrase(status)));
  }
  std::array<char, kCopyBytes> buffer;
  for (;;) {
    auto got = (*stream)->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(got.error().message);
    if (*got == 0) return {};
    auto written = sink(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
    if (!written) return std::unexpected(written.error());
  }
}

bool set_complete(const Manifest& manifest, const fs::path& voices, const std::string& set) {
  const auto files = manifest.sets.find(set);
  if (files == manifest.sets.end()) return false;
  return std::ranges::all_of(files->second,
                             [&](const FileEntry& file) { return file_length(voices / set / file.name) == file.size; });
}

std::expected<PartWriter, std::string> PartWriter::create(const fs::path& path, std::uint64_t limit) {
  auto fd = open_empty(path);
  if (!fd) return std::unexpected(fd.error());
  return PartWriter(std::move(*fd), path, limit);
}

std::expected<void, std::string> PartWriter::write(std::span<const std::uint8_t> bytes) {
  const std::uint64_t room = overflowed_ ? 0 : limit_ - count_;
  const std::span<const std::uint8_t> kept =
      bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
  if (!kept.empty()) {
    ssize_t taken = -1;
    do {
      taken = ::write(fd_.get(), kept.data(), kept.size());
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) return std::unexpected(system_text(path_, errno));
    sha_.update(kept.first(static_cast<std::size_t>(taken)));
    count_ += static_cast<std::uint64_t>(taken);
  }
  if (kept.size() < bytes.size()) {
    // More than the part holds: the bytes are counted, never stored.
    overflowed_ = true;
    count_ += bytes.size() - kept.size();
    return std::unexpected(fmt::format("{}: more than {} bytes", path_.filename().string(), limit_));
  }
  return {};
}

std::expected<void, std::string> PartWriter::close() {
  if (auto closed = fd_.close(); !closed) return std::unexpected(system_text(path_, closed.error()));
  return {};
}

std::string PartWriter::digest() { return sha_.final_hex(); }

}  // namespace vz::app
