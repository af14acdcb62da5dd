#pragma once
// The system's extension manager as the activation module sees it: a request goes in, and the
// manager answers through the request's delegate, always on the module's request queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vz::camext {

// The versions an extension bundle carries.
struct ExtensionVersions {
  std::string short_version;   // CFBundleShortVersionString
  std::string bundle_version;  // CFBundleVersion
  bool operator==(const ExtensionVersions&) const = default;
};

// One of the system's records of the extension.
struct ExtensionRecord {
  bool enabled = false;
  bool uninstalling = false;
  bool awaiting_approval = false;
  ExtensionVersions versions;
};

// A failed request: the error's domain, code and description.
struct ExtensionError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
};

// Our managers' errors carry the codes of the system-extension error domain.
inline constexpr std::string_view kErrorDomain = "com.vesmor.desktop.camext";
namespace error_code {
inline constexpr std::int64_t kUnknown = 1;
inline constexpr std::int64_t kUnsupportedParentLocation = 3;
inline constexpr std::int64_t kExtensionNotFound = 4;
inline constexpr std::int64_t kValidationFailed = 8;
inline constexpr std::int64_t kRequestCanceled = 11;
}  // namespace error_code

// The results of a finished request.
inline constexpr std::int64_t kCompleted = 0;
inline constexpr std::int64_t kWillCompleteAfterReboot = 1;

enum class ReplacementAnswer { kCancel, kReplace };

// What a request hears. Every call comes on the request queue.
class RequestDelegate {
 public:
  virtual ~RequestDelegate() = default;
  // An extension is installed: keep it (cancel) or replace it with the program's own.
  virtual ReplacementAnswer replacement(const ExtensionVersions& existing, const ExtensionVersions& own) = 0;
  virtual void needs_approval() = 0;
  virtual void finished(std::int64_t result) = 0;
  virtual void failed(const ExtensionError& error) = 0;
  // The answer of a properties request: the records of the extension.
  virtual void found(const std::vector<ExtensionRecord>& records) = 0;
};

enum class RequestKind { kActivation, kDeactivation, kProperties };

// Runs a task on the request queue.
using Post = std::function<void(std::function<void()>)>;

class ExtensionManager {
 public:
  virtual ~ExtensionManager() = default;
  // Takes a request on the submitting thread; its work and every delegate call run in tasks
  // given to `post`.
  virtual void submit(RequestKind kind, const std::string& identifier, std::shared_ptr<RequestDelegate> delegate,
                      Post post) = 0;
};

}  // namespace vz::camext
