#pragma once
// Moments: short scenes of the user's recorded calls that the service picked out, each with the
// URLs of its video and its per-frame track. The upload pipeline fetches them and keeps them as
// stills; the app asks the backend for new ones.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/collect/cloud/cloud.h"

namespace vz::collect {

struct CloudSide;

struct Moment {
  std::string name;                  // also the name of the still kept for it
  std::vector<std::string> cells;    // the pose cells it shows
  std::string light;                 // the service's light label
  std::optional<std::string> place;  // the place it was recorded in
  std::string video_url;             // absolute URLs, as the service sent them
  std::string track_url;
  bool operator==(const Moment&) const = default;
};
[[nodiscard]] std::expected<Moment, std::string> read_moment(const Json& json);

struct Moments {
  std::vector<Moment> moments;  // in the service's order
  bool operator==(const Moments&) const = default;
};
[[nodiscard]] std::expected<Moments, std::string> read_moments(const Json& json);

// "/v1/moments?n={n}&have={have}" then "&names={names}" when there are names; each name
// percent-encoded, the lists joined with unencoded commas. "&have=" is always there.
std::string moments_path(std::uint32_t n, std::span<const std::string> have, std::span<const std::string> names);

// GET of moments_path: `n` wanted, leaving out the `have` names the device holds, or the moments
// asked for by name. Signed out: NotSignedIn without a request. Blocks.
[[nodiscard]] std::expected<Moments, CloudError> fetch_moments(const Cloud& cloud, std::uint32_t n,
                                                               std::span<const std::string> have,
                                                               std::span<const std::string> names);

// The backend's request for up to `n` new moments kept as stills: how many came, or a message for
// the user. 0 without a request when the cloud is off or no one is signed in.
[[nodiscard]] std::expected<std::uint32_t, std::string> moments(const CloudSide& side, std::uint32_t n);

}  // namespace vz::collect
