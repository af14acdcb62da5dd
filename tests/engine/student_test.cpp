// The student look model on the generated stand-ins ("rgb" = the current frame's planes, "alpha" =
// 1, at 64 x 96), half-float conversion against the compiler's own _Float16, and the model's load
// errors, byte conversions, run texts and buffer handling.
#include "vz/engine/student.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "engine_fixtures.h"
#include "vz/engine/half.h"
#include "vz/engine/slot.h"
#include "vz/engine/stages.h"

namespace vz::engine {
namespace {

constexpr uint64_t kH = 64, kW = 96;

// Bits of the reference conversions (libgcc's, independent of ours).
uint16_t reference_half(float f) { return std::bit_cast<uint16_t>(static_cast<_Float16>(f)); }
float reference_float(uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }

TEST(HalfFloat, EveryHalfWidensExactly) {
  for (uint32_t h = 0; h <= 0xffff; ++h) {
    const float ours = float_from_half(static_cast<uint16_t>(h));
    const float reference = reference_float(static_cast<uint16_t>(h));
    if (std::isnan(reference)) {
      ASSERT_TRUE(std::isnan(ours)) << std::hex << h;
      continue;
    }
    ASSERT_EQ(std::bit_cast<uint32_t>(ours), std::bit_cast<uint32_t>(reference)) << std::hex << h;
    ASSERT_EQ(half_from_float(ours), h) << "round trip of " << std::hex << h;
  }
}

// Every tie between two neighbouring halves, the floats just either side of it, the overflow and
// underflow edges, and a spread of random floats.
TEST(HalfFloat, NarrowingRoundsToNearestTiesToEven) {
  std::vector<float> probes = {0.0f,
                               -0.0f,
                               65504.0f,
                               65519.996f,
                               65520.0f,
                               65536.0f,
                               1e10f,
                               -65520.0f,
                               0x1p-24f,
                               0x1p-25f,
                               std::nextafter(0x1p-25f, 1.0f),
                               0x1.8p-24f,
                               0x1p-26f,
                               0x1p-14f,
                               std::nextafter(0x1p-14f, 0.0f),
                               1.0f + 0x1p-11f,
                               1.0f + 0x3p-11f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max()};
  for (uint32_t h = 0; h < 0x7c00; ++h) {
    for (const uint32_t sign : {0u, 0x8000u}) {
      const float low = float_from_half(static_cast<uint16_t>(h | sign));
      const float high = float_from_half(static_cast<uint16_t>((h + 1) | sign));
      const float middle = low + (high - low) / 2;  // exact: halves carry 11 bits
      probes.insert(probes.end(), {middle, std::nextafter(middle, low), std::nextafter(middle, high)});
    }
  }
  std::mt19937 random(17);
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<uint32_t>(random());
    const float f = std::bit_cast<float>(bits);
    if (!std::isnan(f)) probes.push_back(f);
  }
  for (const float f : probes) ASSERT_EQ(half_from_float(f), reference_half(f)) << std::hexfloat << f;
  EXPECT_TRUE(std::isnan(float_from_half(half_from_float(std::numeric_limits<float>::quiet_NaN()))));
}

// ---- loading ----

TEST(StudentLoad, RefusesModelsOutsideTheContract) {
  struct Case {
    const char* file;
    std::string error;
  };
  const auto path = [](const char* file) { return (test::kModels / file).string(); };
  const std::string shape_tail = ", expected [1, 6, H, W] with H, W fixed multiples of 32";
  const Case cases[] = {
      {"student_out_alpha.onnx", path("student_out_alpha.onnx") + ": the student has no output rgb"},
      {"student_rgb_mask.onnx", path("student_rgb_mask.onnx") + ": the student has no output alpha"},
      {"student_out_mask.onnx", path("student_out_mask.onnx") + ": the student has no output rgb"},
      {"student_250_wide.onnx", path("student_250_wide.onnx") + ": input shape [1, 6, 256, 250]" + shape_tail},
      {"student_3_planes.onnx", path("student_3_planes.onnx") + ": input shape [1, 3, 256, 256]" + shape_tail},
      {"student_dynamic.onnx", path("student_dynamic.onnx") + ": input shape [1, 6, -1, -1]" + shape_tail},
      {"student_3d.onnx", path("student_3d.onnx") + ": input shape [6, 256, 256]" + shape_tail},
  };
  const std::filesystem::path cache = std::filesystem::temp_directory_path() / "vz-student-cache";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto student = load_student(test::kModels / c.file, cache);
    ASSERT_FALSE(student);
    EXPECT_EQ(student.error(), c.error);
  }
  auto missing = load_student(test::kModels / "missing_student.onnx", cache);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(path("missing_student.onnx") + ": ")) << missing.error();
  auto garbage = load_student(test::kModels / "not_a_model.onnx", cache);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with(path("not_a_model.onnx") + ": ")) << garbage.error();
}

