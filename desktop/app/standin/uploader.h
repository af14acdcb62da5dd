#pragma once
// The uploader's thread as the setup step starts it: it waits idle and ends when destroyed.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vz::app {

class Uploader {
 public:
  Uploader();
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace vz::app
