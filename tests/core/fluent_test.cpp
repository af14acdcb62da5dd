#include "vz/core/fluent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vz::core {
namespace {

std::shared_ptr<FluentBundle> make_bundle(std::string locale, std::string_view source) {
  auto bundle = std::make_shared<FluentBundle>(std::move(locale));
  const FluentResource resource = FluentResource::parse(source);
  EXPECT_EQ(resource.errors(), std::vector<std::string>{}) << "test source should parse cleanly";
  EXPECT_EQ(bundle->add_resource(resource), std::vector<std::string>{});
  return bundle;
}

std::string format(const FluentBundle& bundle, std::string_view id, const FluentArgs& args = {},
                   std::vector<std::string>* errors = nullptr) {
  return bundle.format(id, args, errors).value_or("<no message " + std::string(id) + ">");
}

// ---- Parsing and recovery ----

TEST(FluentParse, SkipsABrokenEntryAndKeepsTheOnesAround) {
  struct Case {
    const char* what;
    const char* source;
    const char* error;  // expected in the only error text
  };
  const Case cases[] = {
      {"unclosed placeable", "good-before = A\nbroken = { $x\ngood-after = B\n",
       "line 2: entry 'broken' skipped: unclosed placeable"},
      {"unclosed string", "good-before = A\nbroken = { \"text }\ngood-after = B\n",
       "line 2: entry 'broken' skipped: unclosed string literal"},
      {"no default variant", "good-before = A\nbroken = { $n ->\n    [one] x\n    [other] y\n}\ngood-after = B\n",
       "line 2: entry 'broken' skipped: expected a default variant (at line 5)"},
      {"no variants", "good-before = A\nbroken = { $n -> }\ngood-after = B\n",
       "line 2: entry 'broken' skipped: expected a variant"},
      {"unbalanced brace", "good-before = A\nbroken = text } more\ngood-after = B\n",
       "line 2: entry 'broken' skipped: unbalanced closing brace"},
      {"unknown escape", "good-before = A\nbroken = { \"\\q\" }\ngood-after = B\n",
       "line 2: entry 'broken' skipped: unknown escape sequence"},
      {"lower-case function", "good-before = A\nbroken = { number(1) }\ngood-after = B\n",
       "line 2: entry 'broken' skipped: function names must be upper case"},
      {"no value", "good-before = A\nbroken =\ngood-after = B\n",
       "line 2: entry 'broken' skipped: expected a value or an attribute (at line 3)"},
      {"empty attribute", "good-before = A\nbroken = x\n    .title =\ngood-after = B\n",
       "line 2: entry 'broken' skipped: expected a value for attribute .title (at line 4)"},
      {"stray text", "good-before = A\n\nthis is no entry\n[nor this]\n# comment\ngood-after = B\n",
       "line 3: text outside any entry ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FluentResource resource = FluentResource::parse(c.source);
    EXPECT_EQ(resource.errors(), std::vector<std::string>{c.error});
    FluentBundle bundle("en");
    EXPECT_TRUE(bundle.add_resource(resource).empty());
    EXPECT_EQ(format(bundle, "good-before"), "A");
    EXPECT_EQ(format(bundle, "good-after"), "B");
    EXPECT_FALSE(bundle.has_message("broken"));
  }
}

TEST(FluentParse, CommentsAndBlankLinesAreNoErrors) {
  const FluentResource resource = FluentResource::parse(
      "### Resource comment\n\n## Group\n# Message comment\nhello = Hello\n\n\n# trailing comment\n");
  EXPECT_TRUE(resource.errors().empty());
  EXPECT_EQ(resource.entries().size(), 1u);
}

TEST(FluentParse, HostileNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string deep = "deep = " + std::string(100000, '{') + "1" + std::string(100000, '}') + "\nafter = ok\n";
  const FluentResource resource = FluentResource::parse(deep);
  ASSERT_EQ(resource.errors().size(), 1u);
  EXPECT_NE(resource.errors()[0].find("nested too deeply"), std::string::npos);
  FluentBundle bundle("en");
  EXPECT_TRUE(bundle.add_resource(resource).empty());
  EXPECT_EQ(format(bundle, "after"), "ok");
}

TEST(FluentParse, EscapesThatAreNoCharactersBecomeTheReplacementCharacter) {
  // The JavaScript runtime stops loading the whole resource on \U110000; we keep going.
  auto bundle = make_bundle("en", "s = { \"\\ud800|\\U110000|\\U01F600|\\u00e9\" }\n");
  EXPECT_EQ(format(*bundle, "s"), "\uFFFD|\uFFFD|\U0001F600|\u00e9");
}

TEST(FluentParse, MultilineValuesLoseTheirCommonIndent) {
  auto bundle = make_bundle("en",
                            "block =\n"
                            "    First\n"
                            "      second\n"
                            "\n"
                            "    third\n"
                            "inline = One\n"
                            "  two\n"
                            "crlf =\r\n    a\r\n    b\r\n");
  EXPECT_EQ(format(*bundle, "block"), "First\n  second\n\nthird");
  EXPECT_EQ(format(*bundle, "inline"), "One\ntwo");
  EXPECT_EQ(format(*bundle, "crlf"), "a\nb");
}

// ---- Selectors and plural categories ----

TEST(FluentSelect, PluralCategoriesFollowEachLanguage) {
  constexpr std::string_view source =
      "files = { $n ->\n"
      "    [0] none\n"
      "    [one] one\n"
      "   *[other] { $n } other\n"
      "}\n";
  struct Case {
    const char* locale;
    double n;
    const char* text;
  };
  const Case cases[] = {
      {"en", 1, "one"},         {"en", -1, "one"},
      {"en", 0, "none"},        {"en", 2, "2 other"},
      {"en", 1.5, "1.5 other"}, {"en", 1.0004, "one"},  // shown as "1": still "one"
      {"en", 0.9999, "one"},    {"en", 1.0005, "1.001 other"},
      {"ja", 1, "1 other"},     {"ja", 0, "none"},
      {"ko", 1, "1 other"},     {"ko", 21, "21 other"},
      {"zh-TW", 1, "1 other"},  {"zh-TW", 1000000, "1,000,000 other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.n));
    auto bundle = make_bundle(c.locale, source);
    EXPECT_EQ(format(*bundle, "files", {{"n", c.n}}), c.text);
  }
}

TEST(FluentSelect, KeysMatchTextsNumbersAndLiterals) {
  auto bundle = make_bundle("en",
                            "pick = { $x ->\n"
                            "    [1] number one\n"
                            "    [a] letter a\n"
                            "   *[other] default\n"
                            "}\n"
                            "literal = { 1.0 ->\n"
                            "    [one] one\n"
                            "   *[other] other\n"
                            "}\n");
  EXPECT_EQ(format(*bundle, "pick", {{"x", 1.0}}), "number one");
  EXPECT_EQ(format(*bundle, "pick", {{"x", std::string("1")}}), "default");  // a text is no number
  EXPECT_EQ(format(*bundle, "pick", {{"x", std::string("a")}}), "letter a");
  // "1.0" shows a fraction digit, so its English category is "other".
  EXPECT_EQ(format(*bundle, "literal"), "other");
  std::vector<std::string> errors;
  EXPECT_EQ(format(*bundle, "pick", {}, &errors), "default");
  EXPECT_EQ(errors, std::vector<std::string>{"Unknown variable: $x"});
}

TEST(FluentSelect, NumbersPrintWithGroupingAndAtMostThreeDecimals) {
  auto bundle = make_bundle("en", "n = { $n }\nliterals = { 1.50 } { 0.0001 } { -0 }\n");
  struct Case {
    double n;
    const char* text;
  };
  const Case cases[] = {{1, "1"},
                        {1.5, "1.5"},
                        {1000000, "1,000,000"},
                        {0.1, "0.1"},
                        {0.0625, "0.063"},
                        {-1234.5678, "-1,234.568"},
                        {1e21, "1,000,000,000,000,000,000,000"},
                        {-2.5e-7, "-0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format(*bundle, "n", {{"n", c.n}}), c.text);
  }
  EXPECT_EQ(format(*bundle, "literals"), "1.50 0.0001 -0");
}

TEST(FluentSelect, NumbersCanPrintWithoutGrouping) {
  auto bundle = std::make_shared<FluentBundle>("ja", vz::core::FluentOptions{.group_thousands = false});
  (void)bundle->add_resource(FluentResource::parse("n = { $n } MB\n"));
  EXPECT_EQ(format(*bundle, "n", {{"n", 1500.0}}), "1500 MB");
  EXPECT_EQ(format(*bundle, "n", {{"n", -1234567.25}}), "-1234567.25 MB");
}

// ---- References ----

TEST(FluentReferences, MessagesTermsAndAttributes) {
  auto bundle = make_bundle("en",
                            "-brand = Vesmor\n"
                            "    .gender = neuter\n"
                            "-thing = { $case ->\n"
                            "    [plural] things\n"
                            "   *[singular] thing\n"
                            "}\n"
                            "login = Log in\n"
                            "    .title = Log in to { -brand }\n"
                            "intro = { login }: { login.title }\n"
                            "gender = { -brand.gender ->\n"
                            "    [neuter] it\n"
                            "   *[other] they\n"
                            "}\n"
                            "things = { -thing } / { -thing(case: \"plural\") }\n");
  EXPECT_EQ(format(*bundle, "intro"), "Log in: Log in to Vesmor");
  EXPECT_EQ(bundle->format_attribute("login", "title", {}), "Log in to Vesmor");
  EXPECT_EQ(format(*bundle, "gender"), "it");
  // A term sees only the arguments of its reference, never the message's.
  EXPECT_EQ(format(*bundle, "things", {{"case", std::string("plural")}}), "thing / things");
}

TEST(FluentReferences, MissingPiecesShowInBracesAndAreReported) {
  auto bundle = make_bundle("en",
                            "attrs =\n    .only = x\n"
                            "m = {$x} {nowhere} {attrs} {attrs.none} {-none} {NUMBER(1)}\n"
                            "a = { b }\nb = { a }\n");
  std::vector<std::string> errors;
  EXPECT_EQ(format(*bundle, "m", {}, &errors), "{$x} {nowhere} {attrs} {attrs.none} {-none} {NUMBER()}");
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Unknown variable: $x", "Unknown message: nowhere", "No value: attrs",
                                      "Unknown attribute: none", "Unknown term: -none", "Unknown function: NUMBER()"}));
  errors.clear();
  EXPECT_EQ(format(*bundle, "a", {}, &errors), "{???}");
  EXPECT_EQ(errors, std::vector<std::string>{"Cyclic reference"});
  EXPECT_EQ(bundle->format("attrs", {}), std::nullopt);
}

TEST(FluentReferences, ExpansionIsCappedAgainstMessageBombs) {
  std::string source = "l0 = lol\n";
  for (int level = 1; level <= 6; ++level) {
    source += "l" + std::to_string(level) + " =";
    for (int i = 0; i < 10; ++i) source += " {l" + std::to_string(level - 1) + "}";
    source += "\n";
  }
  auto bundle = make_bundle("en", source);
  std::vector<std::string> errors;
  EXPECT_EQ(format(*bundle, "l6", {}, &errors), "{???}");
  EXPECT_EQ(errors, std::vector<std::string>{"Too many placeables expanded: 101, max allowed is 100"});
}

// ---- Bundles, catalogues and the current catalogue ----

TEST(FluentBundle, AnIdDefinedTwiceKeepsItsFirstDefinition) {
  FluentBundle bundle("en");
  EXPECT_TRUE(bundle.add_resource(FluentResource::parse("dup = first\n-t = one\n")).empty());
  EXPECT_EQ(bundle.add_resource(FluentResource::parse("dup = second\n-t = two\nnew = { -t }\n")),
            (std::vector<std::string>{"Attempt to override an existing message: \"dup\"",
                                      "Attempt to override an existing term: \"-t\""}));
  EXPECT_EQ(format(bundle, "dup"), "first");
  EXPECT_EQ(format(bundle, "new"), "one");
}

class FluentCatalogTest : public testing::Test {
 protected:
  void TearDown() override { set_catalog(nullptr); }

