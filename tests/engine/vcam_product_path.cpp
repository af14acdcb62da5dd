// The product's road to a call program: the engine's virtual-camera neighbour finds
// "Vesmor Camera" (a vesmor-camera child whose allowed feeder is this test), feeds it processed
// frames, and a PipeWire consumer (vcam-read, standing in for the call program) receives the
// picture from the "Vesmor Camera" node in a private PipeWire session. The neighbour's in-use
// answers follow the consumer; a feeder that runs before the camera starts, and on after the
// camera was killed and started again, feeds each camera.
#include <cairo.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "pipewire_session.h"
#include "vz/engine/convert.h"
#include "vz/engine/neighbours.h"
#include "vz/engine/run.h"
#include "vz/engine/vcam_feeder.h"
#include "vz/test/error_text.h"

namespace vz::engine {
namespace {

using camera::test::LineReader;
using camera::test::PipeWireSession;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A 1280 x 720 picture the sink gets stretched; its first pixel is (10, 20, 30) unless given.
std::shared_ptr<const Frame> picture(std::array<uint8_t, 3> first = {10, 20, 30}) {
  Frame f(std::vector<uint8_t>(1280 * 720 * 3), 1280, 720, 3);
  for (uint64_t y = 0; y < 720; ++y) {
    for (uint64_t x = 0; x < 1280; ++x) {
      uint8_t* p = f.pixels.data() + (y * 1280 + x) * 3;
      p[0] = static_cast<uint8_t>(x / 5);
      p[1] = static_cast<uint8_t>(y / 3);
      p[2] = static_cast<uint8_t>(128 + (x + y) % 64);
    }
  }
  f.pixels[0] = first[0];
  f.pixels[1] = first[1];
  f.pixels[2] = first[2];
  return std::make_shared<const Frame>(std::move(f));
}

// The BGRA bytes of a PNG that vcam-read saved (opaque, so cairo's premultiplied form is exact).
std::vector<uint8_t> png_bgra(const std::filesystem::path& file, int& width, int& height) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  std::vector<uint8_t> bytes;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y) bytes.insert(bytes.end(), data + y * stride, data + y * stride + width * 4);
  }
  cairo_surface_destroy(surface);
  return bytes;
}

// A private PipeWire session whose runtime folder is ours too, so the product's neighbour finds
// the camera there, as the app does.
class VcamProductPath : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PipeWireSession::start(true);
    ASSERT_TRUE(started.has_value()) << started.error();
    session = std::move(*started);
    options.env = session->env();
    options.stdout_mode = core::Stdio::kNull;
    options.stderr_mode = core::Stdio::kNull;
    setenv("XDG_RUNTIME_DIR", session->runtime_dir().c_str(), 1);
  }
  std::unique_ptr<PipeWireSession> session;
  core::SpawnOptions options;
};

