#include "vz/collect/places/place_views.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "vz/collect/cloud/cloud.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {

namespace {

constexpr float kSameView = 0.04f;
constexpr std::size_t kViewsPerPlace = 24;

float round4(float value) { return std::round(value * 10000.0f) / 10000.0f; }

using core::Json;

// 24 views per place of 384 values each leave a great deal of room under this.
constexpr std::size_t kMaxViewsBytes = 64 * 1024 * 1024;

std::expected<void, core::Error> read_fingerprint(const Json& value, std::vector<float>& out) {
  if (!value.is_array()) return core::fail("invalid type: " + core::describe_json(value) + ", expected a sequence");
  std::vector<float> fp;
  fp.reserve(value.size());
  for (const Json& number : value) {
    // A null is not a number here (the record reader would take it as NaN).
    if (!number.is_number()) return core::fail("invalid type: " + core::describe_json(number) + ", expected f32");
    fp.push_back(static_cast<float>(number.get<double>()));
  }
  out = std::move(fp);
  return {};
}

std::expected<View, std::string> read_view(const Json& json) {
  auto object = record_object(json, {"id", "fp"});
  if (!object) return std::unexpected(object.error());
  View view;
  core::RecordReader reader(*object);
  reader.required("id", view.id);
  reader.required_with("fp", [&](const Json& value) { return read_fingerprint(value, view.fp); });
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return view;
}

std::expected<Views, std::string> read_views(const Json& json) {
  auto object = record_object(json, {"model", "views"});
  if (!object) return std::unexpected(object.error());
  Views doc;
  core::RecordReader reader(*object);
  reader.optional("model", doc.model);
  reader.optional_with("views", [&](const Json& value) -> std::expected<void, core::Error> {
    if (!value.is_array()) return core::fail("invalid type: " + core::describe_json(value) + ", expected a sequence");
    for (const Json& item : value) {
      auto view = read_view(item);
      if (!view) return core::fail(view.error());
      doc.views.push_back(std::move(*view));
    }
    return {};
  });
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return doc;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Creates or truncates `path` (mode 0666 less the umask) and writes all of `data`; no flush.
std::expected<void, std::error_code> write_plain(const std::filesystem::path& path, std::string_view data) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(last_error());
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd.get(), data.data(), data.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(last_error());
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (auto closed = fd.close(); !closed && closed.error() != std::errc::interrupted) {
    return std::unexpected(closed.error());
  }
  return {};
}

}  // namespace

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (!(aa > 0.0f) || !(bb > 0.0f)) return 1.0f;
  return 1.0f - dot / (std::sqrt(aa) * std::sqrt(bb));
}

bool place_doc(Views& doc, std::string_view place_id, std::span<const float> embedding,
               std::span<const std::string> places) {
  doc.model = std::string(kPlaceModelId);
  const auto gone = std::ranges::remove_if(
      doc.views, [&](const View& view) { return std::ranges::find(places, view.id) == places.end(); });
  const bool dropped = !gone.empty();
  doc.views.erase(gone.begin(), gone.end());

  for (const View& view : doc.views) {
    // A zero norm on either side gives 1, so a zero embedding is never a duplicate.
    if (view.id == place_id && cosine_distance(embedding, view.fp) <= kSameView) return dropped;
  }
  // Stored, a NaN or infinity would be written as null and spoil the whole file for the reader.
  if (!std::ranges::all_of(embedding, [](float v) { return std::isfinite(v); })) return dropped;

  View added{std::string(place_id), {}};
  added.fp.reserve(embedding.size());
  for (float v : embedding) added.fp.push_back(round4(v));
  doc.views.push_back(std::move(added));

  const auto of_place = [&](const View& view) { return view.id == place_id; };
  if (static_cast<std::size_t>(std::ranges::count_if(doc.views, of_place)) > kViewsPerPlace) {
    doc.views.erase(std::ranges::find_if(doc.views, of_place));
  }
  return true;
}

Views Views::load(const std::filesystem::path& path) {
  auto text = core::read_file_capped(path, kMaxViewsBytes);
  if (!text) return {};
  auto json = core::parse_json(*text);
  if (!json) return {};
  auto doc = read_views(*json);
  if (!doc || doc->model != kPlaceModelId) return {};
  return std::move(*doc);
}

std::string views_json(const Views& views) {
  core::JsonStream out(core::JsonStream::Form::kCompact);
  out.begin_object().key("model").value(views.model).key("views").begin_array();
  for (const View& view : views.views) {
    out.begin_object().key("id").value(view.id).key("fp").begin_array();
    for (float v : view.fp) out.value_f32(v);
    out.end_array().end_object();
  }
  out.end_array().end_object();
  return std::move(out).take();
}

std::expected<void, std::error_code> Views::save(const std::filesystem::path& path) const {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  if (auto wrote = write_plain(temp, views_json(*this)); !wrote) return wrote;
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::mutex& place_views_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vz::collect
