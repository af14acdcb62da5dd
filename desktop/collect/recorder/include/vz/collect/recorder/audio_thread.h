#pragma once
// The audio recording thread "vz-recorder-aud": writes the microphone's chunks, unconverted,
// into numbered part files audio/NN.wav of the open recording folder, each one unbroken run of
// samples (32-bit float mono) with a side file audio/NN.json that ties its samples to the
// recording clock ("t0_ms" and "sync" pairs of sample index and ms).
//
// A new file begins at every discontinuity: a gap or overlap of more than half a chunk (at least
// 2 ms), another rate, other devices, another source label, a new folder. The header and the
// side file are rewritten about once a second, so a file that was never closed is at most that
// far behind its data.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vz/core/channel.h"
#include "vz/core/json.h"
#include "vz/core/oneshot.h"

namespace vz::collect {

// Clocks of the recording code; tests replace them.
struct RecorderClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic = std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wall = std::chrono::system_clock::now;
};

// The local time "%Y-%m-%dT%H:%M:%S" of the clock's wall time.
std::string local_timestamp(const RecorderClock& clock);

// The microphone and output devices as the capture side describes them; copied into side files.
struct DeviceInfo {
  std::string device, transport, output, output_transport;
  bool operator==(const DeviceInfo&) const = default;
};

struct AudioChunk {
  std::vector<float> samples;  // mono
  double t_ms = 0;             // time of the first sample on the recording clock
  std::uint32_t rate = 0;
};
struct AudioDevices {
  std::optional<DeviceInfo> info;  // none: the microphone was let go
};
struct AudioFrom {
  std::string label;  // "call" or "app"
};
// Points the thread at a part's folder (origin: the part's start time), or at none (with a reply
// sent once the open file is closed).
struct AudioBegin {
  std::optional<core::OneshotSender<std::monostate>> reply;
  std::optional<std::filesystem::path> folder;
  double origin_ms = 0;
};
struct AudioQuit {};

using AudioMsg = std::variant<AudioChunk, AudioDevices, AudioFrom, AudioBegin, AudioQuit>;

inline constexpr std::size_t kAudioChannelCapacity = 256;

// One more than the largest index among <folder>/audio/<digits>.wav with two or more digits; 0
// when there is none or the folder can't be listed.
std::uint32_t next_audio_index(const std::filesystem::path& folder);

// The thread's state and message handling, without the thread: the loop calls handle() for
// every message and tick() after every message and time-out.
class AudioRecorder {
 public:
  explicit AudioRecorder(RecorderClock clock = {});
  ~AudioRecorder();  // closes the open file
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // False after Quit.
  bool handle(AudioMsg message);
  // Refreshes the open file when a second has passed since its last refresh.
  void tick();
  // Closes the open file (header, last sync pair, "ended").
  void close_audio_file();

  bool has_open_file() const;

 private:
  struct OpenAudioFile;
  void on_chunk(AudioChunk& chunk);
  bool open_audio_file(double rel_ms, std::uint32_t rate);
  void refresh_audio_file();
  void write_audio_side(const std::optional<std::string>& ended);

  RecorderClock clock_;
  std::string from_ = "call";
  std::optional<std::filesystem::path> folder_;
  double origin_ms_ = 0;
  std::optional<DeviceInfo> devices_;
  std::uint32_t next_index_ = 0;
  std::unique_ptr<OpenAudioFile> open_;
};

// The thread body: runs until Quit or until every sender is gone, waiting at most 500 ms for a
// message.
void audio_thread(core::ChannelReceiver<AudioMsg> messages, RecorderClock clock = {});

}  // namespace vz::collect
