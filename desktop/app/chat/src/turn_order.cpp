#include "vz/app/chat/turn_order.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace vz::app {

struct TurnTicket::Line {
  std::mutex mutex;
  std::condition_variable moved;
  std::uint64_t next = 0;                  // the number the next ticket gets
  std::uint64_t serving = 0;               // the ticket whose turn it is
  std::set<std::uint64_t> released_early;  // tickets let go before their turn came
};

namespace {

// One line per store and look, for as long as the process runs: a line is a few words.
std::shared_ptr<TurnTicket::Line> line_of(const ChatStore& store, const std::string& look) {
  static std::mutex lines_mutex;
  static auto* lines = new std::map<std::pair<const ChatStore*, std::string>, std::shared_ptr<TurnTicket::Line>>;
  std::lock_guard lock(lines_mutex);
  auto& line = (*lines)[{&store, look}];
  if (!line) line = std::make_shared<TurnTicket::Line>();
  return line;
}

}  // namespace

TurnTicket::TurnTicket(ChatStore& store, const std::string& look) : line_(line_of(store, look)) {
  std::lock_guard lock(line_->mutex);
  number_ = line_->next++;
}

TurnTicket::~TurnTicket() { release(); }

void TurnTicket::wait() {
  std::unique_lock lock(line_->mutex);
  line_->moved.wait(lock, [&] { return line_->serving == number_; });
}

void TurnTicket::release() {
  if (std::exchange(released_, true)) return;
  {
    std::lock_guard lock(line_->mutex);
    if (line_->serving != number_) {
      line_->released_early.insert(number_);
      return;
    }
    ++line_->serving;
    while (line_->released_early.erase(line_->serving) != 0) ++line_->serving;
  }
  line_->moved.notify_all();
}

}  // namespace vz::app
