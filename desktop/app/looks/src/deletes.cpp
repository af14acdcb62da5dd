#include "vz/app/looks/deletes.h"

#include "vz/app/state/app_files.h"
#include "vz/app/commands/command.h"
#include "vz/app/looks/look_jobs.h"
#include "vz/core/json.h"

namespace vz::app {

using vz::core::Json;

std::string deleting_text(const std::vector<Pending>& list) {
  Json out = Json::array();
  for (const Pending& p : list) {
    Json record = Json::object();
    record["look"] = p.look;
    record["model"] = p.model ? Json(*p.model) : Json(nullptr);
    record["at"] = p.at;
    record["ready"] = p.ready;
    out.push_back(std::move(record));
  }
  return vz::core::to_pretty_json(out);
}

void save_deleting(Store& store, const std::vector<Pending>& list) {
  store.queue("deleting.json", deleting_text(list));
}

std::vector<Pending> load_deletes(const std::filesystem::path& folder) {
  auto json = read_app_json(folder, "deleting.json");
  if (!json) return {};
  std::vector<Pending> list;
  std::optional<std::string> failed;
  if (!json->is_array()) {
    failed = "invalid type: " + vz::core::describe_json(*json) + ", expected a sequence";
  } else {
    for (std::size_t i = 0; i < json->size() && !failed; ++i) {
      Pending p;
      vz::core::RecordReader r((*json)[i], "[" + std::to_string(i) + "]");
      r.required("look", p.look).optional("model", p.model).required("at", p.at);
      r.optional("ready", p.ready);
      if (auto done = r.finish(); !done) {
        failed = done.error().message;
      } else {
        p.ready = true;  // left from an earlier run: can no longer be undone
        list.push_back(std::move(p));
      }
    }
  }
  if (failed) {
    reject_app_file(folder, "deleting.json", *failed);
    return {};
  }
  return list;
}

void look_delete_thread(const std::shared_ptr<AppHandle>& handle) {
  if (handle) start_look_deletes(handle->app, handle->deletes);
}

std::uint64_t unix_seconds_now() { return look_unix_now().value_or(0); }

}  // namespace vz::app
