#pragma once
#include <string_view>

namespace vz::test {

// Whether this process has a shared library whose file name starts with `name` mapped
// (/proc/self/maps), e.g. "libtorch_cpu.so".
bool library_mapped(std::string_view name);

}  // namespace vz::test
