#pragma once
// The one door to the picture and language-model service: the service handle (none while the
// cloud is off or nobody is signed in), the service's budget and switch-off refusals remembered
// for the rest of the run, the off switch of the whole run, and the usage log describe.jsonl.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/app/state/chat_file.h"
#include "vz/app/pictures/describe_tiles.h"
#include "vz/collect/cloud/ai.h"
#include "vz/core/json.h"

namespace vz::app {

class Describer {
 public:
  Describer(std::filesystem::path data, std::shared_ptr<vz::collect::AiCloud> service, bool off);

  bool off() const { return off_; }
  const std::filesystem::path& data_dir() const { return data_; }
  // The tiles the page loads as "describe/<n>.jpg".
  const std::shared_ptr<DescribeCache>& cache() const { return cache_; }

  // The service handle, or chat-off (no handle, nobody signed in), or a refusal latched earlier.
  std::expected<std::shared_ptr<vz::collect::AiCloud>, std::string> describe_request();
  // Latches chat-cap and chat-off; every other text (chat-slow too) changes nothing.
  void describe_limits(const std::string& text);
  // Appends the entry as one compact line of describe.jsonl; never fails.
  void append_describe_log(const vz::core::Json& entry);

 private:
  std::filesystem::path data_;
  std::shared_ptr<DescribeCache> cache_ = std::make_shared<DescribeCache>();
  bool off_ = false;
  std::mutex service_mutex_;
  std::shared_ptr<vz::collect::AiCloud> service_;
  std::mutex refusal_mutex_;
  std::optional<std::string> refusal_;
};

// {"id","amount","text","region"} of one slider edit.
vz::core::Json slider_edit_entry(const Transform& transform);

}  // namespace vz::app