TEST_F(VcamProductPath, ACallProgramReceivesTheFeedersPicture) {
  auto camera = core::Child::spawn({VZ_CAMERA_FOR_THIS_TEST}, options);
  ASSERT_TRUE(camera.has_value()) << camera.error().detail;

  const VcamNeighbour vcam = product_neighbours()->vcam;
  std::expected<VcamIds, std::string> ids = std::unexpected("not asked");
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    ids = vcam.find_vcam_sink({std::string(kVcamName)});
    if (ids) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ids.has_value()) << ids.error();
  EXPECT_FALSE(vcam.device_in_use());

  auto slot = std::make_shared<VcamSlot>();
  auto started = std::make_shared<std::promise<std::optional<std::string>>>();
  auto start_answer = started->get_future();
  std::thread feeder([&, started] {
    vcam_thread(
        vcam, slot, [started](std::expected<void, vz::core::Error> e) { started->set_value(vz::test::error_text(e)); },
        std::make_shared<std::atomic<uint64_t>>(0), std::make_shared<std::atomic<uint64_t>>(0),
        std::make_shared<VcamTimes>(), EngineWaits{}.vcam_reconnect);
  });
  ASSERT_EQ(start_answer.get(), std::nullopt);

  // Whatever happens below, the threads end before the test does.
  std::atomic<bool> pumping = true;
  std::thread pump;
  struct Joiner {
    std::function<void()> done;
    ~Joiner() { done(); }
  } joiner{[&] {
    pumping.store(false);
    if (pump.joinable()) pump.join();
    {
      std::lock_guard guard(slot->lock);
      slot->shared.stop = true;
    }
    slot->changed.notify_all();
    if (feeder.joinable()) feeder.join();
  }};

  // The engine's frame-out: a frame every 33 ms.
  const std::shared_ptr<const Frame> frame = picture();
  pump = std::thread([&] {
    while (pumping.load()) {
      {
        std::lock_guard guard(slot->lock);
        slot->shared.frame = std::make_pair(Clock::now(), frame);
      }
      slot->changed.notify_all();
      std::this_thread::sleep_for(33ms);
    }
  });

  const auto out = session->runtime_dir() / "frames";
  std::filesystem::create_directory(out);
  core::SpawnOptions reader_options = options;
  reader_options.stdout_mode = core::Stdio::kPipe;
  auto reader = core::Child::spawn(
      {VZ_VCAM_READ, "--format", "0", "--frames", "0", "--save", "20", "--out", out.string(), "--timeout-ms", "30000"},
      reader_options);
  ASSERT_TRUE(reader.has_value()) << reader.error().detail;
  LineReader lines(reader->stdout_fd());
  static const std::regex pattern(R"(frame (\d+) BGRA 1920x1080 pts=-?\d+ seq=\d+ first=30,20,10)");
  std::optional<int> ours;
  for (auto deadline = Clock::now() + 20s; !ours;) {
    auto line = lines.next(deadline);
    if (!line) break;
    std::smatch m;
    if (std::regex_match(*line, m, pattern) && std::stoi(m[1]) < 20) ours = std::stoi(m[1]);
  }
  ASSERT_TRUE(ours.has_value()) << "the consumer saw none of the feeder's frames among the ones it saved";

  // The call program reads: the neighbour's two in-use answers say so.
  EXPECT_TRUE(vcam.device_in_use());
  std::optional<uint8_t> answer;
  {
    std::unique_lock lock(slot->lock);
    slot->shared.poll_request = true;
    slot->shared.poll_answer = 2;
    slot->changed.notify_all();
    slot->changed.wait_for(lock, 5s, [&] { return slot->shared.poll_answer != 2; });
    answer = slot->shared.poll_answer;
    slot->shared.poll_request = false;
  }
  EXPECT_EQ(answer, 1);

  // The picture itself, stretched to the sink's 1920 x 1080. The consumer saves a frame before it
  // prints the next one.
  const auto saved = out / ("frame-" + std::to_string(*ours) + ".png");
  ASSERT_TRUE(lines.next(Clock::now() + 10s).has_value()) << "no frame after ours";
  int width = 0, height = 0;
  const std::vector<uint8_t> got = png_bgra(saved, width, height);
  ASSERT_EQ(width, 1920);
  ASSERT_EQ(height, 1080);
  const Frame expected = bilinear_frame(*frame, 1920, 1080);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < 1920u * 1080u; ++i) {
    const uint8_t* e = expected.pixels.data() + 3 * i;
    const uint8_t* g = got.data() + 4 * i;
    if (g[0] != e[2] || g[1] != e[1] || g[2] != e[0] || g[3] != 255) ++differing;
  }
  EXPECT_EQ(differing, 0u);

  joiner.done();
  (void)reader->kill_and_wait(SIGTERM);
  (void)camera->kill_and_wait(SIGTERM);
}

