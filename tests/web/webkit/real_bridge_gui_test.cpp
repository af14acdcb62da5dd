// The product page over the real command layer: an App with the recording backend, run by the
// real dispatcher, with the language the app itself chooses.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "page_window.h"
#include "real_app.h"
#include "vz/app/state/language.h"
#include "vz/core/json.h"
#include "vz/shell/glib_main_queue.h"

namespace vz::web::test {
namespace {

// The window goes before the app: detach the app from it then.
struct AppPage {
  RealApp& app;
  std::unique_ptr<PageWindow> window;
  ~AppPage() { app.detach(); }
  PageWindow* operator->() { return window.get(); }
};

AppPage open_with(RealApp& app, std::string language_tag) {
  vz::shell::WebShellOptions options;
  options.context = context_with(nullptr);
  options.language_tag = std::move(language_tag);
  options.commands = app.commands();
  return {app,
          std::make_unique<PageWindow>(std::move(options), [&](PageWindow& window) { app.attach(window.shell()); })};
}

TEST(RealBridge, ACommandDeliversItsStateBeforeItsAnswer) {
  RealApp app;
  auto window = open_with(app, "en");
  ASSERT_TRUE(window->loaded());
  const auto parsed = vz::core::parse_json(window->run_js(R"JS(
    const order = [];
    const stop = window.__VZ__.listen("state", (state) => order.push("state " + state.settings.theme));
    const answer = await window.__VZ__.invoke("set_theme", { theme: "dark" });
    order.push("answer");
    stop();
    let refused;
    try { await window.__VZ__.invoke("set_theme", { theme: 7 }); } catch (e) { refused = e; }
    return JSON.stringify({ order, refused: typeof refused });)JS"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["order"].at(0), "state dark");
  EXPECT_EQ((*parsed)["order"].back(), "answer");
  EXPECT_EQ((*parsed)["refused"], "string") << "errors reach the page as text";
}

TEST(RealBridge, TheLanguageTheAppChoosesIsThePagesRootLanguage) {
  setenv("LANGUAGE", "ja_JP:en", 1);
  RealApp app;
  auto window = open_with(app, vz::app::pick_language(vz::app::preferred_languages()));
  ASSERT_TRUE(window->loaded());
  PageWindow::run_until([&] { return window->run_js("return document.documentElement.lang;") == "ja"; },
                        std::chrono::seconds(10));
  EXPECT_EQ(window->run_js("return document.documentElement.lang;"), "ja");
}

}  // namespace
}  // namespace vz::web::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  vz::shell::make_process_queue();
  return RUN_ALL_TESTS();
}
