// Fluent messages: our own formatter for the subset of Fluent our catalogues use.
//
// Resources are parsed leniently, the way the JavaScript Fluent runtime does it: an entry
// that does not parse is skipped (its error is kept) and the rest of the resource still
// loads. Formatting never fails either: a missing variable or reference is shown in braces
// ("{$x}", "{msg}", "{-term}") and an error is recorded, so a broken translation shows up
// as a readable text instead of an empty one. Placeables are never wrapped in directional
// isolation marks.
//
// Threads: parsed resources, bundles and catalogues are immutable once built and may be
// shared between threads. The current catalogue is swapped atomically.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vz::core {

// A message argument: a number (formatted by the bundle's language rules) or a text.
using FluentValue = std::variant<double, std::string>;
using FluentArgs = std::map<std::string, FluentValue, std::less<>>;

namespace fluent {
struct Entry;  // a parsed message or term; see fluent_ast.h
}

// The entries of one .ftl text. Parsing never fails: entries with syntax errors are left
// out and described in errors() ("line 4: entry 'x' skipped: expected a default variant
// (at line 7)"); text between entries that is neither blank nor a comment is reported too.
class FluentResource {
 public:
  static FluentResource parse(std::string_view source);

  const std::vector<std::shared_ptr<const fluent::Entry>>& entries() const { return entries_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::shared_ptr<const fluent::Entry>> entries_;
  std::vector<std::string> errors_;
};

struct FluentOptions {
  // "1,000" when true, as the page's runtime prints numbers by default; "1000" when false,
  // as the app's own messages want them.
  bool group_thousands = true;
};

// The messages and terms of one language.
class FluentBundle {
 public:
  // locale: a language tag such as "en", "ja", "ko", "zh-TW"; it picks the plural rules
  // and number formatting. Languages other than these four get the English rules.
  explicit FluentBundle(std::string locale, FluentOptions options = {});

  const std::string& locale() const { return locale_; }
  const FluentOptions& options() const { return options_; }

  // Adds the resource's messages and terms. An id that is already present keeps its first
  // definition; each such id gives one error text in the result.
  [[nodiscard]] std::vector<std::string> add_resource(const FluentResource& resource);

  bool has_message(std::string_view id) const;

  // The message's value formatted with args; nothing when the bundle has no such message
  // or the message has no value. Formatting problems are appended to errors (when given)
  // and the text is produced anyway.
  std::optional<std::string> format(std::string_view id, const FluentArgs& args,
                                    std::vector<std::string>* errors = nullptr) const;
  // The same for one attribute of the message ("id.attribute" in a placeable).
  std::optional<std::string> format_attribute(std::string_view id, std::string_view attribute, const FluentArgs& args,
                                              std::vector<std::string>* errors = nullptr) const;

  // Lookups for the formatter; null when absent. Term ids include their leading '-'.
  const fluent::Entry* find_message(std::string_view id) const;
  const fluent::Entry* find_term(std::string_view id) const;

 private:
  std::string locale_;
  FluentOptions options_;
  std::map<std::string, std::shared_ptr<const fluent::Entry>, std::less<>> messages_;
  std::map<std::string, std::shared_ptr<const fluent::Entry>, std::less<>> terms_;
};

// Bundles in fallback order: the chosen language first, then English. A message is
// formatted by the first bundle that has it with a value.
class Catalog {
 public:
  explicit Catalog(std::vector<std::shared_ptr<const FluentBundle>> chain);

  // The formatted message, or the id itself when no bundle of the chain has it.
  std::string format(std::string_view id, const FluentArgs& args = {},
                     std::vector<std::string>* errors = nullptr) const;
  // The same, but nothing when no bundle has the id.
  std::optional<std::string> try_format(std::string_view id, const FluentArgs& args = {},
                                        std::vector<std::string>* errors = nullptr) const;

  const std::vector<std::shared_ptr<const FluentBundle>>& chain() const { return chain_; }

 private:
  std::vector<std::shared_ptr<const FluentBundle>> chain_;
};

// The catalogue that t, ts and t_args use. Until one is installed (or after installing
// null) every lookup gives its id back. Safe to call from any thread at any time.
void set_catalog(std::shared_ptr<const Catalog> catalog);
std::shared_ptr<const Catalog> current_catalog();

// The message in the current language, with no argument or one number argument
// (for example t("cloud-job-too-short", "seconds", 30)).
std::string t(std::string_view id);
std::string t(std::string_view id, std::string_view name, double value);
// The message with text arguments; a later pair with the same name replaces an earlier one.
std::string ts(std::string_view id, std::initializer_list<std::pair<std::string_view, std::string_view>> args);
// The message with any mix of number and text arguments.
std::string t_args(std::string_view id, const FluentArgs& args);

}  // namespace vz::core