TEST(StudentLoad, ReadsSizeKindAndFeather) {
  for (const auto& [file, fp16] : {std::pair{"student_f32.onnx", false}, std::pair{"student_f16.onnx", true}}) {
    SCOPED_TRACE(file);
    auto student = load_student(test::kModels / file, {});
    ASSERT_TRUE(student) << student.error();
    EXPECT_EQ((*student)->height(), kH);
    EXPECT_EQ((*student)->width(), kW);
    EXPECT_EQ((*student)->fp16(), fp16);
    EXPECT_EQ((*student)->kind(), fp16 ? StudentKind::kF16 : StudentKind::kF32);
    EXPECT_EQ((*student)->infer_ms(), 0.0);
    const std::vector<float>& feather = (*student)->feather();
    ASSERT_EQ(feather.size(), kH * kW);
    EXPECT_FLOAT_EQ(feather[0], (0.5f / 24) * (0.5f / 24));
    EXPECT_FLOAT_EQ(feather[32 * kW + 48], 1.0f);
    EXPECT_FLOAT_EQ(feather[32 * kW + 1], 1.5f / 24);
  }
}

TEST(StudentLoad, FeatherAxisOf64) {
  const std::vector<float> w = student_feather_axis(64);
  ASSERT_EQ(w.size(), 64u);
  for (uint64_t i = 0; i < 64; ++i) {
    const float expected = i < 24    ? (static_cast<float>(i) + 0.5f) / 24
                           : i >= 40 ? (63.5f - static_cast<float>(i)) / 24
                                     : 1.0f;
    EXPECT_FLOAT_EQ(w[i], expected) << i;
  }
  EXPECT_EQ(w[0], w[63]);
  EXPECT_EQ(w[24], 1.0f);
  EXPECT_EQ(w[39], 1.0f);
  EXPECT_LT(w[23], 1.0f);
  EXPECT_LT(w[40], 1.0f);
}

TEST(StudentBytes, ColourAndCoverage) {
  struct Colour {
    float value;
    uint8_t byte;
  };
  const Colour colours[] = {{-1.0f, 0},  {0.0f, 128}, {1.0f, 255},        {-3.0f, 0},   {2.5f, 255},
                            {0.5f, 191}, {-0.5f, 64}, {std::nanf(""), 0}, {-0.996f, 1}, {0.99f, 254}};
  for (const Colour& c : colours) EXPECT_EQ(student_colour_byte(c.value), c.byte) << c.value;
  struct Cover {
    float scale, value;
    uint8_t byte;
  };
  const Cover covers[] = {{255, 1, 255},  {255, 2, 255},           {255, -1, 0}, {0, 1, 0},    {255, 0.5f, 128},
                          {51, 0.5f, 26}, {255, std::nanf(""), 0}, {-255, 1, 0}, {300, 1, 255}};
  for (const Cover& c : covers) EXPECT_EQ(student_alpha_byte(c.scale, c.value), c.byte) << c.scale << " " << c.value;
}

// ---- running ----

struct StudentRun : ::testing::Test {
  static std::unique_ptr<OnnxStudent> load(const char* file) {
    auto student = load_student(test::kModels / file, {});
    EXPECT_TRUE(student) << student.error();
    return student ? std::move(*student) : nullptr;
  }
  // A frame of the model's size with a different colour in every pixel.
  static Frame pattern(uint64_t width = kW, uint64_t height = kH, uint64_t channels = 4) {
    Frame f = test::uniform_frame(width, height, channels, {0, 0, 0});
    for (uint64_t y = 0; y < height; ++y) {
      for (uint64_t x = 0; x < width; ++x) {
        uint8_t* p = f.pixels.data() + (y * width + x) * channels;
        p[0] = static_cast<uint8_t>(x * 2 + y), p[1] = static_cast<uint8_t>(y * 3),
        p[2] = static_cast<uint8_t>(255 - x);
        if (channels == 4) p[3] = 77;
      }
    }
    return f;
  }
  static StudentWindow whole(const Frame& f) {
    return {0, 0, static_cast<double>(f.width), static_cast<double>(f.height)};
  }
};

