#pragma once
// An extension manager that keeps each request until the test answers it, with any event.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vz/camext/manager.h"

namespace vz::camext::test {

class ScriptedManager final : public ExtensionManager {
 public:
  struct Submitted {
    RequestKind kind;
    std::string identifier;
    std::shared_ptr<RequestDelegate> delegate;
    Post post;
  };

  void submit(RequestKind kind, const std::string& identifier, std::shared_ptr<RequestDelegate> delegate,
              Post post) override {
    std::lock_guard guard(lock_);
    submitted_.push_back({kind, identifier, std::move(delegate), std::move(post)});
  }

  // Runs `event` with request `index`'s delegate on the request queue.
  void answer(std::size_t index, std::function<void(RequestDelegate&)> event) {
    Submitted request = at(index);
    request.post([delegate = request.delegate, event = std::move(event)] { event(*delegate); });
  }

  Submitted at(std::size_t index) {
    std::lock_guard guard(lock_);
    return submitted_.at(index);
  }
  std::size_t count() {
    std::lock_guard guard(lock_);
    return submitted_.size();
  }

 private:
  std::mutex lock_;
  std::vector<Submitted> submitted_;
};

}  // namespace vz::camext::test
