#pragma once
// The coverage: the service's account of what it already holds of the user's recordings and what
// it still wants (per bin, per place, light and pose cell, for the hands and the voice), asked for
// with GET /v1/coverage and kept in coverage.json so that the selection, the place recognition and
// the onboarding screens keep working offline or signed out.
//
// Nobody shares a copy in memory: every user gets its own from Coverage::get, refresh or
// read_cached and drops it after use. All operations block the calling thread for one request or
// one file read and may run on any thread.
//
// Reading rules (the service's answer and the file alike): a record is a JSON object, or an array
// of its field values in declaration order; unknown keys are skipped (their values must still be
// well-formed); a field given twice in one record fails the read; a missing field takes its
// default, except the required ones; null reads as absent only where a field is optional. Name
// maps keep their entries sorted by key in byte order, a repeated name keeping its last value.
// Errors read like "missing field `want_s` at line 1 column 14".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/cloud.h"
#include "vz/core/json.h"

namespace vz::collect {

// A JSON object read into a map from name to value; std::string's order is byte order.
template <typename T>
using NameMap = std::map<std::string, T>;

struct CoverageBin {
  double have_s = 0;  // required
  double want_s = 0;  // required
  bool operator==(const CoverageBin&) const = default;
};

struct Core {
  NameMap<double> targets;
  NameMap<double> have;
  std::vector<std::vector<double>> conds;
  bool full = false;
  std::uint64_t version = 0;
  NameMap<double> cell_targets;  // left out of the file when empty
  bool operator==(const Core&) const = default;
};

struct PlaceCell {
  double have = 0;
  double want = 0;
  std::optional<double> score;  // written as null when absent
  bool ok = false;
  double test = 0;
  double raw = 0;
  std::uint32_t days = 0;
  bool operator==(const PlaceCell&) const = default;
};

struct PlaceLight {
  std::string light;
  std::uint32_t days = 0;
  std::uint32_t clips = 0;
  NameMap<PlaceCell> cells;
  std::vector<std::string> missing;
  std::vector<std::string> days_short;
  bool operator==(const PlaceLight&) const = default;
};

struct PlaceHands {
  std::vector<std::string> poses;
  std::vector<std::string> angles;
  std::vector<std::string> missing;
  bool angles_short = false;
  bool ok = false;
  bool operator==(const PlaceHands&) const = default;
};

struct PlaceInfo {
  std::string id;
  std::optional<std::string> thumb_url;  // written as null when absent
  std::string first_seen;
  std::string last_seen;
  std::uint32_t days = 0;
  std::uint32_t clips = 0;
  NameMap<PlaceCell> cells;
  std::vector<std::string> missing;
  bool unplaced = false;
  std::vector<PlaceLight> lights;   // null is an error
  std::optional<PlaceHands> hands;  // left out of the file when absent
  bool operator==(const PlaceInfo&) const = default;
};

// A place's centre in the place-embedding space; a picture whose embedding lies within `radius`
// (cosine distance) of `vec` was taken there.
inline constexpr float kDefaultCentroidRadius = 0.3f;
struct Centroid {
  std::string id;          // required
  std::vector<float> vec;  // required, may be empty
  float radius = kDefaultCentroidRadius;
  bool operator==(const Centroid&) const = default;
};

struct VoiceCover {
  double seconds = 0;
  double want = 0;
  bool ok = false;
  bool operator==(const VoiceCover&) const = default;
};

struct Coverage {
  std::string updated_at;
  NameMap<CoverageBin> bins;
  std::vector<std::string> thin;
  // Absent is not empty: an absent list is left out of the file, an empty one is written [].
  std::optional<Core> core;
  std::optional<std::vector<std::string>> cells;
  std::optional<std::vector<PlaceInfo>> places;
  std::optional<std::vector<Centroid>> place_centroids;
  std::optional<std::vector<std::string>> lights;
  std::optional<std::uint32_t> cell_day_max;
  std::optional<VoiceCover> voice;
  bool operator==(const Coverage&) const = default;

  // GET /v1/coverage, authorised. A blank 2xx body is the empty document; a body that doesn't read
  // is Unexpected; every other failure is cloud_request's.
  [[nodiscard]] static std::expected<Coverage, CloudError> fetch(const Cloud& cloud);
  // fetch, then coverage.json replaced with the compact document (mode 0644). A 404 gives none;
  // any failure leaves the file untouched. A failed write is ignored: the document is returned.
  [[nodiscard]] static std::expected<std::optional<Coverage>, CloudError> refresh(const Cloud& cloud);
  // The document in `file`; none, silently, when it is missing, blank or doesn't read.
  [[nodiscard]] static std::optional<Coverage> read_cached(const std::filesystem::path& file);
  // The coverage to use now. Signed in: refresh's document, or none after a 404; when refresh
  // fails, the line "vz-collect: coverage: <error>; selecting with the last one" and the cache.
  // Signed out: the cache, with no request.
  [[nodiscard]] static std::optional<Coverage> get(const Cloud& cloud);
};

// Coverage::refresh for the places list the UI shows. An answer that reads but for the members
// that list is made of ("cells", "places", "voice": a field there of the wrong type or out of
// range) is not the service failing: it gives that reader's text in `place_list_fault` and no
// coverage. coverage.json is left alone then, as after every answer that doesn't read.
struct PlaceListRefresh {
  std::optional<Coverage> coverage;  // none after a 404 or a place list fault
  std::optional<std::string> place_list_fault;
};
[[nodiscard]] std::expected<PlaceListRefresh, CloudError> refresh_for_place_list(const Cloud& cloud);

// Reads a whole document (only whitespace may follow it). Strings are checked to be UTF-8.
[[nodiscard]] std::expected<Coverage, core::JsonError> read_coverage(std::string_view text);
// Whether a document that read_coverage refuses reads once "cells", "places" and "voice" are
// skipped: its fault then lies in the places list.
[[nodiscard]] bool reads_without_place_list(std::string_view text);
// The compact form of coverage.json: fields in declaration order, maps by name, doubles in their
// shortest form, `vec` and `radius` at single precision, non-finite numbers as null.
[[nodiscard]] std::string write_coverage(const Coverage& coverage);

// The record readers, for answers that embed coverage records (the needs answer's `bins`): each
// reads the value at the reader's position and keeps the first fault in it.
bool pull_coverage_bin(core::JsonPull& in, CoverageBin& out);
bool pull_coverage_bins(core::JsonPull& in, NameMap<CoverageBin>& out);

}  // namespace vz::collect
