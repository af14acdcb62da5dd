// The virtual camera's feeder against the camera's device and service in this process (the sink
// frames it forwards are what a call program receives), and its sink lookup against a scripted
// socket.
#include "vz/engine/vcam_feeder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "vz/camera/device.h"
#include "vz/camera/event_loop.h"
#include "vz/camera/loop_timers.h"
#include "vz/camera/service.h"
#include "vz/engine/convert.h"
#include "vz/test/run_on.h"
#include "vz/test/temp_dir.h"
#include "vz/vcam/client.h"
#include "vz/test/error_text.h"

namespace vz::engine {
namespace {

namespace v = vz::vcam;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- a camera in this process --------------------------------------------------------------

struct SentFrame {
  std::uint64_t pts_ns = 0;
  std::vector<std::uint8_t> bytes;  // BGRA 1920 x 1080
};

// The source side as a call program sees it: every forwarded frame, kept whole.
class CapturingOutput final : public camera::SourceOutput {
 public:
  std::expected<camera::OutputBuffer, int> dequeue(const camera::CameraFormat& format) override {
    buffer_.assign(camera::packed_size(format), 0xEE);
    return camera::OutputBuffer{camera::packed_view(format, buffer_.data()), 0};
  }
  std::expected<void, int> queue(const camera::OutputBuffer&, std::uint64_t pts_ns, std::uint64_t) override {
    sent.push_back({pts_ns, buffer_});
    return {};
  }
  void discard(const camera::OutputBuffer&) override {}
  std::vector<SentFrame> sent;

 private:
  std::vector<std::uint8_t> buffer_;
};

// The sink poll on the loop's timer; no placeholder, so only the feeder's frames go out.
class SinkOnlyTimers final : public camera::DeviceTimers {
 public:
  explicit SinkOnlyTimers(camera::LoopTimers& timers) : timers_(timers) {}
  void set_sink_poll(bool running) override { timers_.set_sink_poll(running); }
  void set_placeholder_tick(bool) override {}

 private:
  camera::LoopTimers& timers_;
};

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

class InProcessCamera {
 public:
  explicit InProcessCamera(const std::filesystem::path& socket, std::filesystem::path feeder = own_executable()) {
    std::promise<void> ready;
    thread_ = std::thread([this, socket, feeder, &ready] {
      loop_ = std::move(*camera::EventLoop::create());
      timers_ = std::make_unique<camera::LoopTimers>(*loop_);
      sink_only_ = std::make_unique<SinkOnlyTimers>(*timers_);
      camera::DeviceOptions options;
      options.device_id = "C0CA6E84-8D68-4F6A-9E5C-E854E3B48181";
      device_ = std::make_unique<camera::Device>(options, output_, *sink_only_, camera::host_time_ns,
                                                 [](const std::string&) {});
      timers_->bind(device_.get());
      service_ = std::make_unique<camera::CameraService>(
          *loop_, *device_, camera::PeerPolicy{getuid(), feeder}, [](const std::string&) {},
          *camera::open_service_socket(socket));
      ready.set_value();
      loop_->run();
      service_.reset();
      timers_->bind(nullptr);
      device_.reset();
    });
    ready.get_future().wait();
  }
  ~InProcessCamera() {
    loop_->quit();
    thread_.join();
  }

  // Runs `task` on the camera's thread and waits for it.
  template <typename F>
  auto on_loop(F task) {
    return vz::test::run_on(*loop_, std::move(task));
  }

  // A call program starts reading.
  void start_reader() {
    on_loop([&] { device_->source().start_stream(); });
  }
  std::size_t sent_count() {
    return on_loop([&] { return output_.sent.size(); });
  }
  // Waits until more than `count` frames went out; answers all of them.
  std::vector<SentFrame> sent_after(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto frames = on_loop([&] { return output_.sent; });
      if (frames.size() > count) return frames;
      std::this_thread::sleep_for(2ms);
    }
    return on_loop([&] { return output_.sent; });
  }

