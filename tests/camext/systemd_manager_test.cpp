// The systemd manager against a fake systemctl on PATH that logs its arguments and keeps the
// enabled state in a file; the unit goes into a temporary config folder.
#include "vz/camext/systemd_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "vz/camext/camext.h"
#include "vz/test/temp_dir.h"

namespace vz::camext {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::write_text;

constexpr const char* kFakeSystemctl = R"sh(#!/bin/bash
# Logs its arguments; "enable"/"disable" set the state "is-enabled" answers; the verb named in
# the file "fail" fails with exit 4.
dir="$VZ_FAKE_SYSTEMCTL_DIR"
printf '%s\n' "$*" >> "$dir/log"
verb="$2"
if [[ -f "$dir/fail" && "$verb" == "$(cat "$dir/fail")" ]]; then
  echo "Failed to $verb: Access denied" >&2
  exit 4
fi
case "$verb" in
  is-enabled) if [[ -f "$dir/enabled" ]]; then echo enabled; else echo disabled; exit 1; fi ;;
  enable) touch "$dir/enabled" ;;
  disable) rm -f "$dir/enabled" ;;
esac
exit 0
)sh";

std::string plist(const std::string& short_version, const std::string& bundle_version) {
  return "<plist><dict><key>CFBundleShortVersionString</key><string>" + short_version +
         "</string><key>CFBundleVersion</key><string>" + bundle_version + "</string></dict></plist>";
}

struct Report {
  CamExtStatus status;
  std::string message;
  bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << static_cast<int>(r.status) << ", \"" << r.message << "\")";
}

class SystemdManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    write_text(bin() / "systemctl", kFakeSystemctl);
    fs::permissions(bin() / "systemctl", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
    setenv("VZ_FAKE_SYSTEMCTL_DIR", dir.path().c_str(), 1);
    write_text(info_plist(), plist("1.2.3", "45"));
    options.unit_dir = dir.path() / "config/systemd/user";
    options.camera_executable = "/opt/Vesmor 100%/bin/vesmor-camera";
    options.feeder = "/opt/Vesmor 100%/bin/vesmor";
    options.info_plist = info_plist();
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("VZ_FAKE_SYSTEMCTL_DIR");
  }

  fs::path bin() const { return dir.path() / "bin"; }
  fs::path info_plist() const { return dir.path() / "Info.plist"; }
  fs::path unit() const { return options.unit_dir / "vesmor-camera.service"; }
  // The systemctl calls since the last look.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::string text = fs::exists(dir.path() / "log") ? read_text(dir.path() / "log") : "";
    fs::remove(dir.path() / "log");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // One request through a module over the manager; its reports.
  std::vector<Report> run(RequestKind kind) {
    std::mutex lock;
    std::vector<Report> reports;
    {
      CamExtModule module(std::make_shared<SystemdManager>(options),
                          [this] { return embedded_versions(info_plist()); });
      Handler record = [&](CamExtStatus s, std::string m) {
        std::lock_guard guard(lock);
        reports.push_back({s, std::move(m)});
      };
      if (kind == RequestKind::kActivation) module.activate(record);
      if (kind == RequestKind::kDeactivation) module.deactivate(record);
      if (kind == RequestKind::kProperties) module.query(record);
      module.drain();
    }
    return reports;
  }

  vz::test::TempDir dir;
  SystemdOptions options;
  std::string old_path_;
};

