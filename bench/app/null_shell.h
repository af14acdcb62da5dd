#pragma once
// A shell that takes every emitted state and menu and does nothing with them, for benchmarks that
// measure the app's side of a push.
#include <benchmark/benchmark.h>

#include <expected>
#include <string>

#include "vz/app/state/push.h"

namespace vz::app::bench {

class NullShell final : public ShellPort {
 public:
  std::expected<void, std::string> emit(const std::string&, const std::string& text) override {
    benchmark::DoNotOptimize(text.size());
    return {};
  }
  void post_main(vz::core::MainQueue::Task) override {}
  std::expected<void, std::string> build_menu(const StateSnapshot&) override { return {}; }
  void apply_compact() override {}
};

}  // namespace vz::app::bench
