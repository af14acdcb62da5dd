// The virtual microphone's driver install: the bundle identities, the install step's
// preconditions, the script's outcome, the worker's log line, and the program's own carried
// driver installed into a temporary home.
#include "fakes/identity_stage.h"
#include "vz/app/devices/mic_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/app/shell/setup.h"
#include "vz/core/paths.h"
#include "vz/core/systemd_word.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::TempHome;
using vz::test::write_text;

std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
  return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

const std::string kId = entry("CFBundleIdentifier", "com.vesmor.desktop.mic");

TEST(DriverInfo, ReadsTheBundlesIdentity) {
  struct Row {
    const char* what;
    std::optional<std::string> info_plist;  // none: no file
    std::optional<DriverInfo> expected;
  };
  const std::vector<Row> rows = {
      {"version and hash", plist(kId + entry("CFBundleShortVersionString", "1.2") + entry("VZDriverHash", "ab12")),
       DriverInfo{"1.2", "ab12"}},
      {"no hash", plist(kId + entry("CFBundleShortVersionString", "1.2")), DriverInfo{"1.2", std::nullopt}},
      {"empty hash", plist(kId + entry("CFBundleShortVersionString", "1.2") + entry("VZDriverHash", "")),
       DriverInfo{"1.2", std::nullopt}},
      {"another identifier",
       plist(entry("CFBundleIdentifier", "com.vesmor.desktop.mic2") + entry("CFBundleShortVersionString", "1.2")),
       std::nullopt},
      {"no identifier", plist(entry("CFBundleShortVersionString", "1.2")), std::nullopt},
      {"no version", plist(kId + entry("VZDriverHash", "ab12")), std::nullopt},
      {"empty version", plist(kId + entry("CFBundleShortVersionString", "")), std::nullopt},
      {"a key between the version's key and its string",
       plist(kId + "\t<key>CFBundleShortVersionString</key>\n\t<key>Other</key>\n\t<string>1.2</string>\n"),
       std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path bundle = dir.path() / "VesmorMicrophone.driver";
    if (row.info_plist) write_text(bundle / "Contents" / "Info.plist", *row.info_plist);
    EXPECT_EQ(driver_info(bundle), row.expected);
    const auto carried = carried_driver(dir.path());
    EXPECT_EQ(carried.has_value(), row.expected.has_value());
    if (carried) EXPECT_EQ(carried->first, bundle);
  }
}

TEST(DriverInfo, TheWriterOnTheBrokersUnit) {
  struct Row {
    const char* unit;
    std::optional<std::string> writer;
  };
  const std::vector<Row> rows = {
      {"[Service]\nExecStart=\"/d/vesmor-mic-broker\" --writer \"/h/app/1.0.0/bin/vesmor\"\n",
       "/h/app/1.0.0/bin/vesmor"},
      {"ExecStart=\"/d/b\" --writer \"/my \\\"x\\\\ 100%% $$HOME/vesmor\"", "/my \"x\\ 100% $HOME/vesmor"},
      {"[Service]\nExecStart=\"/d/vesmor-mic-broker\"\n", std::nullopt},
      {"ExecStart=\"/d/b\" --writer \"/never/closed", std::nullopt},
      {"ExecStart=\"/d/b\" --writer \"/a 100% b\"", std::nullopt},
      {"# --writer \"/in/a/comment\"\nExecStart=\"/d/b\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.unit);
    EXPECT_EQ(unit_writer(row.unit), row.writer);
  }
  // What the install script writes reads back as the path it was given.
  for (const char* path : {"/usr/bin/vesmor", "/home/a b/.local/share/vesmor/app/2.0.0/bin/vesmor", "/x%i/$y\"z\\"}) {
    EXPECT_EQ(unit_writer("ExecStart=\"/b\" --writer " + *core::systemd_quote(path)), path);
  }
}

TEST(InstallOutcome, DebugForm) {
  EXPECT_EQ(debug_form(InstallOutcome::done()), "Done");
  EXPECT_EQ(debug_form(InstallOutcome::failed("can't read \"asoundrc\"\nbye")),
            R"(Failed("can't read \"asoundrc\"\nbye"))");
}

// ---- The install step ----------------------------------------------------------------------

struct StepRig {
  bool pending = true;
  bool focused = true;
  bool capturing = false;
  std::optional<DriverInfo> installed;
  std::optional<DriverInfo> carried = DriverInfo{"2.0", "h2"};
  InstallOutcome result = InstallOutcome::done();
  std::vector<fs::path> installs;

  MicInstallPorts ports() {
    MicInstallPorts p;
    p.pending = [this] { return pending; };
    p.clear_pending = [this] { pending = false; };
    p.window_focused = [this] { return focused; };
    p.another_app_capturing = [this] { return capturing; };
    p.installed = [this] { return installed; };
    p.carried = [this]() -> std::optional<std::pair<fs::path, DriverInfo>> {
      if (!carried) return std::nullopt;
      return std::pair(fs::path("/res/VesmorMicrophone.driver"), *carried);
    };
    p.install = [this](const fs::path& bundle) {
      installs.push_back(bundle);
      return result;
    };
    return p;
  }
};

TEST(MicInstallStep, WaitsForEveryPreconditionThenTriesOnce) {
  struct Row {
    const char* what;
    bool pending, focused, reading, capturing;
  };
  const std::vector<Row> waits = {
      {"no flag", false, true, false, false},
      {"window in the background", true, false, false, false},
      {"a call app reads the virtual microphone", true, true, true, false},
      {"another program captures audio", true, true, false, true},
  };
  for (const Row& row : waits) {
    SCOPED_TRACE(row.what);
    StepRig rig;
    rig.pending = row.pending;
    rig.focused = row.focused;
    rig.capturing = row.capturing;
    const MicInstallPorts ports = rig.ports();
    EXPECT_EQ(mic_install_step(ports, row.reading), std::nullopt);
    EXPECT_TRUE(rig.installs.empty());
    EXPECT_EQ(rig.pending, row.pending) << "the flag stays until an attempt";
    // The first pass where everything holds installs, once.
    rig.focused = true;
    rig.capturing = false;
    if (!row.pending) continue;
    EXPECT_EQ(mic_install_step(ports, false), InstallOutcome::done());
    EXPECT_EQ(rig.installs, std::vector<fs::path>{"/res/VesmorMicrophone.driver"});
    EXPECT_FALSE(rig.pending);
    EXPECT_EQ(mic_install_step(ports, false), std::nullopt);
    EXPECT_EQ(rig.installs.size(), 1u);
  }
}

TEST(MicInstallStep, ComparesTheCopiesBeforeInstalling) {
  struct Row {
    const char* what;
    std::optional<DriverInfo> installed;
    std::optional<DriverInfo> carried;
    bool installs;
  };
  const std::vector<Row> rows = {
      {"none installed", std::nullopt, DriverInfo{"2.0", "h"}, true},
      {"older version", DriverInfo{"1.0", "h"}, DriverInfo{"2.0", "h"}, true},
      {"same version, other hash", DriverInfo{"2.0", "h1"}, DriverInfo{"2.0", "h2"}, true},
      {"equal", DriverInfo{"2.0", "h"}, DriverInfo{"2.0", "h"}, false},
      {"equal without hashes", DriverInfo{"2.0", std::nullopt}, DriverInfo{"2.0", std::nullopt}, false},
      {"nothing carried", std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StepRig rig;
    rig.installed = row.installed;
    rig.carried = row.carried;
    const auto outcome = mic_install_step(rig.ports(), false);
    EXPECT_EQ(outcome.has_value(), row.installs);
    EXPECT_EQ(rig.installs.size(), row.installs ? 1u : 0u);
    EXPECT_FALSE(rig.pending) << "the attempt used up the flag";
  }
}

TEST(MicDriverConfig, TheAsoundrcLineNamesTheAccountsDriverFolder) {
  const std::string hook =
      R"(@hooks [ { func load files [ "/d/vesmor/VesmorMicrophone.driver/Contents/alsa/asound-vesmor.conf" ] errors false } ] # Vesmor Microphone)";
  const std::string include = "</old/VesmorMicrophone.driver/Contents/alsa/asound-vesmor.conf> # Vesmor Microphone";
  struct Row {
    const char* what;
    std::string asoundrc;
    std::optional<fs::path> named;
  };
  const std::vector<Row> rows = {
      {"the hook among the user's lines", "pcm.!default { type null }\n" + hook + "\n# mine\n",
       fs::path("/d/vesmor/VesmorMicrophone.driver")},
      {"an earlier install's include, without a line end", include, fs::path("/old/VesmorMicrophone.driver")},
      {"the first of two", include + "\n" + hook + "\n", fs::path("/old/VesmorMicrophone.driver")},
      {"a line that names another file first", "</x/other.conf> # Vesmor Microphone\n" + hook,
       fs::path("/d/vesmor/VesmorMicrophone.driver")},
      {"a relative folder", "<d/Contents/alsa/asound-vesmor.conf> # Vesmor Microphone\n", std::nullopt},
      {"without our mark", "</old/VesmorMicrophone.driver/Contents/alsa/asound-vesmor.conf>\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(named_mic_driver(row.asoundrc), row.named);
  }
}

TEST(MicInstallScript, ExitStatusAndStandardErrorMakeTheOutcome) {
  struct Row {
    const char* what;
    std::string body;
    InstallOutcome outcome;
  };
  const std::vector<Row> rows = {
      {"success", "echo \"$1|$2\" > \"$(dirname \"$0\")/args\"; echo noise >&2; exit 0", InstallOutcome::done()},
      {"failure with a message", "printf '  cannot write here\\n' >&2; exit 3",
       InstallOutcome::failed("cannot write here")},
      {"failure without a message", "exit 4", InstallOutcome::failed("install.sh: exit 4")},
      {"killed", "kill -9 $$", InstallOutcome::failed("install.sh: signal 9")},
      {"invalid UTF-8", "printf 'bad \\377 byte' >&2; exit 1", InstallOutcome::failed("bad \xEF\xBF\xBD byte")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_text(dir.path() / "install.sh", row.body + "\n");
    EXPECT_EQ(run_install_script(dir.path() / "install.sh", "/the bundle", "/usr/bin/vesmor"), row.outcome);
    if (row.outcome == InstallOutcome::done())
      EXPECT_EQ(read_text(dir.path() / "args"), "/the bundle|/usr/bin/vesmor\n");
  }
  // A long message is capped.
  TempDir dir;
  write_text(dir.path() / "install.sh", "head -c 100000 /dev/zero | tr '\\0' x >&2; exit 1\n");
  const InstallOutcome long_failure = run_install_script(dir.path() / "install.sh", "/b", "/w");
  ASSERT_TRUE(long_failure.failure);
  EXPECT_EQ(long_failure.failure->size(), 2000u);
}

TEST(MicInstallStep, TheWorkerLogsAFailedAttemptOnceAndNeverRetriesIt) {
  StepRig rig;
  rig.focused = false;
  rig.result = InstallOutcome::failed("no room");
  std::vector<std::string> lines;
  MicExtPorts ports;
  ports.virtual_mic = [] { return std::optional<VirtualMicState>(); };
  ports.hear_yourself = [] { return false; };
  ports.analysis_on = [] { return false; };
  ports.log = [&lines](const std::string& line) { lines.push_back(line); };
  ports.now_ns = [] { return uint64_t{1'000'000'000}; };
  ports.make_stage = [] { return std::make_unique<voices::IdentityStage>(); };
  ports.install = rig.ports();
  MicExtWorker worker(std::move(ports));
  for (int pass = 0; pass < 3; ++pass) worker.pass();
  EXPECT_TRUE(lines.empty());
  rig.focused = true;
  for (int pass = 0; pass < 5; ++pass) worker.pass();
  EXPECT_EQ(rig.installs.size(), 1u);
  EXPECT_EQ(lines,
            std::vector<std::string>{R"(Vesmor Microphone:  installing this build's driver: Failed("no room"))"});
}

// ---- The program's own driver ----------------------------------------------------------------

// PATH with a folder of fake programs in front, for the life of the object.
class FakePrograms {
 public:
  explicit FakePrograms(const fs::path& bin) : old_(std::getenv("PATH")) {
    const fs::path log = bin / "calls";
    for (const char* name : {"systemctl", "pw-cli"}) {
      // systemctl succeeds; pw-cli finds no PipeWire.
      write_text(bin / name, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + log.string() + "'\n" +
                                 (std::string(name) == "pw-cli" ? "exit 1\n" : "exit 0\n"));
      chmod((bin / name).c_str(), 0755);
    }
    setenv("PATH", (bin.string() + ":" + old_).c_str(), 1);
  }
  ~FakePrograms() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The product worker's ports with only the audio system's answers replaced (nobody reads the
// virtual microphone or captures audio), logging into `lines`.
MicExtPorts quiet_product_ports(const std::shared_ptr<App>& app, std::vector<std::string>* lines) {
  MicExtPorts ports = product_mic_ext_ports(app);
  ports.virtual_mic = [] { return std::optional<VirtualMicState>(); };
  ports.hear_yourself = [] { return false; };
  ports.analysis_on = [] { return false; };
  ports.install.another_app_capturing = [] { return false; };
  ports.log = [lines](const std::string& line) { lines->push_back(line); };
  return ports;
}

TEST(MicInstallProduct, TheCarriedDriverIsComparedAndInstalledIntoTheUsersFolders) {
  TempHome home;
  TempDir bin;
  FakePrograms fakes(bin.path());
  write_text(home.home() / ".config" / "alsa" / "asoundrc", "pcm.!default { type null }\n");

  // The setup step's services see the program's carried driver and no installed one.
  const SetupServices services = default_setup_services();
  const auto carried = services.resource_driver();
  ASSERT_TRUE(carried) << "the build carries the driver in its resources";
  EXPECT_TRUE(carried->second.hash && carried->second.hash->size() == 64);
  ASSERT_FALSE(services.installed_driver());
  ASSERT_TRUE(driver_needs_install(carried->second, services.installed_driver()));
  set_driver_needs_install();

  // The product worker installs it at its first pass with the main window's focus.
  auto app = std::make_shared<App>();
  std::vector<std::string> lines;
  MicExtWorker worker(quiet_product_ports(app, &lines));
  worker.pass();
  EXPECT_TRUE(driver_install_pending()) << "waits for the focus";
  app->window_focused = true;
  worker.pass();
  worker.pass();
  EXPECT_FALSE(driver_install_pending());
  EXPECT_EQ(lines, std::vector<std::string>{"Vesmor Microphone:  installing this build's driver: Done"});

  EXPECT_EQ(services.installed_driver(), carried->second);
  EXPECT_FALSE(driver_needs_install(carried->second, services.installed_driver()));
  const fs::path installed = *core::installed_mic_driver_dir();
  EXPECT_EQ(installed, home.home() / ".local/share/vesmor/VesmorMicrophone.driver");
  // The broker lets this program write the ring: its own resolved path, wherever it is installed.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(carried->second.writer, self);
  const std::string unit = read_text(home.home() / ".config/systemd/user/vesmor-mic-broker.service");
  EXPECT_NE(unit.find("ExecStart=\"" + (installed / "Contents" / "vesmor-mic-broker").string() + "\" --writer \"" +
                      self + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(read_text(bin.path() / "calls"),
            "systemctl --user daemon-reload\nsystemctl --user enable --now vesmor-mic-broker.socket\npw-cli info 0\n");
}

// The account's one driver: a copy with another data folder uses the installed one; once that is
// gone the worker says so at its first pass, and the install puts the driver into this copy's
// data folder and points the account's configuration there.
TEST(MicInstallProduct, ACopyWithAnotherDataFolderUsesTheAccountsDriverAndAGoneOneIsToldAndInstalledAgain) {
  TempHome home;
  TempDir bin;
  FakePrograms fakes(bin.path());
  const auto carried = carried_driver();
  ASSERT_TRUE(carried);
  const MicInstallPorts product = product_mic_install_ports([] { return true; });
  ASSERT_EQ(product.install(carried->first), InstallOutcome::done());
  const fs::path first = home.home() / ".local/share/vesmor/VesmorMicrophone.driver";
  ASSERT_EQ(account_mic_driver().named, first);

  setenv("XDG_DATA_HOME", (home.home() / "other").c_str(), 1);
  EXPECT_EQ(installed_driver(), carried->second);
  EXPECT_FALSE(driver_needs_install(carried->second, installed_driver()));
  EXPECT_EQ(product.problem(), std::nullopt);

  fs::remove_all(first / "Contents/alsa");
  EXPECT_FALSE(installed_driver());
  set_driver_needs_install();
  auto app = std::make_shared<App>();
  app->window_focused = true;
  std::vector<std::string> lines;
  MicExtWorker worker(quiet_product_ports(app, &lines));
  worker.pass();
  worker.pass();
  const fs::path asoundrc = home.home() / ".config/alsa/asoundrc";
  EXPECT_EQ(lines, (std::vector<std::string>{"Vesmor Microphone: the driver that " + asoundrc.string() +
                                                 " names isn't there (" + first.string() +
                                                 "): the installed Vesmor installs it again",
                                             "Vesmor Microphone:  installing this build's driver: Done"}));
  EXPECT_EQ(account_mic_driver().named, home.home() / "other/vesmor/VesmorMicrophone.driver");
  EXPECT_EQ(installed_driver(), carried->second);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vz::app
