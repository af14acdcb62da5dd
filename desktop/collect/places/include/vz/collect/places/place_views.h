#pragma once
// The views of places the device remembers (place_views.json): one room embedding per earlier
// recognition, kept besides the service's centroids so that a room is recognised again from the
// angles it was actually seen from.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vz::collect {

// The id of the embedding model whose vectors the views hold.
inline constexpr std::string_view kPlaceModelId = "dinov2s-bg-1";

struct View {
  std::string id;         // the place
  std::vector<float> fp;  // its room embedding, each value rounded to 4 decimals
  bool operator==(const View&) const = default;
};

// The file of the recordings root that holds the views.
inline constexpr std::string_view kPlaceViewsFile = "place_views.json";

struct Views {
  std::string model;        // kPlaceModelId, or the views are not used
  std::vector<View> views;  // oldest first
  bool operator==(const Views&) const = default;

  // The views of `path`, in file order. Anything wrong (missing, unreadable, damaged, a view
  // without `id` or `fp`, a null in `fp`, a repeated key) or views of another model: the empty
  // document, silently. Another model's views are dropped at the next save.
  static Views load(const std::filesystem::path& path);
  // Writes the document compact to the path with its extension replaced by "tmp", then renames it
  // over `path`. No flush: a crash may lose the newest views, which are only a recognition aid.
  // After a failed rename the .tmp file stays.
  [[nodiscard]] std::expected<void, std::error_code> save(const std::filesystem::path& path) const;
};

// Held by every writer of place_views.json from its load to the end of its save (the current
// place, a place's deletion, the deletion of all recordings): they share one temporary name, and
// none may lose another's change.
std::mutex& place_views_lock();

// {"model":...,"views":[{"id":...,"fp":[...]},...]} without whitespace, each fp value in the
// shortest form that reads back to the same f32.
std::string views_json(const Views& views);

// 1 - a.b / (|a| |b|), summed in f32 in index order over the first min(|a|, |b|) values; 1 when
// either sum of squares is 0 or less. Near 0: the same room.
float cosine_distance(std::span<const float> a, std::span<const float> b);

// Remembers `embedding` as a view of the place `place_id` after it was recognised: views of
// places not in `places` are dropped; the embedding is added (rounded to 4 decimals) unless a view
// of that place lies within cosine distance 0.04 of it; each place keeps its 24 newest views. An
// embedding with a value that isn't finite is not stored. True when the document changed and
// must be saved.
bool place_doc(Views& doc, std::string_view place_id, std::span<const float> embedding,
               std::span<const std::string> places);

}  // namespace vz::collect
