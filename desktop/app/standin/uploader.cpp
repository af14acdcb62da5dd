#include "standin/uploader.h"

#include <system_error>

#include "vz/core/thread.h"

namespace vz::app {

Uploader::Uploader() {
  try {
    thread_ = vz::core::start_named_thread("vz-uploader", [this](std::stop_token) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_; });
    });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "spawn uploader thread");
  }
}

Uploader::~Uploader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace vz::app
