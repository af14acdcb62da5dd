#pragma once
// The real command layer behind a test page: an App on a temporary data folder (seeded from a
// folder of data files when one is given) with the recording FakeBackend, or with the product
// backend whose cloud client talks to a service at `service_origin` (the local service), its calls
// run by the real dispatcher, its events sent to the page's WebShell. Main thread.
#include <filesystem>
#include <memory>
#include <string>

#include "vz/shell/web_shell.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
struct AppHandle;
}  // namespace vz::app
namespace vz::backend {
class Backend;
}  // namespace vz::backend

namespace vz::web::test {

class RealApp {
 public:
  explicit RealApp(const std::filesystem::path& seed = {}, const std::string& service_origin = {});
  ~RealApp();
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  // The page's calls, for WebShellOptions::commands.
  vz::shell::CommandSink commands();
  // Where the App's events go from now on; detach() before that shell goes.
  void attach(vz::shell::WebShell& shell);
  void detach();

 private:
  class PageShell;
  vz::test::TempDir data_;
  std::shared_ptr<vz::backend::Backend> backend_;
  std::shared_ptr<PageShell> shell_;
  std::shared_ptr<vz::app::AppHandle> handle_;
};

}  // namespace vz::web::test
