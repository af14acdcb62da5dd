#pragma once
// The "vesmor-camera" process: reads its identifiers from the bundle's Info.plist, serves the
// socket, publishes the PipeWire node and runs until SIGTERM.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vz::camera {

struct CameraSettings {
  std::filesystem::path info_plist;      // <resources>/camera/Info.plist
  std::filesystem::path icon_png;        // <resources>/camera/icon.png
  std::filesystem::path allowed_feeder;  // the app that may feed the sink (any version folder of its install)
  std::string web_address;               // the placeholder's third line
};

// The three identifiers of the bundle, in the order they are read.
inline constexpr std::string_view kDeviceUuidKey = "VZCameraDeviceUUID";
inline constexpr std::string_view kSourceUuidKey = "VZCameraSourceUUID";
inline constexpr std::string_view kSinkUuidKey = "VZCameraSinkUUID";

// 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view text);

// The UUID under `key` in the plist text. Anything else ends the process: "Info.plist has no
// valid " + key on the log and standard error, exit status 1.
std::string plist_uuid(std::string_view plist, std::string_view key);

// The command line: "--feeder ABSOLUTE-PATH" names the allowed feeder in place of the built-in one
// (the unit the app writes passes the app's own path). Anything else is an error, with its text.
std::expected<void, std::string> read_camera_arguments(int argc, char** argv, CameraSettings& settings);

// The process entry; returns the exit status.
int run_camera(const CameraSettings& settings);

}  // namespace vz::camera
