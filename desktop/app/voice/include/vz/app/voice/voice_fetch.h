#pragma once
// Bringing a cloud voice's files onto the disk. voice_fetch asks the service for the voice; once it
// is ready it builds the voice's manifest from the answer and the program's shared set, downloads
// every missing part (confirmed by size and SHA-256, with retries), joins the parts into files
// (confirmed by SHA-256) and answers the folders of the two sets. It keeps nothing between calls:
// what survives an interrupted download lies in the voice's folders, so the next call goes on
// from there. Synchronous; one part at a time; takes no lock.
//
// Under the voices folder, for a set S and its file F:
//   S/F             a finished file (accepted by its length alone)
//   S/.parts/F.n    part n of F, downloaded and confirmed
//   S/.parts/F.n.tmp  part n while it downloads
//   S/.F.tmp        F while its parts are joined
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vz/app/state/voice_clock.h"
#include "vz/collect/cloud/ai.h"
#include "vz/core/hash.h"
#include "vz/core/unique_fd.h"
#include "vz/voices/manifest.h"

namespace vz::app {

// What voice_fetch found, in the order the watch weighs it.
struct FetchMaking {
  std::uint64_t eta_s = 0;  // the service's estimate; 0 when it gives none
};
struct FetchReady {
  std::filesystem::path set_folder;     // voices folder / the voice's own set
  std::filesystem::path shared_folder;  // voices folder / the shared set
};
struct FetchFailed {
  std::string message;  // the user's text
};
struct FetchLater {};  // something that may pass; already logged
// Ready at the service, but this build can't confirm the shared set's files (it carries no
// published digests for them), so nothing was fetched and nothing ever will be.
struct FetchHeld {
  std::string reason;  // the user's text
  std::string why;     // for the log
};
using FetchOutcome = std::variant<FetchMaking, FetchReady, FetchFailed, FetchLater, FetchHeld>;

// Where downloaded voices go and the service they come from; set once at start-up. The making
// watch downloads nothing while they are unset.
struct VoiceDownloadSettings {
  std::filesystem::path voices;  // the data folder's "voices"
  std::string base_url;
};
void set_voice_download_settings(VoiceDownloadSettings settings);  // later calls are ignored
std::optional<VoiceDownloadSettings> voice_download_settings();

// `cloud` is passed only while signed in; `cloud_id` is the service's job id of the voice and
// `voice_id` its id in the voice list. The retry waits go through `clock`; `app_sets` is the
// program's own manifest, which names the shared sets.
FetchOutcome voice_fetch(vz::collect::VoiceCloud& cloud, std::string_view cloud_id, std::string_view voice_id,
                         const std::filesystem::path& voices, std::string_view base_url, const VoiceClock& clock = {},
                         const voices::Manifest& app_sets = voices::builtin_manifest());

// GET "{base_url}/app/{key}" (trailing "/" of the base dropped) without the sign-in, streamed into
// `sink`. Fails with "{key}: {status} {reason}", the transport's or the sink's text.
std::expected<void, std::string> fetch_app_part(std::string_view base_url, std::string_view key,
                                                const vz::collect::ByteWriter& sink);

// Whether every file of `set` in the manifest lies in voices/set with its full length.
bool set_complete(const voices::Manifest& manifest, const std::filesystem::path& voices, const std::string& set);

// The sink of one part download: the truncated .tmp file, a running SHA-256 and a byte count. It
// takes at most `limit` bytes, so a server that sends more than the part's size can't fill the
// disk: the bytes past it are refused and only counted. Closing happens when it is dropped.
class PartWriter {
 public:
  [[nodiscard]] static std::expected<PartWriter, std::string> create(const std::filesystem::path& path,
                                                                     std::uint64_t limit);
  PartWriter(PartWriter&& other) noexcept = default;
  PartWriter& operator=(PartWriter&&) = delete;
  PartWriter(const PartWriter&) = delete;
  ~PartWriter() = default;

  // One write call; the bytes the file took go to the digest and the count.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Closes the file; its error text when the close failed.
  std::expected<void, std::string> close();

  std::uint64_t count() const { return count_; }  // bytes the file took, plus any refused past the limit
  bool overflowed() const { return overflowed_; }
  std::string digest();  // lower-case hex of the bytes taken; once

 private:
  PartWriter(vz::core::UniqueFd fd, std::filesystem::path path, std::uint64_t limit)
      : fd_(std::move(fd)), path_(std::move(path)), limit_(limit) {}
  vz::core::UniqueFd fd_;
  std::filesystem::path path_;
  std::uint64_t limit_ = 0;
  std::uint64_t count_ = 0;
  bool overflowed_ = false;
  vz::core::Sha256 sha_;
};

}  // namespace vz::app
