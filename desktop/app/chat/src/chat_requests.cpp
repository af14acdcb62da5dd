#include "vz/app/chat/chat_requests.h"

#include <algorithm>

#include <fmt/format.h>

#include "vz/collect/cloud/cloud.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::core::Json;

namespace {

constexpr std::size_t kTextChars = 500;
constexpr std::size_t kDescChars = 1000;

bool same_edit(const Transform& a, const Transform& b) { return a.id == b.id && a.amount == b.amount; }

bool has_edit(const std::vector<Transform>& list, const Transform& edit) {
  return std::ranges::any_of(list, [&](const Transform& t) { return same_edit(t, edit); });
}

}  // namespace

Json service_transforms(const std::vector<Transform>& transforms) {
  Json out = Json::array();
  for (const Transform& t : transforms) {
    Json entry = Json::object();
    entry["id"] = t.id;
    entry["amount"] = t.amount;
    entry["text"] = vz::core::first_chars(t.text, kTextChars);
    out.push_back(std::move(entry));
  }
  return out;
}

Json picture_request(std::string_view kind, std::string_view desc, const std::vector<Transform>& transforms) {
  Json body = Json::object();
  body["kind"] = std::string(kind);
  body["desc"] = vz::core::first_chars(desc, kDescChars);
  body["transforms"] = service_transforms(transforms);
  return body;
}

Json next_picture_request(const std::vector<Transform>& transforms, const std::vector<Transform>& changes,
                          std::string_view desc) {
  Json body = Json::object();
  body["kind"] = "next";
  body["desc"] = vz::core::first_chars(desc, kDescChars);
  body["transforms"] = service_transforms(transforms);
  body["changes"] = service_transforms(changes);
  return body;
}

std::optional<std::vector<Transform>> added_transforms(const std::vector<Transform>& list,
                                                       const std::vector<Transform>& from_list) {
  if (list.empty() || from_list.empty()) return std::nullopt;
  for (const Transform& old : from_list) {
    if (!has_edit(list, old)) return std::nullopt;
  }
  std::vector<Transform> added;
  for (const Transform& t : list) {
    if (!has_edit(from_list, t)) added.push_back(t);
  }
  if (added.empty()) return std::nullopt;
  return added;
}

std::string round_picture_name(std::uint32_t round, std::uint64_t k) { return fmt::format("r{}_{}.png", round, k); }

std::string side_photo_name(std::uint32_t round, char side) { return fmt::format("t{}_{}.png", round, side); }

std::string side_picture_name(std::uint32_t round, std::uint64_t k, char side) {
  return fmt::format("r{}_{}{}.png", round, k, side);
}

std::string redrawn_side_name(std::uint32_t round, std::uint64_t k, char side, std::uint64_t secs) {
  return fmt::format("r{}_{}{}_{}.png", round, k, side, secs);
}

}  // namespace vz::app