  std::shared_ptr<const FluentBundle> en_ = make_bundle("en",
                                                        "hello = Hello\n"
                                                        "wait = Wait { $seconds ->\n"
                                                        "    [one] one second\n"
                                                        "   *[other] { $seconds } seconds\n"
                                                        "}\n"
                                                        "greet = Hi { $name } from { $place }\n"
                                                        "label-only = Label in English\n");
  std::shared_ptr<const FluentBundle> ja_ = make_bundle("ja",
                                                        "wait = { $seconds } 秒お待ちください\n"
                                                        "label-only =\n    .label = ラベル\n");
  std::shared_ptr<const Catalog> catalog_ =
      std::make_shared<Catalog>(std::vector<std::shared_ptr<const FluentBundle>>{ja_, en_});
};

TEST_F(FluentCatalogTest, FallsBackAlongTheChainAndGivesUnknownIdsBack) {
  EXPECT_EQ(catalog_->format("wait", {{"seconds", 3.0}}), "3 秒お待ちください");
  EXPECT_EQ(catalog_->format("hello"), "Hello");                  // only in English
  EXPECT_EQ(catalog_->format("label-only"), "Label in English");  // Japanese has no value
  EXPECT_EQ(catalog_->format("no-such-id"), "no-such-id");
  EXPECT_EQ(catalog_->try_format("no-such-id"), std::nullopt);
}

TEST_F(FluentCatalogTest, LookupsUseTheInstalledCatalogue) {
  EXPECT_EQ(t("hello"), "hello");  // nothing installed yet
  set_catalog(std::make_shared<Catalog>(std::vector<std::shared_ptr<const FluentBundle>>{en_}));
  EXPECT_EQ(t("hello"), "Hello");
  EXPECT_EQ(t("wait", "seconds", 1), "Wait one second");
  EXPECT_EQ(t("wait", "seconds", 7.5), "Wait 7.5 seconds");
  EXPECT_EQ(ts("greet", {{"name", "Ada"}, {"place", "Oslo"}}), "Hi Ada from Oslo");
  EXPECT_EQ(ts("greet", {{"name", "Ada"}, {"name", "Bo"}}), "Hi Bo from {$place}");  // the later pair wins
  EXPECT_EQ(t_args("greet", {{"name", std::string("Ada")}, {"place", 2.0}}), "Hi Ada from 2");
  EXPECT_EQ(t("unknown-id", "n", 1), "unknown-id");
  set_catalog(catalog_);
  EXPECT_EQ(t("wait", "seconds", 2), "2 秒お待ちください");
}

TEST_F(FluentCatalogTest, ReadersSeeOneWholeCatalogueWhileItIsSwapped) {
  auto english = std::make_shared<Catalog>(std::vector<std::shared_ptr<const FluentBundle>>{en_});
  set_catalog(english);
  constexpr int kReaders = 4;
  std::latch started(kReaders + 1);
  std::atomic<bool> done = false;
  std::atomic<int> wrong = 0;
  std::vector<std::jthread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      started.arrive_and_wait();
      while (!done.load()) {
        const std::string text = t("wait", "seconds", 2);
        if (text != "Wait 2 seconds" && text != "2 秒お待ちください") ++wrong;
      }
    });
  }
  started.arrive_and_wait();
  for (int i = 0; i < 2000; ++i) set_catalog(i % 2 ? english : catalog_);
  done = true;
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vz::core
