#include "vz/collect/recorder/delete_recordings.h"

namespace vz::collect {

namespace fs = std::filesystem;

bool is_look_target_picture(std::string_view name) {
  if (name == "look_target.png" || name == "look_model_target.png") return true;
  return name.starts_with("look_target_") && name.ends_with(".png") && name.find('/') == std::string_view::npos;
}

void clear_look_targets(AppPort& app) {
  const fs::path data = app.data_dir();
  std::error_code ignored;
  for (const char* name : {"look_target.png", "look_model_target.png", "describe.jsonl"})
    fs::remove(data / name, ignored);
  std::vector<fs::path> doomed;
  if (fs::directory_iterator it(data, ignored); !ignored) {
    for (const fs::directory_entry& entry : it) {
      if (is_look_target_picture(entry.path().filename().string())) doomed.push_back(entry.path());
    }
  }
  for (const fs::path& file : doomed) fs::remove(file, ignored);
  (void)app.push_state([](AppRecordingFields& fields) { fields.shape_jobs.clear(); });
}

std::string_view cloud_copies_word(CloudCopies copies) {
  switch (copies) {
    case CloudCopies::kDeleted: return "deleted";
    case CloudCopies::kAfterSignIn: return "after_sign_in";
    case CloudCopies::kLater: return "later";
    case CloudCopies::kNone: return "none";
  }
  return "none";
}

std::expected<CloudCopies, core::Error> delete_recordings(AppPort& app, RecordingsBackend& backend,
                                                          ChatRecordings& chats) {
  auto deleted = backend.delete_recordings();
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  auto pushed = app.push_state([](AppRecordingFields& fields) {
    if (fields.hair_step == "nextCall" || fields.hair_step == "recording") {
      fields.hair_step = "idle";
      fields.hair_recorded_s = 0;
      fields.hair_now = false;
    }
    fields.onboard_recorded = false;
  });
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  clear_look_targets(app);
  if (auto reset = chats.reset_chat_rounds(); !reset) return std::unexpected(std::move(reset.error()));
  return *deleted;
}

}  // namespace vz::collect
