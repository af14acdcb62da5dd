// The stores of downloaded student models against the stub service: what gets downloaded, what a
// bad download leaves behind, what current.json names, and what pruning keeps.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "cloud_fixture.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/core/hash.h"
#include "vz/core/json.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::CloudStub;
using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class ModelStoreTest : public CloudTest {
 protected:
  ModelStoreTest() {
    data_ = dir_.path() / "data";
    // Larger than one 1 MiB piece, so the copy loop goes round more than once.
    body_ = std::string(1024 * 1024 + 333, 'b');
    for (std::size_t i = 0; i < body_.size(); i += 101) body_[i] = static_cast<char>(i * 7);
    stub_.files["model.onnx"] = body_;
    stub_.files["look.onnx"] = "look model";
    hold_token();
    plain_ = look_models_dir(false, cloud_, data_);
    look_ = look_models_dir(true, cloud_, data_);
  }

  // The description the service gives for a file it serves, under another version.
  ModelInfo offer(const std::string& version, const std::string& file) {
    const std::string& bytes = stub_.files.at(file);
    return ModelInfo{
        version,     stub_.storage.url("/files/" + file), vz::core::sha256_hex(bytes), bytes.size(), std::nullopt,
        std::nullopt};
  }
  std::size_t downloads() const { return stub_.storage.requests().size(); }

  fs::path data_;
  std::string body_;
  std::shared_ptr<ModelStore> plain_;
  std::shared_ptr<ModelStore> look_;
};

}  // namespace

TEST(ModelStoreNames, FolderNamesOfVersions) {
  const std::pair<std::string, std::string> rows[] = {
      {"1.2/../x", "1.2_.._x"},
      {"\xC3\x89T", "_T"},
      {"", "v"},
      {".x", "v.x"},
      {"..", "v.."},
      {"a b\\c", "a_b_c"},
      {"V-1_2.3", "V-1_2.3"},
      {"\xF0\x9F\x98\x80!", "__"},
  };
  for (const auto& [version, folder] : rows) {
    SCOPED_TRACE(version);
    EXPECT_EQ(look_model_dir_name(version), folder);
  }
}

TEST(ModelStoreRecords, ModelJsonKeepsTheOrderAndLeavesOutANullLook) {
  Installed installed{ModelInfo{"7", "u", "ab", 3, std::nullopt, Json(nullptr)}, "2026-01-02T03:04:05.000000001"};
  EXPECT_EQ(vz::core::to_pretty_json(installed_json(installed)),
            "{\n  \"version\": \"7\",\n  \"url\": \"u\",\n  \"sha256\": \"ab\",\n  \"bytes\": 3,\n"
            "  \"created_at\": null,\n  \"installed_at\": \"2026-01-02T03:04:05.000000001\"\n}");
  installed.info.look = Json{{"id", "l"}};
  installed.info.created_at = "c";
  auto back = read_installed(*vz::core::parse_json(vz::core::to_compact_json(installed_json(installed))));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, installed);
  // Keys in any order, unknown keys ignored; installed_at is required.
  EXPECT_TRUE(read_installed(
      *vz::core::parse_json(R"({"installed_at":"t","x":1,"bytes":1,"sha256":"s","url":"u","version":"v"})")));
  EXPECT_FALSE(read_installed(*vz::core::parse_json(R"({"bytes":1,"sha256":"s","url":"u","version":"v"})")));
}

TEST_F(ModelStoreTest, ACheckInstallsTheNewestModelOnceAndAgainWhenItsFileIsGone) {
  auto first = check_look_model(*plain_);
  ASSERT_TRUE(first) << first.error().display();
  const fs::path root = data_ / "models";
  ASSERT_EQ(*first, root / "7" / "student.onnx");
  EXPECT_TRUE(read_text(**first) == body_);
  EXPECT_EQ(read_text(root / "current.json"), R"({"version":"7"})");
  EXPECT_EQ(read_current_model(root), "7");
  EXPECT_EQ(current_student_path(*plain_), *first);
  EXPECT_EQ(entries(root), (std::vector<std::string>{"7", "current.json"}));
  EXPECT_EQ(entries(root / "7"), (std::vector<std::string>{"model.json", "student.onnx"}));
  EXPECT_EQ(fs::status(root / "7" / "model.json").permissions(), fs::perms(0644));
  const std::string record = read_text(root / "7" / "model.json");
  EXPECT_TRUE(
      std::regex_search(record, std::regex(R"(\n  "installed_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}"\n\}$)")))
      << record;
  EXPECT_TRUE(record.starts_with("{\n  \"version\": \"7\",\n  \"url\": ")) << record;
  EXPECT_EQ(stub_.api_requests("GET", "/v1/models/latest").back().target, "/v1/models/latest");

  // Up to date: asked, but nothing downloaded.
  const std::size_t before = downloads();
  auto again = check_look_model(*plain_);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(downloads(), before);

  // The same version with its file gone is downloaded again.
  fs::remove(root / "7" / "student.onnx");
  EXPECT_EQ(current_student_path(*plain_), std::nullopt);
  auto repaired = check_look_model(*plain_);
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(*repaired, root / "7" / "student.onnx");
  EXPECT_EQ(downloads(), before + 1);
  EXPECT_TRUE(read_text(root / "7" / "student.onnx") == body_);
}

