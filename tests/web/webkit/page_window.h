#pragma once
// One page in the shell's real window for the WebKitGTK tests: the WebShell with the options the
// test gives (asset table, bridge, early scripts, vzframe handler), shown so that snapshots have
// pixels, plus what a test reads back: script results, the console, policy violations, the DOM and
// PNG snapshots. Main thread only; the GTK main loop runs inside the waiting calls.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vz/shell/web_shell.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vz::web::test {

class PageWindow {
 public:
  // Opens the window and waits until the page has loaded (or `timeout` has passed: loaded() is
  // false then). The console and policy violations are recorded from document start; `prepare`
  // runs before the page starts loading (to add message handlers).
  explicit PageWindow(vz::shell::WebShellOptions options, std::function<void(PageWindow&)> prepare = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~PageWindow();

  vz::shell::WebShell& shell() { return *shell_; }
  WebKitUserContentManager* content() const;
  bool loaded() const { return loaded_; }

  // Runs `body` as the body of an async function in the page and answers its result as text
  // (JSON.stringify it for structures); "error: <message>" when it throws.
  std::string run_js(const std::string& body);

  // Saves the visible part of the page as a PNG; false with a log line when it fails. The async
  // form calls `done` from the main loop once the file is written (or failed).
  bool snapshot(const std::filesystem::path& file);
  void snapshot_async(const std::filesystem::path& file, std::function<void(bool written)> done);

  std::vector<std::string> console() const { return *console_; }
  std::vector<std::string> violations() const { return *violations_; }
  // Every resource the view loaded so far with the number of bytes it received (the page's own
  // address included), in the order they finished.
  std::vector<std::pair<std::string, std::size_t>> resources() const { return *resources_; }

  // Runs the main loop until `done` or the deadline; false on timeout.
  static bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<vz::shell::WebShell> shell_;
  bool loaded_ = false;
  std::shared_ptr<std::vector<std::string>> console_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::string>> violations_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::pair<std::string, std::size_t>>> resources_ =
      std::make_shared<std::vector<std::pair<std::string, std::size_t>>>();
};

// The product's context with `table` in place of the product page (null: the product page).
vz::shell::AppContext context_with(const vz::shell::AssetTable* table);

// The text of a file of `table`, or "" when it has none.
std::string asset_text(const vz::shell::AssetTable& table, std::string_view path);

// The snapshots the states step saved in `folder` (<name>.json each) as one JSON object
// {name: snapshot}; "{}" without any.
std::string saved_states_json(const std::filesystem::path& folder);

// Test-only harness pages, packed from the harness build (one folder per test file).
const vz::shell::AssetTable& harness_assets();

}  // namespace vz::web::test

namespace vz::shell {
const AssetTable& harness_assets();
}