TEST_F(StudentRun, F32AndF16GiveIdenticalBytes) {
  auto f32 = load("student_f32.onnx");
  auto f16 = load("student_f16.onnx");
  ASSERT_TRUE(f32 && f16);
  const Frame frame = pattern();
  auto a = f32->step(frame, frame, whole(frame), 1.0f);
  auto b = f16->step(frame, frame, whole(frame), 1.0f);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->width, kW);
  EXPECT_EQ(a->height, kH);
  ASSERT_EQ(a->rgba.size(), 4 * kH * kW);
  EXPECT_EQ(a->rgba, b->rgba);
  // The stand-in returns its input: the patch shows the frame, and the coverage is the feather.
  const uint8_t* middle = a->rgba.data() + 4 * (32 * kW + 48);
  const uint8_t* source = frame.pixels.data() + 4 * (32 * kW + 48);
  EXPECT_EQ(middle[0], source[0]);
  EXPECT_EQ(middle[1], source[1]);
  EXPECT_EQ(middle[2], source[2]);
  EXPECT_EQ(middle[3], 255);
  EXPECT_EQ(a->rgba[3], 0) << "corner: 255 x (0.5/24)^2 rounds to 0";
  EXPECT_EQ(a->rgba[4 * (32 * kW) + 3], 5) << "left edge: 255 x 0.5/24";
  EXPECT_GT(f32->infer_ms(), 0.0);
  EXPECT_EQ(a->infer_ms, f32->infer_ms());
  EXPECT_GE(a->run_ms, a->infer_ms);
}

TEST_F(StudentRun, StrengthScalesTheCoverage) {
  auto student = load("student_f32.onnx");
  ASSERT_TRUE(student);
  const Frame frame = pattern();
  for (const float strength : {0.0f, 0.5f}) {
    auto patch = student->step(frame, frame, whole(frame), strength);
    ASSERT_TRUE(patch) << patch.error();
    EXPECT_EQ(patch->strength, strength);
    for (uint64_t p = 0; p < kH * kW; ++p) {
      const uint8_t expected = strength == 0 ? 0 : student_alpha_byte(127.5f, student->feather()[p]);
      ASSERT_EQ(patch->rgba[4 * p + 3], expected) << p;
    }
  }
}

TEST_F(StudentRun, RefusesMismatchedInputs) {
  auto f32 = load("student_f32.onnx");
  auto f16 = load("student_f16.onnx");
  ASSERT_TRUE(f32 && f16);
  StudentInput small{StudentKind::kF32, 512, 384, std::vector<float>(6 * 512 * 384), {}};
  auto wrong_size = f32->run(small, {}, 1.0f);
  ASSERT_FALSE(wrong_size);
  EXPECT_EQ(wrong_size.error(), "the input is (512, 384), the model takes (64, 96)");
  auto full_size = load("student_net_f32.onnx");  // a student-sized model, 736 x 576
  ASSERT_TRUE(full_size);
  auto refused = full_size->run(small, {}, 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the input is (512, 384), the model takes (736, 576)");

  StudentInput halves{StudentKind::kF16, kH, kW, {}, std::vector<uint16_t>(6 * kH * kW)};
  StudentInput floats{StudentKind::kF32, kH, kW, std::vector<float>(6 * kH * kW), {}};
  auto to_f32 = f32->run(halves, {}, 1.0f);
  ASSERT_FALSE(to_f32);
  EXPECT_EQ(to_f32.error(), "the input's dtype isn't the model's (fp16: false)");
  auto to_f16 = f16->run(floats, {}, 1.0f);
  ASSERT_FALSE(to_f16);
  EXPECT_EQ(to_f16.error(), "the input's dtype isn't the model's (fp16: true)");
  EXPECT_EQ(f32->infer_ms(), 0.0) << "nothing ran";
}

TEST_F(StudentRun, BadOutputsAreErrorsAndTheBufferComesBack) {
  auto student = load("student_long_rgb.onnx");
  ASSERT_TRUE(student);
  const Frame frame = pattern();
  const std::string text = "the student's outputs are 18433 and 6144 values, not 18432 and 6144";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto patch = student->step(frame, frame, whole(frame), 1.0f);
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error(), text) << "attempt " << attempt << ": the input buffer is in place";
  }
  EXPECT_GT(student->infer_ms(), 0.0) << "the inference itself completed";
  auto warm = student->run_patch(std::vector<float>(6 * kH * kW));
  ASSERT_FALSE(warm);
  EXPECT_EQ(warm.error(), text);

  auto mixed = load("student_f16_f32_outputs.onnx");
  ASSERT_TRUE(mixed);
  auto mixed_run = mixed->step(frame, frame, whole(frame), 1.0f);
  ASSERT_FALSE(mixed_run);
  EXPECT_NE(mixed_run.error().find("not f16"), std::string::npos) << mixed_run.error();

  Frame short_frame = pattern();
  short_frame.pixels.pop_back();
  auto good = load("student_f32.onnx");
  ASSERT_TRUE(good);
  auto refused = good->step(short_frame, frame, whole(frame), 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(good->step(frame, frame, whole(frame), 1.0f)) << "the buffer came back after the crop error";
}

