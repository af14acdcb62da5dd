#pragma once
// The real command layer behind a test page: an App on a temporary data folder (seeded from a
// folder of data files when one is given) with the recording FakeBackend, its calls run by the
// real dispatcher, its events sent to the page's WebShell. Main thread.
#include <filesystem>
#include <memory>

#include "vz/shell/web_shell.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
struct AppHandle;
namespace test {
class FakeBackend;
}
}  // namespace vz::app

namespace vz::web::test {

class RealApp {
 public:
  explicit RealApp(const std::filesystem::path& seed = {});
  ~RealApp();
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  // The page's calls, for WebShellOptions::commands.
  vz::shell::CommandSink commands();
  // Where the App's events go from now on; detach() before that shell goes.
  void attach(vz::shell::WebShell& shell);
  void detach();

  vz::app::test::FakeBackend& backend() { return *backend_; }

 private:
  class PageShell;
  vz::test::TempDir data_;
  std::shared_ptr<vz::app::test::FakeBackend> backend_;
  std::shared_ptr<PageShell> shell_;
  std::shared_ptr<vz::app::AppHandle> handle_;
};

}  // namespace vz::web::test
