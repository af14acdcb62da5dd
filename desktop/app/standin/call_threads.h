#pragma once
// The hair send thread that the hair start-up starts. Its subsystem brings the real body; until
// then it says once per run that it is not built yet and returns. The other hair bodies are in
// vz/app/hair_jobs.h, the look-job bodies in vz/app/look_jobs.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vz::app {

struct App;

void hair_send_thread(const std::shared_ptr<App>& app);

}  // namespace vz::app