TEST_F(StudentRun, RunPatchOutputsOnBothKinds) {
  std::vector<float> input(6 * kH * kW);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 2001) / 1000.0f - 1.0f;
  for (const char* file : {"student_f32.onnx", "student_f16.onnx"}) {
    SCOPED_TRACE(file);
    auto student = load(file);
    ASSERT_TRUE(student);
    auto out = student->run_patch_outputs(input);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->rgb.size(), 3 * kH * kW);
    ASSERT_EQ(out->alpha.size(), kH * kW);
    for (std::size_t i = 0; i < out->rgb.size(); ++i) {
      const float expected = student->fp16() ? float_from_half(half_from_float(input[i])) : input[i];
      ASSERT_EQ(out->rgb[i], expected) << i;
    }
    EXPECT_EQ(out->alpha[5], 1.0f);
    auto short_input = student->run_patch(std::span(input).first(input.size() - 1));
    EXPECT_FALSE(short_input) << "a short input is refused";
  }
}

// ---- crop ----

TEST(StudentCrop, SamplesTheWindowIntoSixPlanes) {
  const Frame frame = StudentRun::pattern();
  const Frame other = test::uniform_frame(kW, kH, 3, {255, 0, 51});
  for (const StudentKind kind : {StudentKind::kF32, StudentKind::kF16}) {
    SCOPED_TRACE(kind == StudentKind::kF16 ? "f16" : "f32");
    StudentInput input{kind, kH, kW, {}, {}};
    ASSERT_TRUE(student_crop(input, frame, other, StudentRun::whole(frame)));
    const auto value = [&](uint64_t i) {
      return kind == StudentKind::kF16 ? float_from_half(input.halves[i]) : input.values[i];
    };
    ASSERT_EQ(kind == StudentKind::kF16 ? input.halves.size() : input.values.size(), 6 * kH * kW);
    for (uint64_t c = 0; c < 3; ++c) {
      for (uint64_t p = 0; p < kH * kW; ++p) {
        const float b = static_cast<float>(frame.pixels[4 * p + c]) / 127.5f - 1.0f;
        const float expected = kind == StudentKind::kF16 ? float_from_half(half_from_float(b)) : b;
        ASSERT_NEAR(value(c * kH * kW + p), expected, 1e-3f) << "plane " << c << " pixel " << p;
      }
      const float older = static_cast<float>(other.pixels[c]) / 127.5f - 1.0f;
      EXPECT_NEAR(value((3 + c) * kH * kW + 123), older, 1e-3f) << "planes 3-5 come from the older frame";
    }
  }
}

TEST(StudentCrop, EdgesRepeatAndBadWindowsAndFrames) {
  // A window twice as wide as a 48 x 64 frame, starting at 0: the right half repeats the last column.
  Frame narrow = StudentRun::pattern(48, kH, 3);
  StudentInput input{StudentKind::kF32, kH, kW, {}, {}};
  ASSERT_TRUE(student_crop(input, narrow, narrow, {0, 0, 96, 64}));
  for (uint64_t i = 48; i < kW; ++i) {
    const float last = static_cast<float>(narrow.pixels[(10 * 48 + 47) * 3]) / 127.5f - 1.0f;
    ASSERT_NEAR(input.values[10 * kW + i], last, 1e-5f) << "column " << i;
  }
  EXPECT_EQ(std::vector<float>(input.values.begin(), input.values.begin() + 3 * kH * kW),
            std::vector<float>(input.values.begin() + 3 * kH * kW, input.values.end()))
      << "the same frame twice gives the same planes";

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const StudentWindow& bad : {StudentWindow{nan, 0, 96, 64}, StudentWindow{0, 0, inf, 64},
                                   StudentWindow{0, -inf, 96, 64}, StudentWindow{0, 0, 96, nan}}) {
    ASSERT_TRUE(student_crop(input, narrow, narrow, bad));
    EXPECT_EQ(std::count(input.values.begin(), input.values.end(), 0.0f), static_cast<long>(6 * kH * kW));
  }
  // Windows far outside the frame or of absurd size sample the edge pixels.
  for (const StudentWindow& far : {StudentWindow{-1e300, 0, 96, 64}, StudentWindow{1e300, 1e300, 1e300, 1e300},
                                   StudentWindow{0, 0, 1e-300, 1e-300}}) {
    ASSERT_TRUE(student_crop(input, narrow, narrow, far));
    for (const float v : input.values) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
  }

  Frame short_frame = StudentRun::pattern(48, kH, 3);
  short_frame.pixels.resize(short_frame.pixels.size() - 1);
  auto refused = student_crop(input, narrow, short_frame, {0, 0, 96, 64});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "can't crop a 48x64x3 frame held in 9215 bytes");
  Frame empty;
  EXPECT_FALSE(student_crop(input, empty, narrow, {0, 0, 96, 64}));
}