TEST_F(ModelStoreTest, AnInstalledVersionWhoseDigestDiffersOnlyInCaseIsMadeCurrentWithoutADownload) {
  ModelInfo info = offer("v1", "model.onnx");
  ASSERT_TRUE(install_look_model(*plain_, info));
  ASSERT_TRUE(install_look_model(*plain_, offer("v2", "look.onnx")));
  ASSERT_EQ(read_current_model(data_ / "models"), "v2");
  const std::size_t before = downloads();
  info.sha256 = upper(info.sha256);
  auto installed = install_look_model(*plain_, info);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(*installed, data_ / "models" / "v1" / "student.onnx");
  EXPECT_EQ(downloads(), before);
  EXPECT_EQ(read_current_model(data_ / "models"), "v1");
}

TEST_F(ModelStoreTest, BadDownloadsLeaveNoTraceAndKeepTheCurrentVersion) {
  ASSERT_TRUE(check_look_model(*plain_));
  const fs::path root = data_ / "models";
  const std::string size = std::to_string(body_.size());
  const std::string digest = vz::core::sha256_hex(body_);
  std::string changed = body_;
  changed.back() ^= 1;
  struct Row {
    CloudStub::BodyFault fault;
    std::string text;
  };
  const Row rows[] = {
      {CloudStub::BodyFault::longer, "model download longer than " + size + " bytes"},
      {CloudStub::BodyFault::shorter,
       "model download: " + std::to_string(body_.size() - 1) + " bytes, expected " + size},
      {CloudStub::BodyFault::wrong_digest,
       "model download: sha256 " + vz::core::sha256_hex(changed) + ", expected " + digest},
  };
  stub_.model.version = "8";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    stub_.body_faults["model.onnx"] = row.fault;
    auto result = check_look_model(*plain_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CloudError::unexpected(row.text));
    EXPECT_EQ(result.error().display(), "unexpected answer from the server: " + row.text);
    EXPECT_EQ(entries(root), (std::vector<std::string>{"7", "current.json"}));
    EXPECT_EQ(read_current_model(root), "7");
  }
}

TEST_F(ModelStoreTest, ATransferThatBreaksOffIsUnreachable) {
  vz::test::RawResponder raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc");
  ModelInfo info{"9", raw.url("/m"), std::string(64, 'a'), 100, std::nullopt, std::nullopt};
  auto result = install_look_model(*plain_, info);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CloudError::Kind::kUnreachable);
  EXPECT_TRUE(result.error().display().starts_with("can't reach the server: model download: "))
      << result.error().display();
  EXPECT_EQ(entries(data_ / "models"), std::vector<std::string>{});
}

TEST_F(ModelStoreTest, NoModelChangesNothingAndARefusedSignInIsPassedOn) {
  stub_.files.erase("model.onnx");
  auto none = check_look_model(*plain_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_FALSE(fs::exists(data_ / "models"));

  // A job's look model is described only once the job has one.
  const std::string job_path = "/v1/models/latest?kind=look&job_id=j1";
  EXPECT_EQ(model_info(*cloud_, job_path), std::nullopt);
  stub_.job_models["j1"] = {"j-1", "look.onnx"};
  auto job = model_info(*cloud_, job_path);
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->version, "j-1");

  stub_.files["model.onnx"] = body_;
  stub_.token = "another";
  auto refused = check_look_model(*plain_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CloudError::sign_in_invalid());
  EXPECT_FALSE(fs::exists(data_ / "models"));
}

