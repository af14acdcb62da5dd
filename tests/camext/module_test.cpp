// The activation module's answers to every event a manager can give, the order and thread of its
// reports, and the C exports.
#include "vz/camext/camext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "fake_manager.h"

namespace vz::camext {
namespace {

using test::ScriptedManager;

struct Report {
  CamExtStatus status;
  std::string message;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << static_cast<int>(r.status) << ", \"" << r.message << "\")";
}

const ExtensionVersions kOwn{"1.2", "45"};
const ExtensionVersions kOther{"1.1", "44"};

class Module : public ::testing::Test {
 protected:
  Handler recorder() {
    return [this](CamExtStatus status, std::string message) {
      std::lock_guard guard(lock);
      reports.push_back({status, std::move(message)});
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<Report> taken() {
    module.drain();
    std::lock_guard guard(lock);
    return std::exchange(reports, {});
  }

  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  std::optional<ExtensionVersions> own = kOwn;
  CamExtModule module{manager, [this] { return own; }};
  std::mutex lock;
  std::vector<Report> reports;
  std::vector<std::thread::id> threads;
};

TEST_F(Module, EveryEventBecomesItsReport) {
  using E = std::function<void(RequestDelegate&)>;
  const std::string domain(kErrorDomain);
  struct Case {
    const char* name;
    RequestKind kind;
    std::vector<E> events;
    std::vector<Report> want;
  };
  auto records = [](std::vector<ExtensionRecord> list) { return [list](RequestDelegate& d) { d.found(list); }; };
  auto error = [](std::string dom, std::int64_t code, std::string text) {
    return [=](RequestDelegate& d) { d.failed(ExtensionError{dom, code, text}); };
  };
  auto finish = [](std::int64_t result) { return [=](RequestDelegate& d) { d.finished(result); }; };
  const Case cases[] = {
      {"same version enabled: kept, the cancel reads as enabled",
       RequestKind::kActivation,
       {[](RequestDelegate& d) { EXPECT_EQ(d.replacement(kOwn, kOwn), ReplacementAnswer::kCancel); },
        error(domain, error_code::kRequestCanceled, "cancelled")},
       {{CamExtStatus::kEnabled, ""}}},
      {"another version enabled: replaced",
       RequestKind::kActivation,
       {[](RequestDelegate& d) { EXPECT_EQ(d.replacement(kOther, kOwn), ReplacementAnswer::kReplace); }, finish(0)},
       {{CamExtStatus::kEnabled, ""}}},
      {"replaced after a reboot",
       RequestKind::kActivation,
       {finish(kWillCompleteAfterReboot)},
       {{CamExtStatus::kAfterReboot, ""}}},
      {"approval first, then the final report",
       RequestKind::kActivation,
       {[](RequestDelegate& d) { d.needs_approval(); }, finish(0)},
       {{CamExtStatus::kNeedsApproval, ""}, {CamExtStatus::kEnabled, ""}}},
      {"a completed deactivation", RequestKind::kDeactivation, {finish(0)}, {{CamExtStatus::kNotInstalled, ""}}},
      {"an unknown result", RequestKind::kActivation, {finish(7)}, {{CamExtStatus::kFailed, "unknown result 7"}}},
      {"not found on deactivation",
       RequestKind::kDeactivation,
       {error(domain, 4, "no such extension")},
       {{CamExtStatus::kNotInstalled, ""}}},
      {"not found on activation",
       RequestKind::kActivation,
       {error(domain, 4, "no such extension")},
       {{CamExtStatus::kFailed, domain + " 4: no such extension"}}},
      {"wrong location",
       RequestKind::kActivation,
       {error(domain, 3, "move it first")},
       {{CamExtStatus::kWrongLocation, "move it first"}}},
      {"validation failed",
       RequestKind::kActivation,
       {error(domain, 8, "bad signature")},
       {{CamExtStatus::kFailed, domain + " 8: bad signature"}}},
      {"cancelled on deactivation is a failure",
       RequestKind::kDeactivation,
       {error(domain, 11, "cancelled")},
       {{CamExtStatus::kFailed, domain + " 11: cancelled"}}},
      {"another domain's code 11",
       RequestKind::kActivation,
       {error("other", 11, "x")},
       {{CamExtStatus::kFailed, "other 11: x"}}},
      {"query: another version runs",
       RequestKind::kProperties,
       {records({{true, false, false, kOther}})},
       {{CamExtStatus::kEnabled, "update"}}},
      {"query: one of two enabled records matches",
       RequestKind::kProperties,
       {records({{true, false, false, kOther}, {true, false, false, kOwn}})},
       {{CamExtStatus::kEnabled, ""}}},
      {"query: a matching record that is being uninstalled does not count",
       RequestKind::kProperties,
       {records({{true, true, false, kOwn}, {true, false, false, kOther}})},
       {{CamExtStatus::kEnabled, "update"}}},
      {"query: only records being uninstalled",
       RequestKind::kProperties,
       {records({{true, true, false, kOwn}, {false, true, true, kOwn}})},
       {{CamExtStatus::kNotInstalled, ""}}},
      {"query: waiting for approval",
       RequestKind::kProperties,
       {records({{false, false, true, kOwn}})},
       {{CamExtStatus::kNeedsApproval, ""}}},
      {"query: nothing", RequestKind::kProperties, {records({})}, {{CamExtStatus::kNotInstalled, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = manager->count();
    if (c.kind == RequestKind::kActivation) module.activate(recorder());
    if (c.kind == RequestKind::kDeactivation) module.deactivate(recorder());
    if (c.kind == RequestKind::kProperties) module.query(recorder());
    ASSERT_EQ(manager->count(), index + 1);
    EXPECT_EQ(manager->at(index).identifier, "com.vesmor.desktop.camera");
    EXPECT_EQ(manager->at(index).kind, c.kind);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      manager->answer(index, c.events[i]);
      // Until its final report the request stays pending.
      module.drain();
      EXPECT_EQ(module.pending(), i + 1 < c.events.size() ? 1u : 0u) << "after event " << i;
    }
    EXPECT_EQ(taken(), c.want);
  }
}

TEST_F(Module, WithoutReadableOwnVersionsAnEnabledRecordIsCurrent) {
  own.reset();
  module.query(recorder());
  manager->answer(0, [](RequestDelegate& d) { d.found({{true, false, false, kOther}}); });
  EXPECT_EQ(taken(), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
}

TEST_F(Module, ReportsComeOnTheQueueThreadInOrder) {
  for (int i = 0; i < 5; ++i) module.query(recorder());
  // Answered out of submission order: the reports follow the answers, one at a time.
  for (std::size_t i : {3u, 0u, 4u, 1u, 2u}) {
    manager->answer(i, [i](RequestDelegate& d) { d.finished(static_cast<std::int64_t>(100 + i)); });
  }
  const auto got = taken();
  ASSERT_EQ(got.size(), 5u);
  const char* order[] = {"unknown result 103", "unknown result 100", "unknown result 104", "unknown result 101",
                         "unknown result 102"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i].message, order[i]);
  std::lock_guard guard(lock);
  for (std::thread::id id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
  char name[16] = {};
  // The queue thread's name, read from the thread itself.
  module.query([&](CamExtStatus, std::string) { pthread_getname_np(pthread_self(), name, sizeof(name)); });
  manager->answer(5, [](RequestDelegate& d) { d.found({}); });
  module.drain();
  EXPECT_STREQ(name, "com.vesmor.desk");
}

TEST(CamExtStatusRaw, OnlyZeroToFive) {
  for (std::int32_t raw : {-1, 6, 1000}) EXPECT_FALSE(cam_ext_status(raw).has_value()) << raw;
  for (std::int32_t raw = 0; raw <= 5; ++raw) EXPECT_EQ(static_cast<std::int32_t>(*cam_ext_status(raw)), raw);
  EXPECT_EQ(extension_id(), "com.vesmor.desktop.camera");
  EXPECT_EQ(extension_id("org.example.app"), "org.example.app.camera");
}

// ---- the C exports over the process's module ------------------------------------------------

struct CReports {
  std::mutex lock;
  std::vector<std::pair<std::int32_t, std::string>> seen;
  const char* pointer = nullptr;
};

TEST(CExports, CallbackGetsRawStatusMessageAndContext) {
  auto manager = std::make_shared<ScriptedManager>();
  set_module_factory([manager] { return std::make_unique<CamExtModule>(manager, [] { return kOwn; }); });
  CReports reports;
  auto callback = [](std::int32_t status, const char* message, void* context) {
    auto* r = static_cast<CReports*>(context);
    std::lock_guard guard(r->lock);
    r->seen.emplace_back(status, message);
  };
  vz_camext_activate(callback, &reports);
  vz_camext_deactivate(callback, &reports);
  vz_camext_query(callback, &reports);
  ASSERT_EQ(manager->count(), 3u);
  EXPECT_EQ(manager->at(0).kind, RequestKind::kActivation);
  EXPECT_EQ(manager->at(1).kind, RequestKind::kDeactivation);
  EXPECT_EQ(manager->at(2).kind, RequestKind::kProperties);
  manager->answer(0, [](RequestDelegate& d) { d.needs_approval(); });
  manager->answer(0, [](RequestDelegate& d) { d.failed({"d", 2, "gone"}); });
  manager->answer(1, [](RequestDelegate& d) { d.finished(0); });
  manager->answer(2, [](RequestDelegate& d) { d.found({{true, false, false, kOther}}); });
  process_module().drain();
  std::lock_guard guard(reports.lock);
  EXPECT_EQ(reports.seen,
            (std::vector<std::pair<std::int32_t, std::string>>{{1, ""}, {5, "d 2: gone"}, {3, ""}, {0, "update"}}));
}

}  // namespace
}  // namespace vz::camext
