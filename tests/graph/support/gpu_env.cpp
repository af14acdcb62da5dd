#include "vz/test_graph/gpu_env.h"

#include <cstdlib>

namespace vz::test_graph {

void pin_lavapipe() {
  static constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  setenv("VK_DRIVER_FILES", kLavapipe, 1);
  setenv("VK_ICD_FILENAMES", kLavapipe, 1);
}

void ValidationLog::add(const std::string& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
}

std::vector<std::string> ValidationLog::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::string ValidationLog::joined() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const std::string& m : messages_) out += m + "\n";
  return out;
}

graph::GpuOptions validated_options(const std::shared_ptr<ValidationLog>& log, bool timestamps) {
  graph::GpuOptions options;
  options.timestamps = timestamps;
  options.validation = true;
  options.on_message = [log](const std::string& message) { log->add(message); };
  return options;
}

graph::RenderInput plain_input(uint32_t w, uint32_t h) {
  graph::RenderInput in;
  in.uniforms.size = {float(w), float(h), 1.0f / float(w), 1.0f / float(h)};
  in.face_rect = {0, 0, w, h};
  return in;
}

void ValidatedSinkTest::SetUp() {
  pin_lavapipe();
  log_ = std::make_shared<ValidationLog>();
  auto made = graph::VulkanSink::create(validated_options(log_));
  ASSERT_TRUE(made) << made.error();
  sink_ = std::move(*made);
}

void ValidatedSinkTest::TearDown() {
  sink_.reset();
  EXPECT_TRUE(log_->messages().empty()) << log_->joined();
}

}  // namespace vz::test_graph