 private:
  CapturingOutput output_;
  std::unique_ptr<camera::EventLoop> loop_;
  std::unique_ptr<camera::LoopTimers> timers_;
  std::unique_ptr<SinkOnlyTimers> sink_only_;
  std::unique_ptr<camera::Device> device_;
  std::unique_ptr<camera::CameraService> service_;
  std::thread thread_;
};

// The feeder thread with the engine's side of the slot; it asks for a missing sink every 20 ms.
class FeederRun {
 public:
  std::optional<std::string> start(const VcamPlace& place) { return start(vcam_neighbour(place)); }
  std::optional<std::string> start(VcamNeighbour vcam) {
    vcam_ = std::move(vcam);
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto started = answer->get_future();
    thread_ = std::thread([=, this] {
      vcam_thread(
          vcam_, slot, [answer](std::expected<void, vz::core::Error> e) { answer->set_value(vz::test::error_text(e)); },
          limit, delay, times, 20ms);
    });
    return started.get();
  }
  ~FeederRun() {
    if (thread_.joinable()) stop();
  }

  void put(std::shared_ptr<const Frame> frame, Instant captured = Clock::now()) {
    {
      std::lock_guard guard(slot->lock);
      slot->shared.frame = std::make_pair(captured, std::move(frame));
    }
    slot->changed.notify_all();
  }
  // Waits until the feeder has taken the frame out of the slot.
  void wait_taken() {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      {
        std::lock_guard guard(slot->lock);
        if (!slot->shared.frame) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the feeder did not take the frame";
  }
  // The engine's in-use question.
  std::uint8_t poll() {
    std::unique_lock lock(slot->lock);
    slot->shared.poll_request = true;
    slot->shared.poll_answer = 2;
    slot->changed.notify_all();
    slot->changed.wait_for(lock, 5s, [&] { return slot->shared.poll_answer != 2; });
    const std::uint8_t answer = slot->shared.poll_answer;
    slot->shared.poll_request = false;
    slot->shared.poll_answer = 2;
    return answer;
  }
  void stop(std::optional<std::shared_ptr<const Frame>> last = std::nullopt) {
    {
      std::lock_guard guard(slot->lock);
      if (last) slot->shared.frame = std::make_pair(Clock::now(), std::move(*last));
      slot->shared.stop = true;
    }
    slot->changed.notify_all();
    thread_.join();
  }
  std::size_t shown() { return (*times->lock())->size(); }
  bool connected() const { return slot->connected.load(); }

  std::shared_ptr<VcamSlot> slot = std::make_shared<VcamSlot>();
  std::shared_ptr<std::atomic<uint64_t>> limit = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> delay = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<VcamTimes> times = std::make_shared<VcamTimes>();

 private:
  VcamNeighbour vcam_;
  std::thread thread_;
};

std::shared_ptr<const Frame> rgb_pattern(uint64_t w, uint64_t h, uint8_t seed = 0, uint64_t channels = 3) {
  Frame f(std::vector<uint8_t>(w * h * channels), w, h, channels);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* p = f.pixels.data() + (y * w + x) * channels;
      p[0] = static_cast<uint8_t>(x * 3 + seed);
      p[1] = static_cast<uint8_t>(y * 5 + x);
      p[2] = static_cast<uint8_t>((x ^ y) + seed * 7);
      if (channels == 4) p[3] = 9;
    }
  }
  if (w > 0 && h > 0) {
    f.pixels[0] = 10;
    f.pixels[1] = 20;
    f.pixels[2] = 30;
  }
  return std::make_shared<const Frame>(std::move(f));
}

std::shared_ptr<const Frame> uniform(uint64_t w, uint64_t h, uint8_t r, uint8_t g, uint8_t b) {
  Frame f(std::vector<uint8_t>(w * h * 3), w, h, 3);
  for (uint64_t i = 0; i < w * h; ++i) {
    f.pixels[3 * i] = r;
    f.pixels[3 * i + 1] = g;
    f.pixels[3 * i + 2] = b;
  }
  return std::make_shared<const Frame>(std::move(f));
}

// The sink's bytes for a 1920 x 1080 picture, written out pixel by pixel.
std::vector<uint8_t> bgra_of(const Frame& picture) {
  std::vector<uint8_t> out(kSinkWidth * kSinkHeight * 4);
  for (uint64_t i = 0; i < kSinkWidth * kSinkHeight; ++i) {
    const uint8_t* s = picture.pixels.data() + i * picture.channels;
    out[4 * i] = s[2];
    out[4 * i + 1] = s[1];
    out[4 * i + 2] = s[0];
    out[4 * i + 3] = 255;
  }
  return out;
}

class FeederTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = std::make_unique<InProcessCamera>(socket());
    auto ids = find_vcam_sink(place(), {"Vesmor Camera"});
    ASSERT_TRUE(ids.has_value()) << ids.error();
  }
  std::filesystem::path socket() const { return dir.path() / "com.vesmor.desktop.camera"; }
  VcamPlace place() const { return VcamPlace{socket()}; }

  vz::test::TempDir dir;
  std::unique_ptr<InProcessCamera> camera;
  FeederRun feeder;
};

TEST_F(FeederTest, PicturesReachTheCameraScaledToTheSinkFormat) {
  camera->start_reader();
  ASSERT_EQ(feeder.start(place()), std::nullopt);
  struct Case {
    const char* name;
    std::shared_ptr<const Frame> frame;
    uint64_t limit;
    std::function<Frame(const Frame&)> expected;  // the 1920 x 1080 picture
  };
  const Case cases[] = {
      {"full size, no limit: as it is", rgb_pattern(1920, 1080), 0, [](const Frame& f) { return f.clone(); }},
      {"limit 640 on 1080p: box to 640x360, back up", rgb_pattern(1920, 1080, 1), 640,
       [](const Frame& f) { return bilinear_frame(resize_frame(f, 640, 360), 1920, 1080); }},
      {"limit 640 on 1280x1024: 16:9 on the way", rgb_pattern(1280, 1024, 2), 640,
       [](const Frame& f) { return bilinear_frame(resize_frame(f, 640, 360), 1920, 1080); }},
      {"720p, no limit: stretched", rgb_pattern(1280, 720, 3), 0,
       [](const Frame& f) { return bilinear_frame(f, 1920, 1080); }},
      {"a limit above the width: no box filter", rgb_pattern(1280, 720, 4, 4), 4000,
       [](const Frame& f) { return bilinear_frame(f, 1920, 1080); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feeder.limit->store(c.limit);
    const std::size_t before = camera->sent_count();
    feeder.put(c.frame);
    const auto sent = camera->sent_after(before);
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent.back().bytes, bgra_of(c.expected(*c.frame)));
  }
  // The first case's first pixel (10, 20, 30) as the sink holds it; and a stretched picture's
  // first column is the source's first column exactly.
  const auto frames = camera->sent_after(0);
  EXPECT_EQ(std::vector<uint8_t>(frames[0].bytes.begin(), frames[0].bytes.begin() + 4),
            (std::vector<uint8_t>{30, 20, 10, 255}));
  const std::vector<uint8_t>& stretched = frames[3].bytes;
  const Frame& source = *cases[3].frame;
  EXPECT_EQ(stretched[0], source.pixels[2]);
  EXPECT_EQ(stretched[1], source.pixels[1]);
  EXPECT_EQ(stretched[2], source.pixels[0]);
  EXPECT_EQ(feeder.shown(), 5u);
}

TEST_F(FeederTest, ADelayedFrameWaitsAndOnlyTheNewestDueFrameShows) {
  camera->start_reader();
  ASSERT_EQ(feeder.start(place()), std::nullopt);
  // 150 ms: the frame goes out no sooner than its capture + 150 ms.
  feeder.delay->store(150'000);
  const Instant captured = Clock::now();
  feeder.put(uniform(1920, 1080, 200, 0, 0), captured);
  auto sent = camera->sent_after(0);
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - captured).count();
  ASSERT_EQ(sent.size(), 1u);
  const auto captured_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(captured.time_since_epoch()).count();
  EXPECT_GE(static_cast<int64_t>(sent[0].pts_ns), captured_ns + 150'000'000);
  {
    auto record = feeder.times->lock();
    ASSERT_EQ((*record)->size(), 1u);
    EXPECT_LE((*record)->front().second, elapsed_ms - 150.0) << "the applied delay is not latency";
  }

  // Three frames that fall due together (the later ones with shorter delays): only the third.
  const uint8_t reds[] = {10, 20, 30};
  const uint64_t delays[] = {900'000, 600'000, 300'000};
  for (int i = 0; i < 3; ++i) {
    feeder.delay->store(delays[i]);
    feeder.put(uniform(1920, 1080, reds[i], 1, 1));
    feeder.wait_taken();
  }
  sent = camera->sent_after(1);
  std::this_thread::sleep_for(1s);
  sent = camera->sent_after(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes[2], 30);
  EXPECT_EQ(feeder.shown(), 2u);
}

// A poll asks whether a call program reads; the feeder's own sink, which runs on, is none.
TEST_F(FeederTest, APollAsksForCallProgramsAndLeavesTheSinkRunning) {
  ASSERT_EQ(feeder.start(place()), std::nullopt);
  EXPECT_EQ(feeder.poll(), 0) << "nobody reads: the feeder's own sink counts for nothing";
  camera->start_reader();
  feeder.put(uniform(1920, 1080, 1, 2, 3));
  auto sent = camera->sent_after(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(feeder.poll(), 1);
  feeder.put(uniform(1920, 1080, 4, 5, 6));
  sent = camera->sent_after(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes[2], 4) << "the next frame, with no stop and no last picture sent again between";
}

TEST_F(FeederTest, UnreadableFramesAreDroppedAndAPendingFrameShowsBeforeTheStop) {
  camera->start_reader();
  ASSERT_EQ(feeder.start(place()), std::nullopt);
  Frame short_frame(std::vector<uint8_t>(1920 * 1080 * 3 - 1), 1920, 1080, 3);
  Frame two_channels(std::vector<uint8_t>(1920 * 1080 * 2), 1920, 1080, 2);
  for (Frame* bad : {&short_frame, &two_channels}) {
    feeder.put(std::make_shared<const Frame>(std::move(*bad)));
    feeder.wait_taken();
  }
  // The stop comes with a frame still in the slot: that frame is enqueued first.
  feeder.stop(uniform(1920, 1080, 5, 6, 7));
  EXPECT_EQ(feeder.shown(), 1u);
}

// A camera that starts after the feeder, ends, and starts again (as vesmor-camera does when it
// is killed and comes back): the running feeder feeds each one; while there is none, frames drop.
TEST(FeederReconnect, ACameraThatStartsLaterOrStartsAgainIsFed) {
  vz::test::TempDir dir;
  const auto socket = dir.path() / "com.vesmor.desktop.camera";
  FeederRun feeder;
  ASSERT_EQ(feeder.start(VcamPlace{socket}), std::nullopt) << "no camera yet: the feeder runs all the same";
  EXPECT_FALSE(feeder.connected());
  feeder.put(uniform(1920, 1080, 1, 1, 1));
  feeder.wait_taken();
  EXPECT_EQ(feeder.shown(), 0u);

  const auto fed = [&](InProcessCamera& camera, uint8_t red) {
    // Frames keep coming, as from the engine, until one reaches the camera.
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      feeder.put(uniform(1920, 1080, red, 0, 0));
      const auto sent = camera.sent_after(0, 20ms);
      if (!sent.empty()) return sent.back().bytes[2] == red;
    }
    return false;
  };
  for (const uint8_t red : {40, 41}) {
    SCOPED_TRACE(int{red});
    InProcessCamera camera(socket);
    camera.start_reader();
    EXPECT_TRUE(fed(camera, red));
    EXPECT_TRUE(feeder.connected());
  }
  // The second camera has ended too: the next frames find its sink gone.
  for (auto deadline = Clock::now() + 10s; feeder.connected() && Clock::now() < deadline;) {
    feeder.put(uniform(1920, 1080, 2, 2, 2));
    feeder.wait_taken();
  }
  EXPECT_FALSE(feeder.connected());
}

// A camera that refuses this program's sink: the feeder says so once, keeps running without a
// sink, and asks again now and then (the camera may be started anew with another rule).
TEST(FeederStart, ACameraThatRefusesTheFeederIsReportedOnceAndAskedAgain) {
  vz::test::TempDir dir;
  const auto socket = dir.path() / "com.vesmor.desktop.camera";
  InProcessCamera camera(socket, "/usr/bin/true");
  camera.start_reader();
  VcamNeighbour vcam = vcam_neighbour(VcamPlace{socket});
  auto asked = std::make_shared<std::atomic<int>>(0);
  vcam.open_sink = [open = vcam.open_sink, asked] {
    ++*asked;
    return open();
  };
  ::testing::internal::CaptureStderr();
  FeederRun feeder;
  const auto started = feeder.start(vcam);
  for (auto deadline = Clock::now() + 10s; asked->load() < 3 && Clock::now() < deadline;) {
    feeder.put(uniform(1920, 1080, 3, 3, 3));
    feeder.wait_taken();
  }
  feeder.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(started, std::nullopt);
  EXPECT_GE(asked->load(), 3);
  EXPECT_FALSE(feeder.connected());
  EXPECT_EQ(feeder.shown(), 0u);
  EXPECT_EQ(camera.sent_count(), 0u);
  const std::string line = "vz_engine: CMIODeviceStartStream: " + std::to_string(v::kNope) + "\n";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// ---- the sink lookup over a scripted socket -------------------------------------------------

// Answers property requests from a table; anything else is "who?".
class ScriptedCamera {
 public:
  using Key = std::pair<uint32_t, uint32_t>;  // object, selector
  ScriptedCamera(const std::filesystem::path& path, std::map<Key, std::vector<uint8_t>> answers)
      : answers_(std::move(answers)) {
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedCamera() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }

  static std::vector<uint8_t> list(std::initializer_list<uint32_t> items) {
    v::MessageWriter w(0, 0, 0);
    for (uint32_t item : items) w.u32(item);
    auto bytes = w.finish();
    return {bytes.begin() + v::kHeaderSize, bytes.end()};
  }
  static std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

 private:
  void serve() {
    for (;;) {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::vector<uint8_t> packet(v::kMaxMessageSize);
      for (;;) {
        const ssize_t n = recv(fd, packet.data(), packet.size(), 0);
        if (n <= 0) break;
        const auto header = v::read_header(packet.data(), static_cast<std::size_t>(n));
        if (!header) break;
        v::MessageReader body(packet.data() + v::kHeaderSize, static_cast<std::size_t>(n) - v::kHeaderSize);
        const auto selector = body.u32().value_or(0);
        v::MessageWriter reply(header->type, header->serial, header->object);
        auto it = answers_.find({header->object, selector});
        if (header->type == v::kGetProperty && it != answers_.end()) {
          reply.i32(v::kOk).bytes(it->second.data(), it->second.size());
        } else {
          reply.i32(v::kUnknown);
        }
        auto bytes = reply.finish();
        (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      close(fd);
    }
  }

  std::map<Key, std::vector<uint8_t>> answers_;
  int listen_ = -1;
  std::thread thread_;
};

TEST(FindVcamSink, Table) {
  using S = ScriptedCamera;
  const uint32_t system = v::kSystemObject;
  struct Case {
    const char* name;
    std::map<S::Key, std::vector<uint8_t>> answers;
    std::expected<VcamIds, std::string> want;
  };
  const std::vector<uint8_t> sink = S::list({0}), source = S::list({1});
  const Case cases[] = {
      {"the first device of that name, ASCII case ignored, and its first sink",
       {{{system, v::kPropDevices}, S::list({2, 7})},
        {{2, v::kPropName}, S::text("Other")},
        {{7, v::kPropName}, S::text("VESMOR camera")},
        {{7, v::kPropStreams}, S::list({8, 9, 10})},
        {{8, v::kPropDirection}, source},
        {{9, v::kPropDirection}, sink},
        {{10, v::kPropDirection}, sink}},
       VcamIds{7, 9}},
      {"no sink stream: the streams listed",
       {{{system, v::kPropDevices}, S::list({2})},
        {{2, v::kPropName}, S::text("Vesmor Camera")},
        {{2, v::kPropStreams}, S::list({3, 5})},
        {{3, v::kPropDirection}, source}},
       std::unexpected("Vesmor Camera: no sink stream (streams [3, 5])")},
      {"a direction that is not four bytes is no sink",
       {{{system, v::kPropDevices}, S::list({2})},
        {{2, v::kPropName}, S::text("Vesmor Camera")},
        {{2, v::kPropStreams}, S::list({3})},
        {{3, v::kPropDirection}, std::vector<uint8_t>{0, 0}}},
       std::unexpected("Vesmor Camera: no sink stream (streams [3])")},
      {"a name with a bad byte is not ours",
       {{{system, v::kPropDevices}, S::list({2})}, {{2, v::kPropName}, S::text("Vesmor\xff Camera")}},
       std::unexpected("Vesmor Camera is not installed")},
      {"no device list", {}, std::unexpected("Vesmor Camera is not installed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vz::test::TempDir dir;
    const auto path = dir.path() / "camera";
    ScriptedCamera camera(path, c.answers);
    auto found = find_vcam_sink(VcamPlace{path}, {"Vesmor Camera"});
    ASSERT_EQ(found.has_value(), c.want.has_value()) << (found ? "" : found.error());
    if (found) {
      EXPECT_EQ(found->device, c.want->device);
      EXPECT_EQ(found->stream, c.want->stream);
    } else {
      EXPECT_EQ(found.error(), c.want.error());
    }
  }
  vz::test::TempDir empty;
  EXPECT_EQ(find_vcam_sink(VcamPlace{empty.path() / "camera"}, {"Vesmor Camera"}).error(),
            "Vesmor Camera is not installed")
      << "no camera socket";
}

TEST(WriteBgraRows, EveryRowEndAndBothChannelCounts) {
  // Widths that end rows at every step of the wide copy; rows beyond the frame stay untouched.
  for (uint64_t channels : {3u, 4u}) {
    for (uint64_t width = 1; width <= 13; ++width) {
      SCOPED_TRACE(std::to_string(channels) + " channels, width " + std::to_string(width));
      const auto frame = rgb_pattern(width, 2, static_cast<uint8_t>(width), channels);
      const uint64_t stride = 4 * width + 8;
      std::vector<uint8_t> out(stride * 3, 0xAB);
      write_bgra_rows(*frame, out.data(), width, 3, stride);
      for (uint64_t y = 0; y < 3; ++y) {
        for (uint64_t x = 0; x < stride; ++x) {
          const uint8_t got = out[y * stride + x];
          if (y == 2 || x >= 4 * width) {
            ASSERT_EQ(got, 0xAB) << y << " " << x;
            continue;
          }
          const uint8_t* s = frame->pixels.data() + (y * width + x / 4) * channels;
          const uint8_t want[4] = {s[2], s[1], s[0], 255};
          ASSERT_EQ(got, want[x % 4]) << y << " " << x;
        }
      }
    }
  }
}

// ---- the delay queue -------------------------------------------------------------------------

TEST(DelayQueue, NewestDueFrameWinsAndTheOldestOverflow) {
  const Instant t0 = Clock::now();
  auto entry = [&](int ms_due, uint8_t tag) {
    return DelayedFrame{t0, uniform(1, 1, tag, 0, 0), t0 + std::chrono::milliseconds(ms_due), 0};
  };
  DelayQueue queue;
  queue.push(entry(300, 1));
  queue.push(entry(200, 2));
  queue.push(entry(500, 3));
  queue.push(entry(100, 4));
  EXPECT_EQ(queue.oldest_due(), t0 + 300ms) << "the wait follows the oldest entry";
  EXPECT_FALSE(queue.take_due(t0 + 50ms).has_value());
  auto shown = queue.take_due(t0 + 300ms);  // due exactly now counts
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->frame->pixels[0], 4) << "the newest of the three due";
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.oldest_due(), t0 + 500ms);

  DelayQueue full;
  for (int i = 0; i < 65; ++i) full.push(entry(1000 + i, static_cast<uint8_t>(i)));
  EXPECT_EQ(full.size(), kDelayQueueCapacity);
  EXPECT_EQ(full.oldest_due(), t0 + 1005ms) << "the five oldest were dropped";
  auto last = full.take_due(t0 + 2s);
  EXPECT_EQ(last->frame->pixels[0], 64);
  EXPECT_TRUE(full.empty());
}

}  // namespace
}  // namespace vz::engine
