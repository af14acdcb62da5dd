#include "vz/collect/upload/upload_progress.h"

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/json.h"

namespace vz::collect {
namespace {

using core::Json;

// upload.json is a few links per file; anything near this is not ours.
constexpr std::size_t kMaxProgressBytes = 16 * 1024 * 1024;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Progress Progress::from_slot(const UploadSlot& slot) {
  Progress p;
  p.upload_id = slot.upload_id;
  p.put_url = slot.put_url;
  p.put_urls = slot.put_urls;
  p.put_parts = slot.put_parts;
  p.part_bytes = slot.part_bytes;
  p.v = 1;
  return p;
}

std::expected<Progress, std::string> Progress::parse(std::string_view bytes) {
  auto json = core::parse_json(bytes);  // refuses a repeated key
  if (!json) return std::unexpected(json.error().message);
  if (!json->is_object()) return std::unexpected("invalid type: " + core::describe_json(*json) + ", expected a map");
  Progress p;
  core::RecordReader r(*json);
  r.optional("upload_id", p.upload_id).optional("put_url", p.put_url).required("put_done", p.put_done);
  r.optional("put_urls", p.put_urls).optional("files_done", p.files_done).optional("put_parts", p.put_parts);
  r.optional("part_bytes", p.part_bytes).optional("parts_done", p.parts_done);
  r.optional("v", p.v).optional("rejected", p.rejected).required("done", p.done).optional("job_id", p.job_id);
  if (auto done = r.finish(); !done) return std::unexpected(done.error().message);
  return p;
}

std::optional<Progress> Progress::load(const std::filesystem::path& folder) {
  auto bytes = core::read_file_capped(folder / kProgressFile, kMaxProgressBytes);
  if (!bytes) return std::nullopt;
  auto parsed = parse(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string Progress::text() const {
  Json out = Json::object();
  out["upload_id"] = optional_text(upload_id);
  out["put_url"] = optional_text(put_url);
  out["put_done"] = put_done;
  out["put_urls"] = Json::object();
  for (const auto& [path, url] : put_urls) out["put_urls"][path] = url;
  out["files_done"] = files_done;
  out["put_parts"] = Json::object();
  for (const auto& [path, urls] : put_parts) out["put_parts"][path] = urls;
  out["part_bytes"] = part_bytes;
  out["parts_done"] = Json::object();
  for (const auto& [path, n] : parts_done) out["parts_done"][path] = n;
  out["v"] = v;
  if (rejected) out["rejected"] = *rejected;
  out["done"] = done;
  out["job_id"] = optional_text(job_id);
  return core::to_pretty_json(out);
}

std::expected<void, IoError> Progress::save(const std::filesystem::path& folder) const {
  const std::filesystem::path file = folder / kProgressFile;
  if (auto bytes = core::read_file_capped(file, kMaxProgressBytes); bytes && !parse(*bytes)) {
    if (auto kept = core::keep_rejected(file); !kept) return std::unexpected(IoError::system(kept.error()));
  }
  if (auto written = core::write_atomic(file, text(), 0644, false); !written) {
    return std::unexpected(IoError::system(written.error()));
  }
  return {};
}

bool Progress::has_upload(const std::filesystem::path& folder) {
  const std::optional<Progress> p = load(folder);
  return p && p->upload_id;
}

}  // namespace vz::collect
