#include "vz/camext/camext.h"

#include <algorithm>
#include <future>
#include <mutex>

namespace vz::camext {

std::string extension_id(const std::optional<std::string>& bundle_id) {
  return (bundle_id && !bundle_id->empty() ? *bundle_id : std::string("com.vesmor.desktop")) + ".camera";
}

// The delegate of one submitted request: turns the manager's answers into reports.
class CamExtModule::Request final : public RequestDelegate, public std::enable_shared_from_this<Request> {
 public:
  Request(CamExtModule& module, Handler handler, bool deactivating)
      : module_(module), handler_(std::move(handler)), deactivating_(deactivating) {}

  ReplacementAnswer replacement(const ExtensionVersions& existing, const ExtensionVersions& own) override {
    return existing == own ? ReplacementAnswer::kCancel : ReplacementAnswer::kReplace;
  }

  void needs_approval() override { handler_(CamExtStatus::kNeedsApproval, ""); }

  void finished(std::int64_t result) override {
    if (result == kCompleted) {
      report_final(deactivating_ ? CamExtStatus::kNotInstalled : CamExtStatus::kEnabled, "");
    } else if (result == kWillCompleteAfterReboot) {
      report_final(CamExtStatus::kAfterReboot, "");
    } else {
      report_final(CamExtStatus::kFailed, "unknown result " + std::to_string(result));
    }
  }

  void failed(const ExtensionError& error) override {
    if (error.domain == kErrorDomain) {
      if (error.code == error_code::kRequestCanceled && !deactivating_) return report_final(CamExtStatus::kEnabled, "");
      if (error.code == error_code::kExtensionNotFound && deactivating_) {
        return report_final(CamExtStatus::kNotInstalled, "");
      }
      if (error.code == error_code::kUnsupportedParentLocation) {
        return report_final(CamExtStatus::kWrongLocation, error.description);
      }
    }
    report_final(CamExtStatus::kFailed, error.domain + " " + std::to_string(error.code) + ": " + error.description);
  }

  void found(const std::vector<ExtensionRecord>& records) override {
    std::vector<const ExtensionRecord*> kept;
    for (const ExtensionRecord& record : records) {
      if (!record.uninstalling) kept.push_back(&record);
    }
    const bool any_enabled = std::any_of(kept.begin(), kept.end(), [](const ExtensionRecord* r) { return r->enabled; });
    if (any_enabled) {
      const std::optional<ExtensionVersions> own = module_.embedded_ ? module_.embedded_() : std::nullopt;
      const bool current = !own || std::any_of(kept.begin(), kept.end(), [&](const ExtensionRecord* r) {
        return r->enabled && r->versions == *own;
      });
      return report_final(CamExtStatus::kEnabled, current ? "" : "update");
    }
    const bool waiting =
        std::any_of(kept.begin(), kept.end(), [](const ExtensionRecord* r) { return r->awaiting_approval; });
    report_final(waiting ? CamExtStatus::kNeedsApproval : CamExtStatus::kNotInstalled, "");
  }

 private:
  // The last report of the request: it leaves the pending set (and may be released) after it.
  void report_final(CamExtStatus status, std::string message) {
    auto self = shared_from_this();
    handler_(status, std::move(message));
    module_.pending_.erase(self);
  }

  CamExtModule& module_;
  Handler handler_;
  bool deactivating_;
};

CamExtModule::CamExtModule(std::shared_ptr<ExtensionManager> manager, EmbeddedVersions embedded, std::string identifier)
    : manager_(std::move(manager)),
      embedded_(std::move(embedded)),
      identifier_(std::move(identifier)),
      queue_("com.vesmor.desktop.camext") {}

CamExtModule::~CamExtModule() = default;

void CamExtModule::activate(Handler handler) { submit(RequestKind::kActivation, std::move(handler)); }
void CamExtModule::deactivate(Handler handler) { submit(RequestKind::kDeactivation, std::move(handler)); }
void CamExtModule::query(Handler handler) { submit(RequestKind::kProperties, std::move(handler)); }

std::size_t CamExtModule::pending() {
  std::promise<std::size_t> count;
  auto answer = count.get_future();
  queue_.post([this, &count] { count.set_value(pending_.size()); });
  return answer.get();
}

void CamExtModule::submit(RequestKind kind, Handler handler) {
  auto request = std::make_shared<Request>(*this, std::move(handler), kind == RequestKind::kDeactivation);
  // The insertion is queued before the manager hears of the request, so it runs before any answer.
  queue_.post([this, request] { pending_.insert(request); });
  if (!manager_) {
    queue_.post([request] {
      request->failed(ExtensionError{std::string(kErrorDomain), error_code::kUnknown, "no extension manager"});
    });
    return;
  }
  manager_->submit(kind, identifier_, request, [this](std::function<void()> task) { queue_.post(std::move(task)); });
}

namespace {

std::mutex factory_lock;
std::function<std::unique_ptr<CamExtModule>()> module_factory;

// The callback and its context as a handler; the message lives during the call only.
Handler c_handler(vz_camext_callback callback, void* context) {
  return [callback, context](CamExtStatus status, std::string message) {
    if (callback) callback(static_cast<std::int32_t>(status), message.c_str(), context);
  };
}

}  // namespace

void set_module_factory(std::function<std::unique_ptr<CamExtModule>()> factory) {
  std::lock_guard guard(factory_lock);
  module_factory = std::move(factory);
}

CamExtModule& process_module() {
  // Lives for the rest of the process: its queue thread may still answer while the program ends.
  static CamExtModule* module = [] {
    std::lock_guard guard(factory_lock);
    std::unique_ptr<CamExtModule> made = module_factory ? module_factory() : nullptr;
    if (!made) made = std::make_unique<CamExtModule>(nullptr, nullptr);
    return made.release();
  }();
  return *module;
}

}  // namespace vz::camext

extern "C" {
void vz_camext_activate(vz_camext_callback callback, void* context) {
  vz::camext::process_module().activate(vz::camext::c_handler(callback, context));
}
void vz_camext_deactivate(vz_camext_callback callback, void* context) {
  vz::camext::process_module().deactivate(vz::camext::c_handler(callback, context));
}
void vz_camext_query(vz_camext_callback callback, void* context) {
  vz::camext::process_module().query(vz::camext::c_handler(callback, context));
}
}
