#pragma once
// Thread bodies of the hair jobs that the call watcher, the call tick and the hair start-up start.
// Their subsystem brings the real bodies; until then each says once per run that it is not built
// yet and returns. The look-job bodies are in vz/app/look_jobs.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vz::app {

struct App;

void hair_model_loader(const std::shared_ptr<App>& app);
void hair_job_check(const std::shared_ptr<App>& app, bool sendable, bool pane_done);
void hair_job_thread(const std::shared_ptr<App>& app, std::optional<std::string> check_text);
void hair_adhoc_check(const std::shared_ptr<App>& app);
void hair_request_thread(const std::shared_ptr<App>& app, std::uint8_t step);
void face_model_check(const std::shared_ptr<App>& app);

}  // namespace vz::app
