#include "vz/shell/login_items.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vz/core/paths.h"
#include "vz/test/temp_dir.h"

namespace vz::shell {
namespace {
namespace fs = std::filesystem;

TEST(LoginItems, QuotesTheExecutableByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/vesmor", R"("/usr/bin/vesmor")"},
      {"/opt/My App/vesmor", R"("/opt/My App/vesmor")"},
      {"/o/$HOME/`id`/\"q\"", R"("/o/\\$HOME/\\`id\\`/\\"q\\"")"},
      {"/o/100%/x", R"("/o/100%%/x")"},
      {"/o/back\\slash", R"("/o/back\\\\slash")"},
      {"/o/new\nline", R"("/o/new\nline")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_exec_argument(c.path), c.exec);
  }
}

TEST(LoginItems, RegistersAndUnregistersTheAutostartEntry) {
  vz::test::TempHome home;
  XdgLoginItems items("/opt/My App/vesmor");
  auto path = items.entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, *vz::core::config_home() / "autostart" / "com.vesmor.desktop.desktop");
  EXPECT_EQ(items.is_registered(), false);

  ASSERT_TRUE(items.register_app());
  EXPECT_EQ(items.is_registered(), true);
  EXPECT_EQ(vz::test::read_text(*path),
            "[Desktop Entry]\nType=Application\nName=Vesmor\n"
            "Exec=\"/opt/My App/vesmor\" --hidden\nX-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(items.unregister_app());
  EXPECT_EQ(items.is_registered(), false);
  EXPECT_TRUE(items.unregister_app()) << "removing a missing entry is not an error";
}

TEST(LoginItems, AFolderInTheEntrysPlaceIsAnError) {
  vz::test::TempHome home;
  XdgLoginItems items("/usr/bin/vesmor");
  auto path = items.entry_path();
  ASSERT_TRUE(path);
  fs::create_directories(*path / "inside");
  auto registered = items.register_app();
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("com.vesmor.desktop.desktop"), std::string::npos);
}

}  // namespace
}  // namespace vz::shell
