#pragma once
// The helper thread a stage keeps for one side job (the head detector beside the face tracker; the
// occluder and the second student beside the first student): started once when the stage opens,
// handed one job per frame and waited for before the frame goes on. Nothing is started per frame,
// and the helper keeps its name ("vz-head", …) for the whole engine run.
//
// Only the stage's own thread hands jobs and waits for them, one job at a time. A job borrows what
// the stage lends it (the frame, the landmarks) until it has been waited for; a job dropped
// unwaited, because the stage's frame ended by a throw, is waited for all the same, so it never
// outlives what it borrows. Whatever a job throws ends nothing on the helper: wait() raises it
// again as a fatal error on the stage's thread, which ends the stage as its own failure would.
// No lock is held while a job runs.
#include <cassert>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vz/core/thread.h"
#include "vz/engine/slot.h"

namespace vz::engine {

template <class In, class Out>
class SideHelper {
 public:
  using Body = std::function<Out(const In&)>;

  // One frame's job; its result is taken once with wait().
  class [[nodiscard]] Job {
   public:
    Job(Job&& other) noexcept : helper_(std::exchange(other.helper_, nullptr)) {}
    Job& operator=(Job&&) = delete;
    ~Job() {
      if (helper_) helper_->take();
    }
    // Waits for the job: its result, or a fatal error of this thread with what the job threw.
    Out wait() { return std::exchange(helper_, nullptr)->take_or_fail(); }

   private:
    friend class SideHelper;
    explicit Job(SideHelper* helper) : helper_(helper) {}
    SideHelper* helper_;
  };

  // Starts the thread `name` (at most 15 bytes), which runs `body` on every job handed to it.
  // Throws std::system_error when the system can't start it.
  SideHelper(std::string name, Body body)
      : body_(std::move(body)),
        thread_(
            core::start_named_thread(std::move(name), core::kEngineStackBytes, [this](std::stop_token) { serve(); })) {}
  // Lets a handed job finish, then ends and joins the thread.
  ~SideHelper() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SideHelper(const SideHelper&) = delete;
  SideHelper& operator=(const SideHelper&) = delete;

  // Hands `input` to the helper; the previous job must have been waited for.
  Job hand(In input) {
    {
      std::lock_guard guard(lock_);
      assert(!input_ && !outstanding_ && "a side helper takes one job at a time");
      input_.emplace(std::move(input));
      outstanding_ = true;
    }
    changed_.notify_all();
    return Job(this);
  }

 private:
  struct Outcome {
    std::optional<Out> result;
    std::optional<std::string> failure;  // what the job threw
  };

  void serve() {
    for (;;) {
      std::optional<In> input;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return input_.has_value() || stop_; });
        if (!input_) return;
        input.swap(input_);
      }
      Outcome outcome;
      try {
        outcome.result.emplace(body_(*input));
      } catch (const std::exception& error) {
        outcome.failure = error.what();
      } catch (...) {
        outcome.failure = "";
      }
      {
        std::lock_guard guard(lock_);
        outcome_.emplace(std::move(outcome));
      }
      changed_.notify_all();
    }
  }

  // Waits for the outstanding job and answers its outcome.
  Outcome take() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return outcome_.has_value(); });
    Outcome outcome = std::move(*outcome_);
    outcome_.reset();
    outstanding_ = false;
    return outcome;
  }

  Out take_or_fail() {
    Outcome outcome = take();
    if (outcome.failure) fail_fatally(*outcome.failure);
    return std::move(*outcome.result);
  }

  Body body_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<In> input_;         // handed, not yet picked up by the helper
  std::optional<Outcome> outcome_;  // done, not yet taken
  bool outstanding_ = false;        // handed and not yet taken
  bool stop_ = false;
  core::Thread thread_;  // last: starts once the rest exists
};

}  // namespace vz::engine
