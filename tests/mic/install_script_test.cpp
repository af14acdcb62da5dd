// The driver's install script on the bundle the build carries, in a temporary home: where each
// file goes, what becomes of the user's own asoundrc, what a second run does, what a copy with
// another data folder does, that arecord opens the installed module through the user's ALSA
// configuration, and that the account's ALSA still works once the driver's folder went away.
// systemctl and pw-cli are fakes on PATH that log their arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "mic_test_support.h"
#include "vz/core/hash.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::mic::test::Child;
using vz::test::read_text;
using vz::test::write_text;

const fs::path kCarried = VZ_CARRIED_DRIVER;
constexpr const char* kWriter = "/opt/vesmor app/bin/vesmor";

class InstallScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"systemctl", "pw-cli"}) {
      // pw-cli finds no PipeWire; systemctl fails when the test asks it to.
      write_text(bin() / name,
                 std::string("#!/bin/sh\necho \"") + name + " $*\" >> '" + calls().string() + "'\n" +
                     (std::string(name) == "pw-cli" ? "exit 1\n"
                                                    : "[ ! -e '" + (bin() / "fail").string() +
                                                          "' ] || { echo 'Failed to connect to bus' >&2; exit 1; }\n"));
      chmod((bin() / name).c_str(), 0755);
    }
  }

  fs::path home() const { return runtime_.home(); }
  fs::path bin() const { return home() / "bin"; }
  fs::path calls() const { return home() / "calls"; }
  fs::path config() const { return home() / "config"; }
  fs::path installed(const std::string& data = "data") const {
    return home() / data / "vesmor/VesmorMicrophone.driver";
  }
  fs::path asoundrc() const { return config() / "alsa/asoundrc"; }
  std::string include_line(const std::string& data = "data") const {
    return "@hooks [ { func load files [ \"" + (installed(data) / "Contents/alsa/asound-vesmor.conf").string() +
           "\" ] errors false } ] # Vesmor Microphone\n";
  }
  std::string broker_unit() const { return read_text(config() / "systemd/user/vesmor-mic-broker.service"); }

  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home() / data_).string()},
            {"XDG_CONFIG_HOME", config().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin"}};
  }

  // Whether an ALSA program of the account opens a device (the null one, which needs nothing of
  // ours) with that configuration folder.
  bool alsa_opens(const std::string& device) {
    auto o = Child::hosting_our_module({VZ_ARECORD, "-D", device, "-f", "FLOAT_LE", "-c", "1", "-r", "48000", "-s",
                                        "480", "-t", "raw", (home() / "out.raw").string()});
    o.env = {{"XDG_CONFIG_HOME", config().string()}};
    Child arecord(o);
    return arecord.wait_exit() == 0;
  }

  // Runs the script; its exit status, and its standard error in `err`.
  int install(std::vector<std::string> args, std::vector<std::string>* err = nullptr) {
    auto o = Child::with_argv({"/bin/bash", VZ_INSTALL_SCRIPT});
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env();
    Child script(o);
    const int status = script.wait_exit();
    if (err != nullptr) *err = script.lines();
    return status;
  }
  int install() { return install({kCarried.string(), kWriter}); }

  // Every file under home except the fakes and their log, with its content's hash.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home())) {
      if (!e.is_regular_file() || e.path().parent_path() == bin() || e.path() == calls()) continue;
      out[fs::relative(e.path(), home()).string()] = vz::core::sha256_hex(read_text(e.path()));
    }
    return out;
  }

  vz::mic::test::TempRuntime runtime_;
  std::string data_ = "data";  // this copy's data folder, below home
};

