#pragma once
// The source stream as call programs see it: a PipeWire video source node "Vesmor Camera".
//
// A driver pw_stream that offers the four camera formats; the consumer's choice becomes the
// source's format index, its streaming state starts and stops the source. Buffers are 8 memfds
// fixed at negotiation, each with a header meta carrying the presentation time and sequence. A
// reader that goes while holding some keeps them from this node, so the buffers are set up again
// (the node suspends itself) when the last link goes, and when the readers linked have given no
// buffer back for half a second. A reader that goes while others stay leaves busy marks on
// buffers instead (with several readers a buffer is theirs while any marks it busy); those are
// cleared when no buffer is free, so the readers that stay never wait for a setting up.
// PipeWire's loop runs inside our event loop, so every call here and every callback happens on
// the camera's one thread. With no PipeWire daemon the node is retried every 2 s.
#include <cstdint>
#include <functional>
#include <memory>

#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"

namespace vz::camera {

class PipeWireOutput final : public SourceOutput {
 public:
  struct Events {
    std::function<void(int format_index)> format_chosen;
    std::function<void()> started;
    std::function<void()> stopped;
  };

  PipeWireOutput(EventLoop& loop, Events events, LogSink log);
  ~PipeWireOutput() override;
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  // Connects now, or keeps trying every 2 s.
  void start();

  std::expected<OutputBuffer, int> dequeue(const CameraFormat& format) override;
  std::expected<void, int> queue(const OutputBuffer& buffer, std::uint64_t pts_ns, std::uint64_t duration_ns) override;
  void discard(const OutputBuffer& buffer) override;

  struct State;  // PipeWire objects; public only for the C callbacks in the .cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vz::camera
