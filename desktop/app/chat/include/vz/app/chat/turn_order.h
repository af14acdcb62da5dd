#pragma once
// The coach's turns of one look, taken in the order they were sent: a turn sent while another of
// the same look is under way waits for it, so that the chat keeps the words and answers in the
// order the user gave them, and each turn's coach sees the turns before it.
#include <cstdint>
#include <memory>
#include <string>

namespace vz::app {

class ChatStore;

// A place in a look's line of turns, taken when the command arrives (in the order of arrival).
// Its turn comes once every earlier ticket of the look is released; releasing it (or destroying
// it, run or not) lets the next one go.
class TurnTicket {
 public:
  TurnTicket(ChatStore& store, const std::string& look);
  ~TurnTicket();
  TurnTicket(const TurnTicket&) = delete;
  TurnTicket& operator=(const TurnTicket&) = delete;

  // Blocks until the earlier turns of the look are done.
  void wait();
  void release();

  // A turn under way: waits for it on construction, lets the next one go on destruction.
  class Turn {
   public:
    explicit Turn(TurnTicket& ticket) : ticket_(ticket) { ticket_.wait(); }
    ~Turn() { ticket_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    TurnTicket& ticket_;
  };

  struct Line;

 private:
  std::shared_ptr<Line> line_;
  std::uint64_t number_ = 0;
  bool released_ = false;
};

}  // namespace vz::app
