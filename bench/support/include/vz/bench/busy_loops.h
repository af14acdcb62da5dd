#pragma once
// Other work beside a benchmark: n threads that spin on arithmetic from construction until
// destruction, as a call program's video coding keeps cores busy.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vz::bench {

class BusyLoops {
 public:
  explicit BusyLoops(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, i] {
        uint64_t x = 0x9e3779b97f4a7c15ull + i;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 4096; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
        }
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
    }
  }
  ~BusyLoops() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vz::bench
