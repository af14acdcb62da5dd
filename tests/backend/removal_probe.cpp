// The C library's remove() and unlinkat(), replaced in this test executable: each shows the path to
// the installed probe and then calls the library's own.
#include "removal_probe.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace vz::test {
namespace {
std::atomic<std::function<void(std::string_view)>*> installed{nullptr};

void show(const char* path) {
  if (auto* probe = installed.load(std::memory_order_acquire)) (*probe)(path ? path : "");
}

template <typename Fn>
Fn library_function(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

RemovalProbe::RemovalProbe(std::function<void(std::string_view)> probe) {
  installed.store(new std::function<void(std::string_view)>(std::move(probe)), std::memory_order_release);
}

// The owner ends its removals before it drops the probe.
RemovalProbe::~RemovalProbe() { delete installed.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace vz::test

extern "C" int remove(const char* path) {
  static const auto library = vz::test::library_function<int (*)(const char*)>("remove");
  vz::test::show(path);
  return library(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static const auto library = vz::test::library_function<int (*)(int, const char*, int)>("unlinkat");
  vz::test::show(path);
  return library(dir, path, flags);
}
