// The camera's bundle identifiers: what the process accepts from its Info.plist, and how it
// stops when they are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "vz/camera/camera_app.h"
#include "vz/core/plist.h"
#include "vz/test/temp_dir.h"

namespace vz::camera {
namespace {

std::string plist_with(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

const std::string kDevice = "<key>VZCameraDeviceUUID</key><string>C0CA6E84-8D68-4F6A-9E5C-E854E3B48181</string>\n";
const std::string kSource = "<key>VZCameraSourceUUID</key><string>F5E65554-F9A0-49DA-A58D-3189D579CF7C</string>\n";

TEST(IsUuid, AcceptsOnlyTheStandardForm) {
  EXPECT_TRUE(is_uuid("C0CA6E84-8D68-4F6A-9E5C-E854E3B48181"));
  EXPECT_TRUE(is_uuid("c0ca6e84-8d68-4f6a-9e5c-e854e3b48181"));
  for (const char* bad : {"", "C0CA6E84-8D68-4F6A-9E5C-E854E3B4818", "C0CA6E84-8D68-4F6A-9E5C-E854E3B481811",
                          "C0CA6E848D684F6A9E5CE854E3B48181", "G0CA6E84-8D68-4F6A-9E5C-E854E3B48181",
                          "C0CA6E84-8D68-4F6A-9E5C_E854E3B48181"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_uuid(bad));
  }
}

TEST(PlistUuidDeathTest, InvalidValuesStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    std::string plist;
  };
  const Row rows[] = {
      {"missing key", plist_with(kSource)},
      {"a number", plist_with("<key>VZCameraDeviceUUID</key><integer>7</integer>\n" + kSource)},
      {"an empty string", plist_with("<key>VZCameraDeviceUUID</key><string></string>\n" + kSource)},
      {"not a UUID", plist_with("<key>VZCameraDeviceUUID</key><string>camera</string>\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(plist_uuid(row.plist, kDeviceUuidKey), ::testing::ExitedWithCode(1),
                "Info.plist has no valid VZCameraDeviceUUID");
  }
  EXPECT_EQ(plist_uuid(plist_with(kDevice), kDeviceUuidKey), "C0CA6E84-8D68-4F6A-9E5C-E854E3B48181");
}

TEST(PlistUuidDeathTest, MissingSinkKeyIsNamedAfterTheOthersWereRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vz::test::TempDir dir;
  CameraSettings settings;
  settings.info_plist = dir.path() / "Info.plist";
  vz::test::write_text(settings.info_plist, plist_with(kDevice + kSource));
  EXPECT_EXIT(run_camera(settings), ::testing::ExitedWithCode(1), "Info.plist has no valid VZCameraSinkUUID");
  // An unreadable plist lacks the first key.
  settings.info_plist = dir.path() / "missing.plist";
  EXPECT_EXIT(run_camera(settings), ::testing::ExitedWithCode(1), "Info.plist has no valid VZCameraDeviceUUID");
}

TEST(PlistUuidDeathTest, NoRuntimeFolderIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("XDG_RUNTIME_DIR");
        CameraSettings settings;
        settings.info_plist = VZ_CAMERA_BUILT_PLIST;
        run_camera(settings);
      },
      ::testing::ExitedWithCode(1), "can't add the device: XDG_RUNTIME_DIR is not set");
}

TEST(BuiltBundle, InfoPlistHoldsTheVersionsAndThreeDistinctUuids) {
  const std::string plist = vz::test::read_text(VZ_CAMERA_BUILT_PLIST);
  EXPECT_EQ(core::plist_string(plist, "CFBundleIdentifier"), "com.vesmor.desktop.camera");
  EXPECT_EQ(core::plist_string(plist, "CFBundleShortVersionString"), VZ_PROJECT_VERSION);
  EXPECT_EQ(core::plist_string(plist, "CFBundleVersion"), VZ_PROJECT_VERSION);
  std::set<std::string> ids;
  for (std::string_view key : {kDeviceUuidKey, kSourceUuidKey, kSinkUuidKey}) {
    SCOPED_TRACE(std::string(key));
    ids.insert(plist_uuid(plist, key));
  }
  EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
}  // namespace vz::camera
