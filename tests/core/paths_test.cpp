#include "vz/core/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "vz/test/temp_dir.h"

namespace fs = std::filesystem;
using vz::core::PathError;
using vz::test::TempDir;
using vz::test::TempHome;

namespace {

// Sets (or, given nothing, unsets) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Folder {
  const char* name;
  std::function<std::expected<fs::path, PathError>()> resolve;
  const char* xdg_var;
  const char* default_base;  // under HOME when the variable is not usable
  const char* below;         // what follows the base
};

const Folder kFolders[] = {
    {"data", vz::core::data_dir, "XDG_DATA_HOME", ".local/share", "com.vesmor.desktop"},
    {"cache", vz::core::cache_dir, "XDG_CACHE_HOME", ".cache", "com.vesmor.desktop"},
    {"log dir", vz::core::log_dir, "XDG_STATE_HOME", ".local/state", "vesmor"},
    {"log file", vz::core::log_file, "XDG_STATE_HOME", ".local/state", "vesmor/vesmor.log"},
    {"config home", vz::core::config_home, "XDG_CONFIG_HOME", ".config", ""},
    {"mic driver", vz::core::installed_mic_driver_dir, "XDG_DATA_HOME", ".local/share",
     "vesmor/VesmorMicrophone.driver"},
};

}  // namespace

TEST(Paths, FollowXdgVariablesAndIgnoreEmptyOrRelativeOnes) {
  TempHome home;
  const fs::path elsewhere = home.home() / "elsewhere";
  struct Value {
    std::optional<std::string> xdg;
    bool used;
  };
  const Value values[] = {
      {elsewhere.string(), true},
      {std::nullopt, false},
      {"", false},
      {"relative/dir", false},
  };
  for (const Folder& folder : kFolders) {
    for (const Value& value : values) {
      SCOPED_TRACE(std::string(folder.name) + " with " + folder.xdg_var + "=" + value.xdg.value_or("(unset)"));
      ScopedEnv xdg(folder.xdg_var, value.xdg);
      const fs::path base = value.used ? elsewhere : home.home() / folder.default_base;
      auto resolved = folder.resolve();
      ASSERT_TRUE(resolved) << resolved.error().detail;
      EXPECT_EQ(*resolved, base / folder.below);
    }
  }
}

TEST(Paths, WithoutAbsoluteHomeOrXdgVariableAreErrors) {
  TempHome home;
  const std::optional<std::string> homes[] = {std::nullopt, "", "relative-home"};
  for (const Folder& folder : kFolders) {
    for (const auto& home_value : homes) {
      SCOPED_TRACE(std::string(folder.name) + " with HOME=" + home_value.value_or("(unset)"));
      ScopedEnv no_home("HOME", home_value);
      ScopedEnv no_xdg(folder.xdg_var, std::nullopt);
      auto resolved = folder.resolve();
      ASSERT_FALSE(resolved);
      EXPECT_NE(resolved.error().detail.find(folder.xdg_var), std::string::npos);
    }
  }
}

TEST(Paths, RuntimeDirOnlyFromItsVariable) {
  TempHome home;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(vz::core::runtime_dir().value(), fs::path("/run/user/1000"));
  }
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("run")}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_FALSE(vz::core::runtime_dir());  // no fallback under HOME
  }
}

TEST(Paths, ResourcesBesideTheInstalledExecutable) {
  TempDir prefix;
  fs::create_directories(prefix.path() / "bin");
  const fs::path executable = prefix.path() / "bin/vesmor";

  // Outside the build tree and with no share/vesmor: nothing to fall back on.
  EXPECT_FALSE(vz::core::resource_dir_for(executable));

  fs::create_directories(prefix.path() / "share/vesmor");
  EXPECT_EQ(vz::core::resource_dir_for(executable).value(), prefix.path() / "share/vesmor");
}

TEST(Paths, ResourcesOfTheBuildTreeForItsOwnExecutables) {
  // This test runs from the build tree, whose share/vesmor the build creates.
  auto resources = vz::core::resource_dir();
  ASSERT_TRUE(resources) << resources.error().detail;
  EXPECT_TRUE(fs::is_directory(*resources));
  EXPECT_EQ(resources->filename(), "vesmor");
  EXPECT_EQ(resources->parent_path().filename(), "share");
}

TEST(ChildPath, JoinsPlainNames) {
  const fs::path folder = "/data/chats";
  for (const char* name : {"settings.json", "look 1", "..hidden", "a..b", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(name);
    auto joined = vz::core::child_path(folder, name);
    ASSERT_TRUE(joined) << joined.error().detail;
    EXPECT_EQ(*joined, folder / name);
    EXPECT_EQ(joined->parent_path(), folder);
  }
}

TEST(ChildPath, RefusesNamesThatLeaveTheFolder) {
  using namespace std::string_literals;
  const std::string names[] = {"", ".", "..", "../settings.json", "a/b", "/etc/passwd", "sub/", "a\0b"s};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    auto joined = vz::core::child_path("/data/chats", name);
    ASSERT_FALSE(joined) << *joined;
    EXPECT_NE(joined.error().detail.find("/data/chats"), std::string::npos);
  }
}

// A text said to be normal is exactly what normalising gives; the others are left to normalising.
TEST(IsLexicallyNormal, OnlyTextsThatNormaliseToThemselves) {
  const std::pair<const char*, bool> cases[] = {
      {"/tmp/vz/chats/look/crop1.png", true},
      {"chats/a.png", true},
      {"a", true},
      {"/a", true},
      {".hidden/..name", true},
      {"", false},
      {"/", false},
      {"a/", false},
      {"//a", false},
      {"a//b", false},
      {"/a/./b", false},
      {"/a/../b", false},
      {".", false},
      {"..", false},
      {"a/.", false},
      {"../a", false},
  };
  for (const auto& [text, normal] : cases) {
    EXPECT_EQ(vz::core::is_lexically_normal(text), normal) << text;
    if (normal) {
      EXPECT_EQ(fs::path(text).lexically_normal().native(), text);
    }
  }
}
