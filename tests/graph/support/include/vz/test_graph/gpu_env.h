#pragma once
// Vulkan for the renderer tests: lavapipe pinned through the loader's driver selection, the
// Khronos validation layer on, and every warning or error it reports kept for the test to check.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vz/graph/gpu.h"
#include "vz/graph/render_types.h"

namespace vz::test_graph {

// Points the Vulkan loader at lavapipe only. Call before creating a renderer.
void pin_lavapipe();

class ValidationLog {
 public:
  void add(const std::string& message);
  std::vector<std::string> messages() const;
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Options with validation on, reporting into log.
graph::GpuOptions validated_options(const std::shared_ptr<ValidationLog>& log, bool timestamps = true);

// A render input that draws nothing but the final pass over a w x h frame (uniforms size set).
graph::RenderInput plain_input(uint32_t w, uint32_t h);

// A test around one Vulkan sink on lavapipe with validation on; anything the validation layer
// reports fails the test at its end.
class ValidatedSinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<graph::VulkanSink> sink_;
};

}  // namespace vz::test_graph