// The engine's side of a running feeder: the feeder thread and a frame every 33 ms, as the
// engine's editor stage leaves them. Both end with the object.
class RunningFeeder {
 public:
  RunningFeeder(const VcamNeighbour& vcam, std::shared_ptr<const Frame> frame) {
    auto started = std::make_shared<std::promise<std::expected<void, vz::core::Error>>>();
    start_answer_ = started->get_future();
    feeder_ = std::thread([this, &vcam, started] {
      vcam_thread(
          vcam, slot_, [started](std::expected<void, vz::core::Error> e) { started->set_value(std::move(e)); },
          std::make_shared<std::atomic<uint64_t>>(0), std::make_shared<std::atomic<uint64_t>>(0),
          std::make_shared<VcamTimes>(), EngineWaits{}.vcam_reconnect);
    });
    pump_ = std::thread([this, frame = std::move(frame)] {
      while (pumping_.load()) {
        {
          std::lock_guard guard(slot_->lock);
          slot_->shared.frame = std::make_pair(Clock::now(), frame);
        }
        slot_->changed.notify_all();
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~RunningFeeder() {
    pumping_.store(false);
    pump_.join();
    {
      std::lock_guard guard(slot_->lock);
      slot_->shared.stop = true;
    }
    slot_->changed.notify_all();
    feeder_.join();
  }
  std::expected<void, vz::core::Error> started() { return start_answer_.get(); }
  // The engine's in-use poll: 1 in use, 0 not, 2 no answer in time.
  uint8_t poll() {
    std::unique_lock lock(slot_->lock);
    slot_->shared.poll_request = true;
    slot_->shared.poll_answer = 2;
    slot_->changed.notify_all();
    slot_->changed.wait_for(lock, 5s, [&] { return slot_->shared.poll_answer != 2; });
    const uint8_t answer = slot_->shared.poll_answer;
    slot_->shared.poll_request = false;
    return answer;
  }

 private:
  std::shared_ptr<VcamSlot> slot_ = std::make_shared<VcamSlot>();
  std::future<std::expected<void, vz::core::Error>> start_answer_;
  std::atomic<bool> pumping_ = true;
  std::thread feeder_;
  std::thread pump_;
};

// Seconds from `since` until a consumer prints a frame of the feeder's picture (first pixel
// 30, 20, 10), or none within 20 s. A consumer that finds no node yet ends; it is started again,
// as a call program looks again.
std::optional<double> seconds_to_our_frame(const core::SpawnOptions& options, Clock::time_point since) {
  core::SpawnOptions reader_options = options;
  reader_options.stdout_mode = core::Stdio::kPipe;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    auto reader =
        core::Child::spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--timeout-ms", "30000"}, reader_options);
    if (!reader) return std::nullopt;
    LineReader lines(reader->stdout_fd());
    while (auto line = lines.next(deadline)) {
      if (line->ends_with(" first=30,20,10")) {
        (void)reader->kill_and_wait(SIGTERM);
        return std::chrono::duration<double>(Clock::now() - since).count();
      }
    }
    (void)reader->kill_and_wait(SIGTERM);
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST_F(VcamProductPath, AFeederThatRunsFirstFeedsTheCameraAndTheCameraStartedAgain) {
  const VcamNeighbour vcam = product_neighbours()->vcam;
  ASSERT_FALSE(vcam.find_vcam_sink({std::string(kVcamName)}).has_value()) << "no camera yet";

  RunningFeeder feeder(vcam, picture());
  ASSERT_TRUE(feeder.started().has_value()) << "the feeder runs without a camera";
  for (const char* life : {"the camera starts after the feeder", "the camera was killed and started again"}) {
    SCOPED_TRACE(life);
    const auto since = Clock::now();
    auto camera = core::Child::spawn({VZ_CAMERA_FOR_THIS_TEST}, options);
    ASSERT_TRUE(camera.has_value()) << camera.error().detail;
    const std::optional<double> seconds = seconds_to_our_frame(options, since);
    EXPECT_TRUE(seconds.has_value()) << "the consumer saw only the placeholder";
    if (seconds) std::printf("%s: the feeder's picture %.2f s after the camera's start\n", life, *seconds);
    (void)camera->kill_and_wait(SIGKILL);
  }
}

// Two copies of the app, each with its feeder, beside a call program: the later feeder takes the
// sink and keeps it while both run, polled for the call as the engine does (more often here);
// when it ends, the earlier one feeds again within a second. No placeholder and no frame of the
// earlier one while the later one feeds: the two never take the sink from each other.
TEST_F(VcamProductPath, TwoFeedersTakeTurnsWithoutFighting) {
  auto camera = core::Child::spawn({VZ_CAMERA_FOR_THIS_TEST}, options);
  ASSERT_TRUE(camera.has_value()) << camera.error().detail;
  const VcamNeighbour vcam = product_neighbours()->vcam;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
    if (vcam.find_vcam_sink({std::string(kVcamName)})) break;
    std::this_thread::sleep_for(50ms);
  }

  // The call program's frames as they come: whose picture each is (its first pixel) and when.
  core::SpawnOptions reader_options = options;
  reader_options.stdout_mode = core::Stdio::kPipe;
  auto reader = core::Child::spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--code", "--timeout-ms", "60000"},
                                   reader_options);
  ASSERT_TRUE(reader.has_value()) << reader.error().detail;
  struct Seen {
    std::string first;
    Clock::time_point at;
  };
  std::mutex lock;
  std::vector<Seen> seen;
  std::jthread collector([&](std::stop_token stop) {
    static const std::regex frame(R"(frame \d+ BGRA 1920x1080 pts=-?\d+ seq=\d+ first=(\d+,\d+,\d+) .*)");
    LineReader lines(reader->stdout_fd());
    while (!stop.stop_requested()) {
      auto line = lines.next(Clock::now() + 100ms);
      std::smatch m;
      if (!line || !std::regex_match(*line, m, frame)) continue;
      std::lock_guard guard(lock);
      seen.push_back({m[1], Clock::now()});
    }
  });
  const std::string earlier_picture = "30,20,10", later_picture = "60,50,40";
  // When the call program first saw `picture` at or after `since`.
  const auto first_seen = [&](const std::string& picture, Clock::time_point since) -> std::optional<Clock::time_point> {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      std::lock_guard guard(lock);
      for (const Seen& s : seen) {
        if (s.at >= since && s.first == picture) return s.at;
      }
    }
    return std::nullopt;
  };

  RunningFeeder earlier(vcam, picture({10, 20, 30}));
  ASSERT_TRUE(earlier.started().has_value());
  const auto earlier_seen = first_seen(earlier_picture, Clock::now());
  ASSERT_TRUE(earlier_seen.has_value()) << "the call program never saw the first feeder's picture";

  std::optional<Clock::time_point> later_seen, later_gone, earlier_again;
  {
    RunningFeeder later(vcam, picture({40, 50, 60}));
    ASSERT_TRUE(later.started().has_value());
    later_seen = first_seen(later_picture, Clock::now());
    ASSERT_TRUE(later_seen.has_value()) << "the later feeder never took over";
    // Both run for three seconds and are asked whether a call program reads, turn by turn.
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
      EXPECT_EQ(earlier.poll(), 1);
      EXPECT_EQ(later.poll(), 1);
      std::this_thread::sleep_for(100ms);
    }
    later_gone = Clock::now();
  }
  earlier_again = first_seen(earlier_picture, *later_gone);
  ASSERT_TRUE(earlier_again.has_value()) << "the earlier feeder never fed again";
  EXPECT_LE(*earlier_again - *later_gone, 1s) << "the earlier feeder took its place late";
  std::printf("the earlier feeder fed again %.0f ms after the later one ended\n",
              std::chrono::duration<double, std::milli>(*earlier_again - *later_gone).count());
  std::this_thread::sleep_for(500ms);
  collector.request_stop();
  collector.join();

  // From the first feeder's first frame on: no placeholder, and while the later one fed, none of
  // the earlier one's frames.
  int strangers = 0, earlier_while_later = 0;
  Clock::duration longest{};
  std::optional<Clock::time_point> previous;
  for (const Seen& s : seen) {
    if (s.at < *earlier_seen) continue;
    if (s.first != earlier_picture && s.first != later_picture) ++strangers;
    if (s.first == earlier_picture && s.at > *later_seen && s.at < *later_gone) ++earlier_while_later;
    if (previous) longest = std::max(longest, s.at - *previous);
    previous = s.at;
  }
  EXPECT_EQ(strangers, 0) << "placeholder frames between the feeders' pictures";
  EXPECT_EQ(earlier_while_later, 0) << "the earlier feeder took the sink back";
  EXPECT_LE(longest, 150ms) << "the call program waited "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                            << " ms for a frame";
  (void)reader->kill_and_wait(SIGTERM);
  (void)camera->kill_and_wait(SIGTERM);
}

}  // namespace
}  // namespace vz::engine
