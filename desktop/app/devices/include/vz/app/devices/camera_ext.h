#pragma once
// The camera extension in the app: the system's side of it behind CameraExtension, and how the
// reports of the activation module reach the App's status (Output::ext). The module's raw status
// is decoded once, in camera_ext_on_result; everything after it reads a CamExtStatus.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "vz/camext/status.h"

namespace vz::app {

struct App;
using vz::camext::CamExtStatus;

// The system's side of the camera extension.
class CameraExtension {
 public:
  using Answer = std::function<void(CamExtStatus status, std::string message)>;
  virtual ~CameraExtension() = default;
  // The extension inside the program's files, none when it can't be formed.
  virtual std::optional<std::filesystem::path> path() = 0;
  // Asks for the extension's state; `answer` is called later, on any thread, with the status and
  // the message ("update" when another version is installed). A second answer to the same request
  // is ignored.
  virtual void query(Answer answer) = 0;
  // Asks the system to install or replace the extension; its answers set the status word.
  virtual void activate(const std::shared_ptr<App>& app) = 0;
};

// Where the program keeps its camera: the bundle's resources (camera/Info.plist) and the
// vesmor-camera program.
struct CameraPlace {
  std::filesystem::path resources;
  std::filesystem::path camera_program;
};

// The running program's camera: vesmor-camera beside the executable (in the build tree, the one
// built there).
CameraPlace own_camera_place();

// The camera extension of this system: the "vesmor-camera" user service at `place`, through
// the activation module's C exports.
std::shared_ptr<CameraExtension> system_camera_extension(CameraPlace place);
std::shared_ptr<CameraExtension> system_camera_extension();

// Installs the activation module's factory for this program (once; later calls do nothing):
// the systemd manager for the running program's camera.
void configure_camera_ext_module();

// The context handed to the activation module's C exports: a callable taking (status, message),
// kept behind a table of operations so the C side needs to know nothing of it.
class HandlerBox {
 public:
  struct Ops {
    void (*release)(void* data);
    std::size_t size;
    std::size_t alignment;
    void (*call_consume)(void* data, CamExtStatus status, std::string message);  // calls, then releases
    void (*call_keep)(void* data, CamExtStatus status, const std::string& message);
  };

  template <class F>
  static HandlerBox* make(F callable) {
    static constexpr Ops kOps{
        [](void* data) { delete static_cast<F*>(data); },
        sizeof(F),
        alignof(F),
        [](void* data, CamExtStatus status, std::string message) {
          std::unique_ptr<F> owned(static_cast<F*>(data));
          (*owned)(status, message);
        },
        [](void* data, CamExtStatus status, const std::string& message) { (*static_cast<F*>(data))(status, message); },
    };
    return new HandlerBox(new F(std::move(callable)), &kOps);
  }

  void call_keep(CamExtStatus status, const std::string& message) { ops_->call_keep(data_, status, message); }
  // Calls and frees the box.
  static void call_consume(HandlerBox* box, CamExtStatus status, std::string message);
  static void release(HandlerBox* box);

 private:
  HandlerBox(void* data, const Ops* ops) : data_(data), ops_(ops) {}
  void* data_;
  const Ops* ops_;
};

// The C callback given with a HandlerBox as context. Releases the box after every report but
// needs-approval, whose final report follows. Nothing it calls may unwind into the module's
// queue: a failure inside ends the process.
extern "C" void camera_ext_callback(std::int32_t status, const char* message, void* context) noexcept;

// The report as the box sees it: the message as UTF-8 (U+FFFD for bad bytes; null gives ""),
// the raw status decoded, a value that names no status (-1, 9) read as failed. Calls the box's
// keeping form and answers the status.
CamExtStatus camera_ext_on_result(std::int32_t status, const char* message, void* context);

// Sets the App's status for a report; a failure also logs "Vesmor: Vesmor Camera: {message}".
void camera_ext_status_text(const std::shared_ptr<App>& app, CamExtStatus status, const std::string& message);

// Stores the camera extension's status and pushes the state; any thread.
void camera_ext_set_status(const std::shared_ptr<App>& app, CamExtStatus status);

// Submits an activation whose reports set the status word.
void activate_camera_extension(const std::shared_ptr<App>& app);

}  // namespace vz::app
