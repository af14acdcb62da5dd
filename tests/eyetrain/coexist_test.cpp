// The eye trainer trains with the tensor library in the same process in which the engine runs its
// models on ONNX Runtime; both bring their own thread pools and their own copies of the ONNX and
// protobuf code. Here one process runs both, alternately and at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vz/eyetrain/eye_net.h"
#include "vz/eyetrain/gaze_target.h"
#include "vz/ort/ort.h"

namespace vz::eyetrain {
namespace {

std::vector<float> run_identity(ort::Session& session, const std::vector<float>& input) {
  const ort::TensorInput in{"x", input, {static_cast<int64_t>(input.size())}};
  const std::vector<std::string> names{"y"};
  auto out = session.run(std::span(&in, 1), names);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
  if (!out) return {};
  auto t = (*out)[0].float_tensor();
  EXPECT_TRUE(t.has_value());
  return t ? std::vector<float>(t->data.begin(), t->data.end()) : std::vector<float>{};
}

float train_step(int threads) {
  set_threads(threads);
  std::vector<float> picture(2 * 6 * 64 * 128, 0.25f);
  std::vector<float> kernel(24 * 6 * 3 * 3, 0.01f);
  const Tensor x = from_floats(picture, {2, 6, 64, 128});
  const Tensor w = trainable(from_floats(kernel, {24, 6, 3, 3}));
  const Tensor b = trainable(from_floats(std::vector<float>(24, 0.0f), {24}));
  const Tensor loss = mean_all(abs(conv2d(x, w, b, 1)));
  EXPECT_TRUE(backward(loss).has_value());
  const auto g = gradient(w);
  EXPECT_TRUE(g.has_value());
  return g ? to_floats(*g).value_or(std::vector<float>{0.0f})[0] : 0.0f;
}

TEST(TensorAndOnnxRuntime, RunInOneProcess) {
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options.has_value());
  auto session = ort::Session::create(VZ_TEST_MODELS_DIR "/identity.onnx", *options);
  ASSERT_TRUE(session.has_value()) << session.error().message;
  const std::vector<float> input{1.0f, -2.0f, 3.5f};
  EXPECT_EQ(run_identity(*session, input), input);
  const float first = train_step(4);
  EXPECT_NE(first, 0.0f);
  EXPECT_EQ(run_identity(*session, input), input);

  // Both at once, from two threads, as the engine and the training thread would.
  std::thread inference([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run_identity(*session, input), input);
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(train_step(4), first);
  inference.join();
}

}  // namespace
}  // namespace vz::eyetrain