// ---- blend ----

struct StudentBlend : ::testing::Test {
  // A patch of pw x ph of one colour and one coverage.
  static StudentPatch uniform_patch(uint64_t pw, uint64_t ph, StudentWindow window, std::array<uint8_t, 4> rgba) {
    StudentPatch patch;
    patch.window = window;
    patch.width = pw;
    patch.height = ph;
    for (uint64_t i = 0; i < pw * ph; ++i) patch.rgba.insert(patch.rgba.end(), rgba.begin(), rgba.end());
    return patch;
  }
};

TEST_F(StudentBlend, IdentityRoundTripLeavesTheFrame) {
  const Frame source = StudentRun::pattern();
  StudentInput input{StudentKind::kF32, kH, kW, {}, {}};
  ASSERT_TRUE(student_crop(input, source, source, StudentRun::whole(source)));
  StudentPatch patch;
  patch.window = StudentRun::whole(source);
  patch.width = kW;
  patch.height = kH;
  for (uint64_t p = 0; p < kH * kW; ++p) {
    for (uint64_t c = 0; c < 3; ++c) patch.rgba.push_back(student_colour_byte(input.values[c * kH * kW + p]));
    patch.rgba.push_back(255);
  }
  Frame frame = source.clone();
  blend_patch(frame, patch, 1.0f);
  EXPECT_EQ(frame.pixels, source.pixels);
}

