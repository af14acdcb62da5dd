// Fetching the place model from a model hub (the cloud stub's storage host), with a stand-in model
// file that opens like the real one: what ends up in the models folder, what is published, and
// the one line each failure leaves.
#include "vz/app/calls/place_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud_stub.h"
#include "vz/core/hash.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::collect::PlaceModelCell;
using vz::collect::Uploader;

std::string model_bytes() { return vz::test::read_text(fs::path(VZ_TEST_MODELS_DIR) / "place" / "place_standin.onnx"); }

std::string sha256(std::string_view bytes) {
  vz::core::Sha256 hash;
  hash.update(bytes);
  return hash.final_hex();
}

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

struct PlaceModelFetch : ::testing::Test {
  vz::test::CloudStub stub;
  vz::test::TempDir data;
  const std::string bytes = model_bytes();
  PlaceModelCell cell;
  Uploader uploader{nullptr};
  PlaceModelSource source;

  fs::path models() const { return data.path() / "models"; }
  fs::path target() const { return models() / std::string(kPlaceModelFile); }

  void SetUp() override {
    ASSERT_FALSE(bytes.empty());
    reset();
  }
  // The hub serves the pinned file as it is; the source names it.
  void reset() {
    {
      std::lock_guard lock(stub.mutex);
      stub.files["place.onnx"] = bytes;
      stub.body_faults.clear();
    }
    vz::collect::CloudLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.idle = std::chrono::seconds(5);
    source =
        PlaceModelSource{stub.storage.url("/files/place.onnx"), sha256(bytes), vz::collect::transfer_agent(limits)};
  }

  // Runs the fetch; its log lines.
  std::string fetch() {
    ::testing::internal::CaptureStderr();
    fetch_place_model(source, models(), cell, &uploader);
    return ::testing::internal::GetCapturedStderr();
  }
  std::size_t downloads() const { return stub.storage.requests().size(); }
};

TEST_F(PlaceModelFetch, ADownloadLandsInPlaceAndIsPublishedToBoth) {
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(names_in(models()), std::vector<std::string>{std::string(kPlaceModelFile)}) << "no part file is left";
  ASSERT_TRUE(cell.get());
  EXPECT_EQ(uploader.place_model(), cell.get()) << "both hold the same model";

  // A second publication replaces the uploader's model but not the cell's.
  const auto first = cell.get();
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(downloads(), 1u) << "a good file is not fetched again";
  EXPECT_NE(uploader.place_model(), first);
  EXPECT_EQ(cell.get(), first);
}

TEST_F(PlaceModelFetch, AFileInPlaceIsCheckedAndABrokenOneFetchedOnceMore) {
  struct Row {
    const char* name;
    std::string in_place;
    std::size_t downloads;
    const char* line;  // a part of the one line, or "" for none
  };
  const Row rows[] = {
      {"the pinned file", bytes, 0, ""},
      {"one byte changed", bytes.substr(0, bytes.size() - 1) + char(bytes.back() ^ 1), 1, "fetching it again"},
      {"not a model", "not a model", 1, "fetching it again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlaceModelCell fresh;
    const std::size_t before = downloads();
    write(target(), row.in_place);
    ::testing::internal::CaptureStderr();
    fetch_place_model(source, models(), fresh, nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(downloads() - before, row.downloads);
    if (*row.line) {
      EXPECT_NE(log.find(std::string("Vesmor: the place model: ") + target().native() + ": sha256 "), std::string::npos)
          << log;
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    EXPECT_TRUE(fresh.get());
    EXPECT_EQ(vz::test::read_text(target()), bytes);
  }
}

TEST_F(PlaceModelFetch, AFailedDownloadWritesNothingAndSaysWhyOnce) {
  struct Row {
    const char* name;
    std::function<void(PlaceModelFetch&)> arrange;
    std::function<std::string(const PlaceModelFetch&)> line;
  };
  const Row rows[] = {
      {"not on the hub", [](PlaceModelFetch& f) { f.source.url = f.stub.storage.url("/files/gone.onnx"); },
       [](const PlaceModelFetch& f) { return "downloading " + f.source.url + ": 404"; }},
      {"one byte off",
       [](PlaceModelFetch& f) {
         std::lock_guard lock(f.stub.mutex);
         f.stub.body_faults["place.onnx"] = vz::test::CloudStub::BodyFault::wrong_digest;
       },
       [](const PlaceModelFetch& f) {
         std::string off = f.bytes;
         off.back() ^= 1;
         return f.source.url + ": sha256 " + sha256(off) + ", not " + f.source.sha256;
       }},
      {"plain http to another machine",
       [](PlaceModelFetch& f) { f.source.url = "http://place-model.invalid/place.onnx"; },
       [](const PlaceModelFetch& f) { return "downloading " + f.source.url + ": "; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlaceModelFetch& f = *this;
    row.arrange(f);
    const std::string log = fetch();
    EXPECT_EQ(log.rfind("Vesmor: the place model: " + row.line(f), 0), 0u) << log;
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    EXPECT_EQ(names_in(models()), std::vector<std::string>{}) << "neither the part file nor the target";
    EXPECT_FALSE(cell.get());
    EXPECT_FALSE(uploader.place_model());
    reset();
  }
}

TEST_F(PlaceModelFetch, WithoutAnAddressOnlyAFileInPlaceIsUsed) {
  source.url.clear();
  source.sha256.clear();
  EXPECT_EQ(fetch(), "Vesmor: the place model: this build names no place to download it from\n");
  EXPECT_FALSE(cell.get());
  write(target(), bytes);
  EXPECT_EQ(fetch(), "");
  EXPECT_TRUE(cell.get());
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(PlaceModelFetch, NoFolderIsItsOwnFailure) {
  ::testing::internal::CaptureStderr();
  fetch_place_model(source, fs::path(), cell, &uploader);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: the place model: no folder for the place model\n");
  EXPECT_EQ(downloads(), 0u);
}

}  // namespace
}  // namespace vz::app
