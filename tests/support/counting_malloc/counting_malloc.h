#pragma once
// Counts the calls to malloc, calloc and realloc (operator new ends there too) while an
// AllocationCount is alive. Linking vz_counting_malloc replaces malloc for the whole binary, so
// only the tests that check a real-time path for allocations link it.

namespace vz::test {

class AllocationCount {
 public:
  AllocationCount();   // starts counting from zero
  ~AllocationCount();  // stops counting
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  int allocations() const;
};

}  // namespace vz::test