TEST_F(InstallScriptTest, PutsEveryPieceInTheUsersFoldersAndASecondRunChangesNothing) {
  const std::string users = "pcm.!default { type null }\n# the last line has no line end";
  write_text(asoundrc(), users);
  ASSERT_EQ(install(), 0);

  // The bundle, as carried, except that ALSA finds the module by its installed path.
  for (const char* file : {"Info.plist", "vesmor-mic-broker", "libasound_module_pcm_vesmor.so",
                           "pipewire/vesmor-mic.conf", "systemd/vesmor-mic-broker.socket"}) {
    EXPECT_EQ(read_text(installed() / "Contents" / file), read_text(kCarried / "Contents" / file)) << file;
  }
  // The broker is a program its user can run but not read: the kernel starts it private.
  EXPECT_EQ(fs::status(installed() / "Contents/vesmor-mic-broker").permissions(),
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  const std::string alsa = read_text(installed() / "Contents/alsa/asound-vesmor.conf");
  EXPECT_NE(alsa.find("lib \"" + (installed() / "Contents/libasound_module_pcm_vesmor.so").string() + "\""),
            std::string::npos)
      << alsa;
  // The broker's units, its program in the installed copy and the writer it allows.
  const std::string unit = broker_unit();
  EXPECT_NE(unit.find("\nExecStart=\"" + (installed() / "Contents/vesmor-mic-broker").string() + "\" --writer \"" +
                      kWriter + "\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(read_text(config() / "systemd/user/vesmor-mic-broker.socket"),
            read_text(kCarried / "Contents/systemd/vesmor-mic-broker.socket"));
  EXPECT_EQ(read_text(config() / "pipewire/pipewire.conf.d/vesmor-mic.conf"),
            read_text(kCarried / "Contents/pipewire/vesmor-mic.conf"));
  // The user's file keeps every byte; only our line is added.
  EXPECT_EQ(read_text(asoundrc()), users + "\n" + include_line());
  EXPECT_EQ(read_text(calls()),
            "systemctl --user daemon-reload\n"
            "systemctl --user enable --now vesmor-mic-broker.socket\n"
            "pw-cli info 0\n");
  // Nothing of the staging is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);

  const auto first = files();
  ASSERT_EQ(install(), 0);
  EXPECT_EQ(files(), first);
  EXPECT_NE(read_text(calls()).find("systemctl --user try-restart vesmor-mic-broker.service\n"), std::string::npos);

  // arecord, with that configuration folder, opens the installed module: its status line shows.
  auto o = Child::hosting_our_module({VZ_ARECORD, "-v", "-D", "vesmor", "-f", "FLOAT_LE", "-c", "1", "-r", "48000",
                                      "-s", "4800", "-t", "raw", (home() / "out.raw").string()});
  o.env = {{"XDG_CONFIG_HOME", config().string()}};
  Child arecord(o);
  EXPECT_EQ(arecord.wait_exit(), 0);
  bool opened = false;
  for (const auto& line : arecord.lines()) opened |= line.starts_with("Vesmor Microphone: feed: ");
  EXPECT_TRUE(opened);
}

TEST_F(InstallScriptTest, OurOwnEarlierLineIsReplacedAndALinkedAsoundrcStaysALink) {
  const std::string users = "# mine\n<" + (home() / "elsewhere/asound-vesmor.conf").string() +
                            "> # Vesmor Microphone\npcm.x { type null }\n";
  write_text(home() / "dotfiles/asoundrc", users);
  fs::create_directories(asoundrc().parent_path());
  fs::create_symlink(home() / "dotfiles/asoundrc", asoundrc());
  ASSERT_EQ(install(), 0);
  EXPECT_TRUE(fs::is_symlink(asoundrc()));
  EXPECT_EQ(read_text(home() / "dotfiles/asoundrc"), "# mine\n" + include_line() + "pcm.x { type null }\n");
}

TEST_F(InstallScriptTest, ADriverFolderThatWentAwayLeavesTheAccountsSoundAsItWas) {
  ASSERT_EQ(install(), 0);
  ASSERT_TRUE(alsa_opens("vesmor"));
  fs::remove_all(home() / "data");
  // Every ALSA program of the account (PipeWire's devices among them) reads the asoundrc: it
  // still opens the devices that aren't ours.
  EXPECT_TRUE(alsa_opens("null"));
  EXPECT_FALSE(alsa_opens("vesmor"));
  // The next install puts it back, with the same line.
  ASSERT_EQ(install(), 0);
  EXPECT_TRUE(alsa_opens("vesmor"));
  EXPECT_EQ(read_text(asoundrc()), include_line());
}

TEST_F(InstallScriptTest, ACopyWithAnotherDataFolderKeepsTheAccountsOneInstall) {
  ASSERT_EQ(install(), 0);
  const std::string unit = broker_unit();
  const std::string line = include_line();
  // A copy started with another data folder updates the named install in place and moves nothing.
  data_ = "other data";
  fs::remove(installed() / "Contents/vesmor-mic-broker");  // something for the update to mend
  ASSERT_EQ(install(), 0);
  EXPECT_FALSE(fs::exists(home() / "other data"));
  EXPECT_TRUE(fs::exists(installed() / "Contents/vesmor-mic-broker"));
  EXPECT_EQ(broker_unit(), unit);
  EXPECT_EQ(read_text(asoundrc()), line);
  EXPECT_EQ(std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()), 1);

  // Once the named driver is gone (or broken), the install moves to this copy's data folder.
  for (const char* gone : {"", "Contents/Info.plist", "Contents/alsa/asound-vesmor.conf"}) {
    SCOPED_TRACE(gone);
    data_ = "data";
    ASSERT_EQ(install(), 0);
    fs::remove_all(installed() / gone);
    data_ = "other data";
    ASSERT_EQ(install(), 0);
    EXPECT_EQ(read_text(asoundrc()), include_line("other data"));
    EXPECT_NE(broker_unit().find("ExecStart=\"" + (installed("other data") / "Contents/vesmor-mic-broker").string()),
              std::string::npos);
    EXPECT_TRUE(alsa_opens("vesmor"));
    fs::remove_all(home() / "other data");
    fs::remove_all(home() / "data");
  }
}

TEST_F(InstallScriptTest, RefusalsAndFailuresExplainThemselves) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool asoundrc_is_a_folder;
    bool systemctl_fails;
    const char* message;
    bool changes_nothing;
  };
  const std::vector<Row> rows = {
      {"unreadable asoundrc", {kCarried.string(), kWriter}, true, false, "can't read", true},
      {"one argument", {kCarried.string()}, false, false, "usage: install.sh", true},
      {"relative writer", {kCarried.string(), "bin/vesmor"}, false, false, "must be an absolute path", true},
      {"no bundle", {(home() / "none").string(), kWriter}, false, false, "no driver bundle", true},
      {"systemctl fails", {kCarried.string(), kWriter}, false, true, "Failed to connect to bus", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home() / "data");
    fs::remove_all(config());
    fs::remove(bin() / "fail");
    if (row.asoundrc_is_a_folder) fs::create_directories(asoundrc());
    if (row.systemctl_fails) write_text(bin() / "fail", "");
    std::vector<std::string> err;
    EXPECT_NE(install(row.args, &err), 0);
    std::string text;
    for (const auto& line : err) text += line + "\n";
    EXPECT_NE(text.find(row.message), std::string::npos) << text;
    // The bundle is never left looking installed: the next start tries again.
    EXPECT_FALSE(fs::exists(installed() / "Contents/Info.plist"));
    if (!row.changes_nothing) continue;
    EXPECT_FALSE(fs::exists(home() / "data"));
    EXPECT_FALSE(fs::exists(config() / "systemd"));
    EXPECT_FALSE(fs::exists(config() / "pipewire"));
  }
}

}  // namespace