TEST_F(SystemdManagerTest, ActivateKeepReplaceAndDeactivate) {
  EXPECT_EQ(run(RequestKind::kProperties), (std::vector<Report>{{CamExtStatus::kNotInstalled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-enabled vesmor-camera.service"}));

  // First activation: the unit names our camera and the app that feeds it, quoted, with the
  // versions; then reload and start.
  EXPECT_EQ(run(RequestKind::kActivation), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-enabled vesmor-camera.service", "--user daemon-reload",
                                               "--user enable --now vesmor-camera.service"}));
  const std::string written = read_text(unit());
  EXPECT_NE(
      written.find("\nExecStart=\"/opt/Vesmor 100%%/bin/vesmor-camera\" --feeder \"/opt/Vesmor 100%%/bin/vesmor\"\n"
                   "X-Vesmor-Version=1.2.3 45\n"),
      std::string::npos)
      << written;
  EXPECT_NE(written.find("[Install]\nWantedBy=default.target"), std::string::npos) << written;
  EXPECT_EQ(written.find('#'), std::string::npos) << "the template's comments stay behind";
  EXPECT_EQ(run(RequestKind::kProperties), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  calls();

  // The same version again: kept, not rewritten.
  const auto stamp = fs::last_write_time(unit());
  EXPECT_EQ(run(RequestKind::kActivation), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-enabled vesmor-camera.service"}));
  EXPECT_EQ(fs::last_write_time(unit()), stamp);

  // The program carries another build: "update", then a rewrite and a restart.
  write_text(info_plist(), plist("1.2.4", "46"));
  EXPECT_EQ(run(RequestKind::kProperties), (std::vector<Report>{{CamExtStatus::kEnabled, "update"}}));
  calls();
  EXPECT_EQ(run(RequestKind::kActivation), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-enabled vesmor-camera.service", "--user daemon-reload",
                                               "--user restart vesmor-camera.service"}));
  EXPECT_NE(read_text(unit()).find("X-Vesmor-Version=1.2.4 46\n"), std::string::npos);

  // The same build from another place (the app moved, or an update took it into a new version
  // folder): the unit names other programs, so it counts as another build and is rewritten.
  options.feeder = "/home/me/.local/share/vesmor/app/1.2.5/bin/vesmor";
  EXPECT_EQ(run(RequestKind::kProperties), (std::vector<Report>{{CamExtStatus::kEnabled, "update"}}));
  calls();
  EXPECT_EQ(run(RequestKind::kActivation), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user is-enabled vesmor-camera.service", "--user daemon-reload",
                                               "--user restart vesmor-camera.service"}));
  EXPECT_EQ(core::unit_exec_start(read_text(unit())),
            "\"/opt/Vesmor 100%%/bin/vesmor-camera\" --feeder \"/home/me/.local/share/vesmor/app/1.2.5/bin/vesmor\"");
  EXPECT_EQ(run(RequestKind::kProperties), (std::vector<Report>{{CamExtStatus::kEnabled, ""}}));
  calls();

  // Deactivation removes it; a second one finds nothing and asks systemctl nothing.
  EXPECT_EQ(run(RequestKind::kDeactivation), (std::vector<Report>{{CamExtStatus::kNotInstalled, ""}}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"--user disable --now vesmor-camera.service", "--user daemon-reload"}));
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(run(RequestKind::kDeactivation), (std::vector<Report>{{CamExtStatus::kNotInstalled, ""}}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(SystemdManagerTest, FailuresAndTheWrongPlace) {
  write_text(dir.path() / "fail", "daemon-reload");
  const auto failed = run(RequestKind::kActivation);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], (Report{CamExtStatus::kFailed,
                               "com.vesmor.desktop.camext 1: systemctl daemon-reload: exit 4: "
                               "Failed to daemon-reload: Access denied"}));
  fs::remove(dir.path() / "fail");
  calls();

  options.in_installed_place = false;
  const auto moved = run(RequestKind::kActivation);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].status, CamExtStatus::kWrongLocation);
  EXPECT_NE(moved[0].message.find("/opt/Vesmor 100%/bin"), std::string::npos) << moved[0].message;
  EXPECT_TRUE(calls().empty());

  options.in_installed_place = true;
  fs::remove(unit());                           // written before the failed reload
  options.camera_executable = "vesmor-camera";  // not a path systemd can run
  const auto relative = run(RequestKind::kActivation);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].status, CamExtStatus::kFailed);
  EXPECT_FALSE(fs::exists(unit()));

  options.systemctl = (dir.path() / "no-such-systemctl").string();
  const auto missing = run(RequestKind::kProperties);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].status, CamExtStatus::kFailed);
}

TEST(SystemdQuote, Table) {
  struct Case {
    const char* path;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"/usr/bin/vesmor-camera", "\"/usr/bin/vesmor-camera\""},
      {"/opt/my app/vesmor-camera", "\"/opt/my app/vesmor-camera\""},
      {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
      {"/x%i/$HOME", "\"/x%%i/$$HOME\""},
      {"relative/vesmor-camera", std::nullopt},
      {"", std::nullopt},
      {"/a\nExecStartPre=/bin/evil", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto word = systemd_quote(c.path);
    ASSERT_EQ(word.has_value(), c.word.has_value());
    if (word) EXPECT_EQ(*word, *c.word);
  }
}

TEST(EmbeddedVersions, FromTheBundlePlist) {
  vz::test::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<ExtensionVersions> want;
  };
  const Case cases[] = {
      {"both", plist("0.1.0", "7"), ExtensionVersions{"0.1.0", "7"}},
      {"no file", std::nullopt, std::nullopt},
      {"an empty value", plist("", "7"), std::nullopt},
      {"a space would break the version line", plist("1 2", "7"), std::nullopt},
      {"a key in between", "<key>CFBundleShortVersionString</key><key>x</key><string>1</string>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / c.name;
    if (c.text) write_text(file, *c.text);
    EXPECT_EQ(embedded_versions(file), c.want);
  }
  EXPECT_EQ(unit_versions("[Service]\nX-Vesmor-Version=2.0 9\n"), (ExtensionVersions{"2.0", "9"}));
  EXPECT_EQ(unit_versions("[Service]\nExecStart=/x\n"), ExtensionVersions{});
}

}  // namespace
}  // namespace vz::camext

namespace vz::camext {
namespace {

TEST(ProductSystemdOptions, TheUnitGoesIntoTheUsersConfigFolder) {
  vz::test::TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  auto options = product_systemd_options("/usr/bin/vesmor-camera", "/usr/share/vesmor", "/usr/bin/vesmor", false);
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->unit_dir, dir.path() / "config/systemd/user");
  EXPECT_EQ(options->camera_executable, "/usr/bin/vesmor-camera");
  EXPECT_EQ(options->feeder, "/usr/bin/vesmor");
  EXPECT_EQ(options->info_plist, "/usr/share/vesmor/camera/Info.plist");
  EXPECT_FALSE(options->in_installed_place);
  EXPECT_EQ(options->systemctl, "systemctl");
}

}  // namespace
}  // namespace vz::camext
