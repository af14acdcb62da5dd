// The parsed form of Fluent entries, shared by the parser and the formatter.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::core::fluent {

struct Expression;

// One piece of a pattern: literal text, or a placeable when `placeable` is set.
struct PatternElement {
  std::string text;
  std::unique_ptr<Expression> placeable;
};

// A message, attribute or variant value. Its address identifies it while formatting
// (to catch a message that refers to itself).
struct Pattern {
  std::vector<PatternElement> elements;
};

struct Variant;

struct Expression {
  enum class Kind {
    kString,         // "text": `text` holds the unescaped value
    kNumber,         // 1.50: `number` and `precision` (digits after the point, here 2)
    kVariable,       // $name
    kMessage,        // msg or msg.attr
    kTerm,           // -term, -term.attr, -term(name: "value")
    kFunction,       // NAME(arguments)
    kNamedArgument,  // name: literal, inside a call; the literal is arguments[0]
    kSelect,         // selector -> variants
  };
  Kind kind = Kind::kString;
  std::string text;       // string literal value
  std::string name;       // variable, message, term (without '-'), function or argument name
  std::string attribute;  // message or term attribute; empty when none
  double number = 0;
  int precision = 0;
  std::vector<Expression> arguments;     // call arguments, positional and named
  std::unique_ptr<Expression> selector;  // select expressions only
  std::vector<Variant> variants;
  std::size_t default_variant = 0;
};

struct Variant {
  Expression key;  // a kString (identifier) or kNumber key
  Pattern value;
};

struct Entry {
  std::string id;  // terms keep their leading '-'
  std::optional<Pattern> value;
  std::vector<std::pair<std::string, Pattern>> attributes;  // names are unique

  const Pattern* attribute(std::string_view name) const {
    for (const auto& [attribute_name, pattern] : attributes)
      if (attribute_name == name) return &pattern;
    return nullptr;
  }
};

}  // namespace vz::core::fluent
