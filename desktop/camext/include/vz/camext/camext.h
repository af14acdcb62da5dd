#pragma once
// Activation of the camera extension: activation, deactivation and state requests go to the
// extension manager; its answers become one or two reports (status, message) per request, on the
// module's request queue, in order.
//
// The rest of the program calls the C exports at the end; the module behind them is made on
// first use from the factory the program installs (a module over no manager reports failed).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "vz/camext/manager.h"
#include "vz/camext/serial_queue.h"
#include "vz/camext/status.h"

namespace vz::camext {

// The extension's identifier: the program's bundle identifier (or "com.vesmor.desktop") + ".camera".
std::string extension_id(const std::optional<std::string>& bundle_id = std::nullopt);

using Handler = std::function<void(CamExtStatus status, std::string message)>;
// The versions the program carries; none when they can't be read.
using EmbeddedVersions = std::function<std::optional<ExtensionVersions>()>;

class CamExtModule {
 public:
  CamExtModule(std::shared_ptr<ExtensionManager> manager, EmbeddedVersions embedded,
               std::string identifier = extension_id());
  ~CamExtModule();
  CamExtModule(const CamExtModule&) = delete;
  CamExtModule& operator=(const CamExtModule&) = delete;

  // Each returns at once; the outcome reaches `handler` later, on the request queue.
  void activate(Handler handler);
  void deactivate(Handler handler);
  void query(Handler handler);

  // Requests still waiting for their final answer. Read on the request queue (it waits for it).
  std::size_t pending();
  // Returns once every task queued so far has run.
  void drain() { queue_.drain(); }

 private:
  class Request;
  void submit(RequestKind kind, Handler handler);

  std::shared_ptr<ExtensionManager> manager_;
  EmbeddedVersions embedded_;
  std::string identifier_;
  std::set<std::shared_ptr<Request>> pending_;  // only on the queue
  SerialQueue queue_;                           // last: joined first, while the rest still lives
};

// The process's module, made on first use by the installed factory.
void set_module_factory(std::function<std::unique_ptr<CamExtModule>()> factory);
CamExtModule& process_module();

}  // namespace vz::camext

extern "C" {
// The callback gets the status's raw value, the message (valid during the call only) and the
// context unchanged, on the request queue.
using vz_camext_callback = void (*)(std::int32_t status, const char* message, void* context);
void vz_camext_activate(vz_camext_callback callback, void* context);
void vz_camext_deactivate(vz_camext_callback callback, void* context);
void vz_camext_query(vz_camext_callback callback, void* context);
}
