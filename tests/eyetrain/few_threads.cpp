// ctest runs many test processes side by side on a loaded machine: with two library threads each they
// don't starve one another (the library's default is one thread per core, each spinning when idle).
#include "vz/eyetrain/tensor.h"

namespace {
const bool kFewThreads = [] {
  vz::eyetrain::set_threads(2);
  return true;
}();
}  // namespace
