#pragma once
// The running program's page as assistive technology reads it, through page-elements (AT-SPI on
// the session's bus): a GUI test waits for what a user would see before acting (a field there,
// enabled and focused, what it holds) and finds where to click by an element's name, instead of
// typing into whatever has the keys at that moment. Each read starts page-elements once (well
// under a second). One thread uses a PageReader.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::test {

// One element that shows on the page.
struct PageElement {
  std::string role;  // AT-SPI's role name: "entry", "push button", "page tab", …
  std::string name;  // its label as the page gives it
  std::string text;  // what an entry holds, or a paragraph's or a heading's words
  bool focused = false;
  bool enabled = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

class PageReader {
 public:
  // `tool`: page-elements; `program`: the name the program has on the bus ("vesmor"); `env`: the
  // session's variables (its D-Bus above all).
  PageReader(std::filesystem::path tool, std::string program, std::vector<std::pair<std::string, std::string>> env);

  // The elements that show, in page order; empty when the page can't be read (yet).
  std::vector<PageElement> elements() const;
  // The first one with that role and name.
  std::optional<PageElement> find(std::string_view role, std::string_view name) const;
  // Whether the entry of that name shows, enabled and with the focus: typed keys go there.
  bool field_ready(std::string_view name) const;
  // One line an element, for a failure's message.
  std::string describe() const;

 private:
  std::filesystem::path tool_;
  std::string program_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace vz::test
