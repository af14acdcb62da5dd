#include "vz/app/pictures/describer.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "vz/core/fluent.h"
#include "vz/core/unique_fd.h"

namespace vz::app {

using vz::core::t;

Describer::Describer(std::filesystem::path data, std::shared_ptr<vz::collect::AiCloud> service, bool off)
    : data_(std::move(data)), off_(off), service_(std::move(service)) {}

std::expected<std::shared_ptr<vz::collect::AiCloud>, std::string> Describer::describe_request() {
  std::shared_ptr<vz::collect::AiCloud> handle;
  {
    std::lock_guard lock(service_mutex_);
    if (!service_ || !service_->signed_in()) return std::unexpected(t("chat-off"));
    handle = service_;
  }
  std::lock_guard lock(refusal_mutex_);
  if (refusal_) return std::unexpected(*refusal_);
  return handle;
}

void Describer::describe_limits(const std::string& text) {
  if (text != t("chat-cap") && text != t("chat-off")) return;
  std::lock_guard lock(refusal_mutex_);
  refusal_ = text;
}

void Describer::append_describe_log(const vz::core::Json& entry) {
  std::error_code ec;
  std::filesystem::create_directories(data_, ec);
  const std::string line = vz::core::to_compact_json(entry) + "\n";
  const vz::core::UniqueFd fd(
      ::open((data_ / "describe.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return;
  // One write of the whole line: appends from other threads never land inside it.
  (void)!::write(fd.get(), line.data(), line.size());
}

vz::core::Json slider_edit_entry(const Transform& transform) {
  vz::core::Json entry = vz::core::Json::object();
  entry["id"] = transform.id;
  entry["amount"] = transform.amount;
  entry["text"] = transform.text;
  entry["region"] = transform.region;
  return entry;
}

}  // namespace vz::app