TEST_F(ModelStoreTest, ThePlainStoreKeepsTwoVersionsAndTheLookStoreAll) {
  for (const char* version : {"a", "b", "c"}) {
    stub_.model.version = version;
    stub_.look_model.version = version;
    ASSERT_TRUE(check_look_model(*plain_));
    ASSERT_TRUE(check_look_model(*look_));
  }
  EXPECT_EQ(entries(data_ / "models"), (std::vector<std::string>{"b", "c", "current.json"}));
  EXPECT_EQ(entries(data_ / "look_models"), (std::vector<std::string>{"a", "b", "c", "current.json"}));
  EXPECT_EQ(read_current_model(data_ / "look_models"), "c");
  EXPECT_EQ(read_text(data_ / "look_models" / "c" / "student.onnx"), "look model");
  EXPECT_EQ(stub_.api_requests("GET", "/v1/models/latest").back().target, "/v1/models/latest?kind=look");
  // The service's look description is kept with the model.
  auto record = vz::core::parse_json(read_text(data_ / "look_models" / "c" / "model.json"));
  EXPECT_EQ((*record)["look"], (Json{{"id", "look-1"}}));
}

TEST_F(ModelStoreTest, PruningRemovesTheOldestRealFoldersOnly) {
  const fs::path root = data_ / "models";
  const fs::path outside = dir_.path() / "outside";
  for (const fs::path& folder : {outside, root / "undated", root / "dated", root / ".tmp-left"})
    fs::create_directories(folder);
  write_text(outside / "keep.txt", "mine");
  write_text(root / "undated" / "model.json", R"({"version":"undated","url":"u","sha256":"s","bytes":1})");
  write_text(root / "dated" / "model.json",
             R"({"version":"dated","url":"u","sha256":"s","bytes":1,"installed_at":"2020-01-01T00:00:00.000000000"})");
  write_text(root / ".tmp-left" / "student.onnx", "half");
  write_text(root / "notes.txt", "a file");
  fs::create_directory_symlink(outside, root / "link");
  fs::create_directory_symlink(outside, root / ".tmp-link");

  ASSERT_TRUE(check_look_model(*plain_));
  EXPECT_EQ(entries(root), (std::vector<std::string>{".tmp-link", "7", "current.json", "dated", "link", "notes.txt"}));
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");
}

TEST_F(ModelStoreTest, UnreadableRecordsCountAsAbsentAndABadCurrentFileIsKeptAside) {
  const fs::path root = data_ / "models";
  ASSERT_TRUE(check_look_model(*plain_));
  write_text(root / "7" / "model.json", "{not json");
  write_text(root / "current.json", "{\"version\":");
  EXPECT_EQ(read_current_model(root), std::nullopt);
  EXPECT_EQ(current_student_path(*plain_), std::nullopt);

  const std::size_t before = downloads();
  auto installed = check_look_model(*plain_);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(downloads(), before + 1) << "a model.json that doesn't read is no proof of an install";
  EXPECT_EQ(read_text(root / "current.json.rejected"), "{\"version\":");
  EXPECT_EQ(read_current_model(root), "7");
  EXPECT_TRUE(read_installed(*vz::core::parse_json(read_text(root / "7" / "model.json"))));
}

TEST_F(ModelStoreTest, AnInstallRacingACheckOfTheSameStoreLeavesOneWholeFolder) {
  // Both fetch version 7 into the same ".tmp-7": unserialised, one would remove or overwrite the
  // other's half-written download.
  const ModelInfo info = offer("7", "model.onnx");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data_ / "models");
    std::expected<fs::path, CloudError> direct = std::unexpected(CloudError::other("not run"));
    std::thread installer([&] { direct = install_look_model(*plain_, info); });
    auto checked = check_look_model(*plain_);
    installer.join();
    ASSERT_TRUE(direct) << direct.error().display();
    ASSERT_TRUE(checked) << checked.error().display();
    EXPECT_EQ(entries(data_ / "models"), (std::vector<std::string>{"7", "current.json"}));
    EXPECT_TRUE(read_text(data_ / "models" / "7" / "student.onnx") == body_);
    EXPECT_TRUE(read_installed(*vz::core::parse_json(read_text(data_ / "models" / "7" / "model.json"))));
  }
}

TEST_F(ModelStoreTest, ModelJsonKeepsTheDownloadLinkWithoutItsQuery) {
  ModelInfo info = offer("signed", "look.onnx");
  const std::string link = info.url;
  info.url += "?X-Amz-Date=20260101T000000Z&X-Amz-Signature=secret-signature";
  auto installed = install_look_model(*look_, info);
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(stub_.storage.requests().back().target, "/files/look.onnx" + info.url.substr(link.size()))
      << "the download itself goes to the whole link";
  const std::string record = read_text(data_ / "look_models" / "signed" / "model.json");
  EXPECT_EQ(record.find("secret-signature"), std::string::npos) << record;
  auto back = read_installed(*vz::core::parse_json(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->info.url, link);
  EXPECT_EQ(back->info.sha256, info.sha256);
}
