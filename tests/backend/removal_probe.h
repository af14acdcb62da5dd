#pragma once
// While a RemovalProbe lives, every file or folder this process removes through remove() or
// unlinkat() (what std::filesystem removes with) is first shown to the probe, on the removing
// thread: a test looks at the program's state at a moment when a removal is under way.
#include <functional>
#include <string_view>

namespace vz::test {

class RemovalProbe {
 public:
  explicit RemovalProbe(std::function<void(std::string_view path)> probe);
  ~RemovalProbe();
  RemovalProbe(const RemovalProbe&) = delete;
  RemovalProbe& operator=(const RemovalProbe&) = delete;
};

}  // namespace vz::test