TEST_F(StudentBlend, ReplacesColourInTheWindowOnly) {
  Frame frame = test::uniform_frame(40, 20, 4, {0, 0, 0});
  for (uint64_t p = 0; p < 40 * 20; ++p) frame.pixels[4 * p + 3] = 9;
  const Frame before = frame.clone();
  // x = 10.25 and a patch of 8 x 20 at scale 1: column 10 maps to patch coordinate -0.25, so a
  // quarter of its taps lie left of the patch (no coverage) and the colour repeats column 0.
  blend_patch(frame, uniform_patch(8, 20, {10.25, 0, 8, 20}, {255, 100, 50, 255}), 1.0f);
  const auto at = [&](uint64_t x, uint64_t y) { return frame.pixels.data() + 4 * (y * 40 + x); };
  for (uint64_t y = 0; y < 20; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    EXPECT_EQ(at(9, y)[0], 0) << "left of the window";
    EXPECT_EQ(at(10, y)[0], 191) << "coverage (24/32 x 255) = 191";
    EXPECT_EQ(at(10, y)[1], 75);
    EXPECT_EQ(at(11, y)[0], 255);
    EXPECT_EQ(at(11, y)[1], 100);
    EXPECT_EQ(at(11, y)[2], 50);
    EXPECT_EQ(at(17, y)[0], 255);
    EXPECT_EQ(at(18, y)[0], 64) << "the last covered column: a quarter inside";
    EXPECT_EQ(at(19, y)[0], 0);
    for (uint64_t x = 0; x < 40; ++x) ASSERT_EQ(at(x, y)[3], 9) << "the fourth byte is never written";
  }

  struct NoChange {
    const char* what;
    StudentPatch patch;
    float strength;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const NoChange cases[] = {
      {"strength 0", uniform_patch(8, 20, {10, 0, 8, 20}, {255, 255, 255, 255}), 0.0f},
      {"zero coverage", uniform_patch(8, 20, {10, 0, 8, 20}, {255, 255, 255, 0}), 1.0f},
      {"empty patch", uniform_patch(0, 20, {10, 0, 8, 20}, {255, 255, 255, 255}), 1.0f},
      {"left of the frame", uniform_patch(8, 20, {-9, 0, 8, 20}, {255, 255, 255, 255}), 1.0f},
      {"below the frame", uniform_patch(8, 20, {0, 20, 8, 20}, {255, 255, 255, 255}), 1.0f},
      {"not finite", uniform_patch(8, 20, {nan, 0, 8, 20}, {255, 255, 255, 255}), 1.0f},
  };
  for (const NoChange& c : cases) {
    Frame untouched = before.clone();
    blend_patch(untouched, c.patch, c.strength);
    EXPECT_EQ(untouched.pixels, before.pixels) << c.what;
  }
}

TEST_F(StudentBlend, WindowWiderThanTheFrame) {
  // A 96 x 64 model on a 48 x 64 frame: the window is 96 wide at x = 0; only the frame's columns change.
  Frame frame = test::uniform_frame(48, kH, 3, {0, 0, 0});
  StudentPatch patch = uniform_patch(kW, kH, {0, 0, 96, 64}, {200, 100, 0, 255});
  blend_patch(frame, patch, 1.0f);
  EXPECT_EQ(frame.pixels.size(), 48u * kH * 3);
  for (uint64_t p = 0; p < 48 * kH; ++p) ASSERT_EQ(frame.pixels[3 * p], 200) << p;
}

TEST_F(StudentBlend, SizePreconditionsFailFatally) {
  Frame frame = test::uniform_frame(8, 8, 4, {0, 0, 0});
  StudentPatch patch = uniform_patch(4, 4, {0, 0, 8, 8}, {1, 2, 3, 4});
  patch.rgba.pop_back();
  try {
    blend_patch(frame, patch, 1.0f);
    FAIL() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "patch size");
  }
  Frame short_frame = test::uniform_frame(8, 8, 4, {0, 0, 0});
  short_frame.pixels.resize(10);
  try {
    blend_patch(short_frame, uniform_patch(4, 4, {0, 0, 8, 8}, {1, 2, 3, 4}), 1.0f);
    FAIL() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "frame size");
  }
}

// ---- the thread pool ----

// Rows and pixels are split over the pool; the bytes must not depend on how.
TEST(StudentParallel, SameBytesAsOneThread) {
  const auto noise = [](uint64_t width, uint64_t height, uint32_t seed) {
    Frame f = test::uniform_frame(width, height, 4, {0, 0, 0});
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
    return f;
  };
  const Frame frame = noise(1280, 720, 0), older = noise(1280, 720, 7);
  const StudentWindow window = student_window(736, 576, 700.3, 1280, 720);
  StudentPatch patch;
  patch.window = window;
  patch.width = 576;
  patch.height = 736;
  patch.rgba.resize(4 * 576 * 736);
  for (size_t i = 0; i < patch.rgba.size(); ++i) patch.rgba[i] = static_cast<uint8_t>((i * 40503u) >> 7);
  tbb::task_arena one_thread(1);

  for (const StudentKind kind : {StudentKind::kF32, StudentKind::kF16}) {
    StudentInput pooled{kind, 736, 576, {}, {}}, single{kind, 736, 576, {}, {}};
    ASSERT_TRUE(student_crop(pooled, frame, older, window));
    one_thread.execute([&] { ASSERT_TRUE(student_crop(single, frame, older, window)); });
    EXPECT_EQ(pooled.values, single.values);
    EXPECT_EQ(pooled.halves, single.halves);
  }
  Frame pooled = frame.clone(), single = frame.clone();
  blend_patch(pooled, patch, 0.7f);
  one_thread.execute([&] { blend_patch(single, patch, 0.7f); });
  EXPECT_EQ(pooled.pixels, single.pixels);
  EXPECT_NE(pooled.pixels, frame.pixels);

  const Frame small = noise(96, 64, 3);
  for (const char* file : {"student_f32.onnx", "student_f16.onnx"}) {
    auto student = load_student(test::kModels / file, {});
    ASSERT_TRUE(student) << student.error();
    const StudentWindow whole{0, 0, 96, 64};
    auto a = (*student)->step(small, small, whole, 0.9f);
    std::expected<StudentPatch, std::string> b = std::unexpected("not run");
    one_thread.execute([&] { b = (*student)->step(small, small, whole, 0.9f); });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba) << file;
  }
}

}  // namespace
}  // namespace vz::engine
