// Deleting what a deleted look left behind, once its deletion is final: its jobs and unused
// look models at the service, its job records and their pictures, its installed look models
// that nothing else uses, and its chat folder with everything cached for it.
#include <algorithm>
#include <atomic>
#include <exception>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vz/app/state/chat_store.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/looks/look_jobs.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::app {
namespace fs = std::filesystem;
using vz::core::kAppLog;
using vz::core::log_line;

namespace {

// Clears `busy` however the run ends, so a failure never stops later runs.
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.store(false, std::memory_order_release); }
};

// What the service and the disk still hold for a look.
struct Leftovers {
  bool back = false;  // the look was restored meanwhile
  std::vector<std::string> folders;
  std::vector<std::string> job_ids;
  std::vector<std::string> pictures;
};

bool names_model(const Sliders& values, const vz::core::Json& model) {
  const vz::core::Json* value = values.find("face.shape.model");
  return value && *value == model;
}

// Whether another look, the current sliders or another look's chat still uses `model`.
bool model_in_use(const AppState& s, ChatStore& chats, const std::string& look, const std::string& model) {
  const vz::core::Json text = model;
  if (std::ranges::any_of(s.looks, [&](const Look& l) { return names_model(l.values, text); })) return true;
  if (names_model(s.values, text)) return true;
  const std::string own = file_safe_id(look);
  std::error_code error;
  fs::directory_iterator it(chats.data_dir() / "chats", error);
  if (error) return false;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // Only folders a look id names: any other would read another folder's chat.
    if (name == own || file_safe_id(name) != name) continue;
    std::error_code ignored;
    if (!fs::is_regular_file(entry.path() / "chat.json", ignored)) continue;
    const bool used = chats.read_chat_with(name, [&](const Chat& chat) {
      return std::ranges::any_of(chat.filters, [&](const Filter& f) { return f.model == model; });
    });
    if (used) return true;
  }
  return false;
}

std::expected<Leftovers, std::string> find_leftovers(App& app, const Deletes& deletes, const Pending& record) {
  ChatStore& chats = *app.chats;
  std::vector<std::string> candidates = chats.read_chat_with(record.look, [](const Chat& chat) {
    std::vector<std::string> models;
    for (const Filter& f : chat.filters) models.push_back(f.model);
    for (const std::string& model : chat.replaced) {
      if (std::ranges::find(models, model) == models.end()) models.push_back(model);
    }
    return models;
  });
  if (record.model && std::ranges::find(candidates, *record.model) == candidates.end()) {
    candidates.push_back(*record.model);
  }
  Leftovers left;
  auto state = app.state.lock();
  if (!state) return std::unexpected(std::string(state.error().message()));
  const AppState& s = **state;
  left.back = std::ranges::any_of(s.looks, [&](const Look& l) { return l.id == record.look; });
  if (left.back) return left;
  for (const std::string& model : candidates) {
    if (model_in_use(s, chats, record.look, model)) continue;
    if (auto folder = look_model_folder(deletes.look_models, model)) left.folders.push_back(*folder);
  }
  for (const ShapeJob& job : s.shape.jobs) {
    if (job.look != record.look) continue;
    if (job.job && !job.job->job_id.empty()) left.job_ids.push_back(job.job->job_id);
    if (job.target && job.target->png_path) left.pictures.push_back(*job.target->png_path);
  }
  return left;
}

// Removes the chat folder and everything cached for the look, then its lock's registry entry.
void forget_look(ChatStore& chats, const std::string& look) {
  std::shared_ptr<std::mutex> lock = chats.look_lock(look);
  std::lock_guard held(*lock);
  chats.forget_chat(look);
  chats.drop_photos(look);
  if (file_safe_id(look).empty()) {
    // Its chat folder would be the chats folder itself.
    log_line(kAppLog, "not removing the chats folder for a look without a usable id");
  } else {
    std::error_code ignored;
    fs::remove_all(chats.chat_dir(look), ignored);
  }
  chats.look_locks().remove(look);
}

std::expected<void, std::string> delete_leftovers(const std::shared_ptr<App>& app, const Deletes& deletes,
                                                  const Pending& record) {
  auto left = find_leftovers(*app, deletes, record);
  if (!left) return std::unexpected(left.error());
  if (left->back) return {};
  Backend& backend = *app->backend;
  for (const std::string& id : left->job_ids) {
    if (auto gone = backend.delete_look(id); !gone) return std::unexpected(gone.error());
  }
  for (const std::string& folder : left->folders) {
    if (auto gone = backend.delete_look(folder); !gone) return std::unexpected(gone.error());
  }
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    std::erase_if(s.shape.jobs, [&](const ShapeJob& job) { return job.look == record.look; });
    return {};
  });
  if (!pushed) log_line(kAppLog, pushed.error());
  for (const std::string& picture : left->pictures) remove_target_picture(app->chats->data_dir(), picture);
  for (const std::string& folder : left->folders) backend.delete_look_model(folder);
  forget_look(*app->chats, record.look);
  return {};
}

void run_deletes(const std::shared_ptr<App>& app, Deletes& deletes, const std::vector<Pending>& records) {
  for (const Pending& record : records) {
    auto done = delete_leftovers(app, deletes, record);
    if (!done) {
      log_line(kAppLog, "deleting look " + record.look + ": " + done.error() + " (tries again)");
      continue;
    }
    auto pending = deletes.pending.lock();
    if (!pending) return log_line(kAppLog, pending.error().message());
    std::erase_if(**pending, [&](const Pending& p) { return p.look == record.look; });
    if (deletes.store) save_deleting(*deletes.store, **pending);
  }
}

}  // namespace

bool path_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end() && !pi->empty();
}

void remove_target_picture(const fs::path& data, const std::string& picture) {
  const fs::path path = fs::path(picture).lexically_normal();
  if (data.empty() || !path.is_absolute() || !path_inside(path, data)) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<std::string> look_model_folder(const fs::path& look_models, std::string_view model) {
  const fs::path path = fs::path(model).lexically_normal();
  if (!path.has_filename() || look_models.empty()) return std::nullopt;
  const fs::path folder = path.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (folder.parent_path().compare(look_models.lexically_normal()) != 0) return std::nullopt;
  return name;
}

void start_look_deletes(const std::shared_ptr<App>& app, const std::shared_ptr<Deletes>& deletes) {
  if (!app || !deletes || !app->chats) return;
  const std::optional<std::uint64_t> now = look_unix_now();
  std::vector<Pending> records;
  {
    auto pending = deletes->pending.lock();
    if (!pending) return log_line(kAppLog, pending.error().message());
    records = **pending;
  }
  std::erase_if(records, [&](const Pending& p) {
    if (p.ready) return false;
    if (!now) return true;
    const std::uint64_t age = *now > p.at ? *now - p.at : 0;
    return age < kDeleteFinalAfterS;
  });
  if (records.empty()) return;
  if (deletes->busy.exchange(true, std::memory_order_acq_rel)) return;  // the running one takes them
  try {
    vz::core::start_detached_thread("vz-look-delete", [app, deletes, records = std::move(records)] {
      BusyRelease release{deletes->busy};
      try {
        run_deletes(app, *deletes, records);
      } catch (...) {
        log_line(kAppLog, vz::core::describe_exception(std::current_exception()));
      }
    });
  } catch (...) {
    deletes->busy.store(false, std::memory_order_release);
    log_line(kAppLog, vz::core::describe_exception(std::current_exception()));
  }
}

void look_deletion_pass(const std::shared_ptr<App>& app) {
  try {
    if (app) start_look_deletes(app, app->deletes);
  } catch (...) {
    log_line(kAppLog, vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
