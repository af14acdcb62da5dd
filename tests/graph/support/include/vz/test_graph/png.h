#pragma once
// Test pictures as files: an uncompressed (stored) RGBA PNG, enough for looking at a test's output,
// no image library needed. Creates the parent folder.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vz::test_graph {

void write_png(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h);

}  // namespace vz::test_graph
