#include "vz/collect/cloud/moments.h"

#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/transfer.h"

namespace vz::collect {
namespace {

std::string joined(std::span<const std::string> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += encode_query_value(names[i]);
  }
  return text;
}

}  // namespace

std::expected<Moment, std::string> read_moment(const Json& json) {
  auto object = record_object(json, {"name", "cells", "light", "place", "video_url", "track_url"});
  if (!object) return std::unexpected(object.error());
  Moment moment;
  core::RecordReader reader(*object);
  reader.required("name", moment.name).optional("cells", moment.cells).required("light", moment.light);
  reader.optional("place", moment.place).required("video_url", moment.video_url);
  reader.required("track_url", moment.track_url);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return moment;
}

std::expected<Moments, std::string> read_moments(const Json& json) {
  auto object = record_object(json, {"moments"});
  if (!object) return std::unexpected(object.error());
  Moments answer;
  core::RecordReader reader(*object);
  reader.required_with("moments", [&](const Json& value) -> std::expected<void, core::Error> {
    if (!value.is_array()) return core::fail("invalid type: " + core::describe_json(value) + ", expected a sequence");
    for (const Json& item : value) {
      auto moment = read_moment(item);
      if (!moment) return core::fail(moment.error());
      answer.moments.push_back(std::move(*moment));
    }
    return {};
  });
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return answer;
}

std::string moments_path(std::uint32_t n, std::span<const std::string> have, std::span<const std::string> names) {
  std::string path = "/v1/moments?n=" + std::to_string(n) + "&have=" + joined(have);
  if (!names.empty()) path += "&names=" + joined(names);
  return path;
}

std::expected<Moments, CloudError> fetch_moments(const Cloud& cloud, std::uint32_t n, std::span<const std::string> have,
                                                 std::span<const std::string> names) {
  return cloud_request_as<Moments>(cloud, "GET", moments_path(n, have, names), std::nullopt, true, read_moments);
}

std::expected<std::uint32_t, std::string> moments(const CloudSide& side, std::uint32_t n) {
  if (!side.cloud_on() || !Uploader::signed_in(*side.uploader->cloud)) return 0;
  return side.moments_clips(side.cloud, side.recordings, n);
}

}  // namespace vz::collect
