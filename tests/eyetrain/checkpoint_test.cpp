#include "vz/eyetrain/checkpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "eye_weights.h"

namespace vz::eyetrain {
namespace {

namespace fs = std::filesystem;

class Checkpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vz_ckpt_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static EyeTrainer fresh() {
    EyeSamples s;
    s.crops.assign(kCropBytes, 100);
    s.target_points = {{0.5f, 0.5f}};
    s.iris_points = {{0.4f, 0.5f}};
    s.screen_offsets = {{0.1f, 0.0f}};
    TrainConfig config;
    config.passes = 1;
    std::mt19937 random(3);
    auto t = build_eye_trainer(testing::eye_weights(0.05f, &random), std::move(s), std::nullopt, config);
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
  }
  // A trainer after one step: every parameter has moments.
  static EyeTrainer trained() {
    EyeTrainer t = fresh();
    EXPECT_TRUE(train_step(t).has_value());
    return t;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string header_of(const std::string& file) {
    std::uint64_t n = 0;
    std::memcpy(&n, file.data(), 8);
    return file.substr(8, n);
  }

  fs::path dir_;
};

TEST_F(Checkpoint, TheLayoutPutsMetaFirstAndTheTensorsInNameOrder) {
  const EyeTrainer t = trained();
  const fs::path path = dir_ / "train.ckpt";
  ASSERT_TRUE(save_checkpoint(t, path).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "train.tmp"));
  const std::string file = read(path);
  const std::string header = header_of(file);
  EXPECT_EQ(header.size() % 8, 0u);
  EXPECT_TRUE(header.starts_with(
      R"({"meta":{"dtype":"U64","shape":[3],"data_offsets":[0,24]},"m.d1.0.bias":{"dtype":"F32","shape":[24],"data_offsets":[24,120]},)"))
      << header.substr(0, 200);
  auto parsed = parse_safetensors(file);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->entries.size(), 175u);
  const auto last = header.rfind("\"v.");
  EXPECT_EQ(header.substr(last, 14), "\"v.out.weight\"");
  EXPECT_EQ(entry_u64s(*parsed, parsed->entries.at("meta")), (std::vector<std::uint64_t>{1, 1, t.rng}));
}

TEST_F(Checkpoint, SaveThenLoadRestoresTheRun) {
  const EyeTrainer t = trained();
  const fs::path path = dir_ / "train.ckpt";
  ASSERT_TRUE(save_checkpoint(t, path).has_value());
  EyeTrainer resumed = fresh();
  const ResumeOutcome outcome = load_checkpoint(resumed, path);
  ASSERT_TRUE(std::holds_alternative<Resumed>(outcome));
  EXPECT_EQ(std::get<Resumed>(outcome).step, 1u);
  EXPECT_EQ(resumed.step, t.step);
  EXPECT_EQ(resumed.updates, t.updates);
  EXPECT_EQ(resumed.rng, t.rng);
  for (const auto& [name, p] : t.net.params) {
    EXPECT_EQ(*to_floats(resumed.net.params.at(name)), *to_floats(p)) << name;
    EXPECT_EQ(*to_floats(resumed.moments.at(name).second), *to_floats(t.moments.at(name).second)) << name;
  }
  // Training goes on from the restored state exactly as the original would.
  EyeTrainer original = t;
  EXPECT_EQ(*train_step(resumed), *train_step(original));
  EXPECT_TRUE(std::holds_alternative<NoCheckpoint>(load_checkpoint(resumed, dir_ / "none.ckpt")));
}

TEST_F(Checkpoint, ADamagedCheckpointChangesNothing) {
  const EyeTrainer t = trained();
  ASSERT_TRUE(save_checkpoint(t, dir_ / "good.ckpt").has_value());
  const auto file = *parse_safetensors(read(dir_ / "good.ckpt"));
  // Rewrites the checkpoint with one block changed or left out.
  const auto variant = [&](const std::string& name, std::optional<SafetensorsBlock> replacement) {
    std::vector<SafetensorsBlock> blocks;
    std::vector<std::pair<std::string, SafetensorsEntry>> in_order(file.entries.begin(), file.entries.end());
    std::sort(in_order.begin(), in_order.end(),
              [](const auto& a, const auto& b) { return a.second.begin < b.second.begin; });
    for (const auto& [n, e] : in_order) {
      const auto data = file.data(e);
      if (n == name) {
        if (replacement) blocks.push_back(*replacement);
        continue;
      }
      blocks.push_back({n, e.dtype, e.shape, std::string(data.begin(), data.end())});
    }
    const fs::path p = dir_ / (name + ".ckpt");
    std::ofstream(p, std::ios::binary) << encode_safetensors(blocks);
    return p;
  };
  const std::vector<std::uint64_t> meta{5, 7, 9};
  EyeTrainer other_dtype = fresh();
  EXPECT_TRUE(std::holds_alternative<Resumed>(
      load_checkpoint(other_dtype, variant("meta", SafetensorsBlock{"meta", "I64", {3}, u64_bytes(meta)}))));
  EXPECT_EQ(other_dtype.step, 5u);

  struct Case {
    std::string name;
    std::optional<SafetensorsBlock> replacement;
  };
  const std::vector<Case> cases = {
      {"meta", SafetensorsBlock{"meta", "U64", {2}, u64_bytes(std::vector<std::uint64_t>{5, 7})}},
      {"v.e1.0.weight", std::nullopt},
      {"p.out.bias", SafetensorsBlock{"p.out.bias", "F32", {6}, float_bytes(std::vector<float>(6, 1.0f))}},
      {"meta", std::nullopt},
  };
  for (const Case& c : cases) {
    EyeTrainer target = fresh();
    const std::vector<float> start = *to_floats(target.net.params.at("e1.0.weight"));
    const ResumeOutcome outcome = load_checkpoint(target, variant(c.name, c.replacement));
    ASSERT_TRUE(std::holds_alternative<ResumeFailed>(outcome)) << c.name;
    EXPECT_EQ(target.step, 0u) << c.name;
    EXPECT_TRUE(target.moments.empty()) << c.name;
    EXPECT_EQ(target.rng, fresh().rng) << c.name;
    EXPECT_EQ(*to_floats(target.net.params.at("e1.0.weight")), start) << c.name;
  }
  std::ofstream(dir_ / "garbage.ckpt") << "not a checkpoint";
  EyeTrainer target = fresh();
  EXPECT_TRUE(std::holds_alternative<ResumeFailed>(load_checkpoint(target, dir_ / "garbage.ckpt")));
}

TEST_F(Checkpoint, AFailedRenameLeavesTheTemporaryFileAndTheOldCheckpoint) {
  const EyeTrainer t = trained();
  // A folder where the checkpoint goes: the rename fails (tests run as root, so no permission trick).
  const fs::path blocked = dir_ / "blocked.ckpt";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(save_checkpoint(t, blocked).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "blocked.tmp"));
  EXPECT_TRUE(fs::is_directory(blocked));
  fs::remove_all(blocked);
  ASSERT_TRUE(save_checkpoint(t, blocked).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "blocked.tmp"));
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

}  // namespace
}  // namespace vz::eyetrain
