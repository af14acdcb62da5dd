#include "fluent_resolver.h"

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

#include "fluent_number.h"

namespace vz::core::fluent {
namespace {

// A number with the digits it must show after the point (number literals keep theirs:
// "1.50" prints as 1.50).
struct Number {
  double value = 0;
  int min_fraction_digits = 0;
};
// Something that could not be resolved; it prints as "{fallback}".
struct None {
  std::string fallback = "???";
};
using Value = std::variant<std::string, Number, None>;

// Ends the whole formatting; the message then reads "{???}".
struct Abandon {
  std::string error;
};

// One message expansion may resolve at most this many placeables, so that a few short
// messages that refer to each other many times cannot expand into an enormous text.
constexpr int kMaxPlaceables = 100;

class Resolver {
 public:
  Resolver(const FluentBundle& bundle, const FluentArgs& args, std::vector<std::string>* errors)
      : bundle_(bundle), args_(args), errors_(errors) {}

  std::string resolve_pattern(const Pattern& pattern) {
    if (std::find(active_.begin(), active_.end(), &pattern) != active_.end()) {
      report("Cyclic reference");
      return text_of(None{});
    }
    active_.push_back(&pattern);
    std::string text;
    for (const PatternElement& element : pattern.elements) {
      if (!element.placeable) {
        text += element.text;
        continue;
      }
      if (++placeables_ > kMaxPlaceables) {
        throw Abandon{"Too many placeables expanded: " + std::to_string(placeables_) + ", max allowed is " +
                      std::to_string(kMaxPlaceables)};
      }
      text += text_of(resolve(*element.placeable));
    }
    active_.pop_back();
    return text;
  }

  std::string text_of(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* none = std::get_if<None>(&value)) return "{" + none->fallback + "}";
    const Number& number = std::get<Number>(value);
    if (number.min_fraction_digits > kMaxFractionDigits) {
      // No formatter takes that many digits; the runtime then falls back to plain digits.
      report("minimumFractionDigits value is out of range.");
      return script_number_text(number.value);
    }
    return format_number(bundle_.locale(), number.value, number.min_fraction_digits, bundle_.options().group_thousands);
  }

 private:
  void report(std::string error) {
    if (errors_) errors_->push_back(std::move(error));
  }

  Value resolve(const Expression& expression) {
    switch (expression.kind) {
      case Expression::Kind::kString: return expression.text;
      case Expression::Kind::kNumber: return Number{expression.number, expression.precision};
      case Expression::Kind::kVariable: return resolve_variable(expression.name);
      case Expression::Kind::kMessage: return resolve_message(expression);
      case Expression::Kind::kTerm: return resolve_term(expression);
      case Expression::Kind::kFunction:
        // No functions are provided: our catalogues format numbers with the defaults.
        report("Unknown function: " + expression.name + "()");
        return None{expression.name + "()"};
      case Expression::Kind::kSelect: return resolve_select(expression);
      case Expression::Kind::kNamedArgument: break;
    }
    return None{};
  }

  Value resolve_variable(const std::string& name) {
    if (term_parameters_) {
      // Inside a term only the term's own arguments are visible, and missing ones are fine.
      auto found = term_parameters_->find(name);
      if (found == term_parameters_->end()) return None{"$" + name};
      return found->second;
    }
    auto found = args_.find(name);
    if (found == args_.end()) {
      report("Unknown variable: $" + name);
      return None{"$" + name};
    }
    if (const double* number = std::get_if<double>(&found->second)) return Number{*number, 0};
    return std::get<std::string>(found->second);
  }

  Value resolve_message(const Expression& reference) {
    const Entry* message = bundle_.find_message(reference.name);
    if (!message) {
      report("Unknown message: " + reference.name);
      return None{reference.name};
    }
    if (!reference.attribute.empty()) {
      if (const Pattern* attribute = message->attribute(reference.attribute)) return resolve_pattern(*attribute);
      report("Unknown attribute: " + reference.attribute);
      return None{reference.name + "." + reference.attribute};
    }
    if (message->value) return resolve_pattern(*message->value);
    report("No value: " + reference.name);
    return None{reference.name};
  }

  Value resolve_term(const Expression& reference) {
    const std::string id = "-" + reference.name;
    const Entry* term = bundle_.find_term(id);
    if (!term) {
      report("Unknown term: " + id);
      return None{id};
    }
    const Pattern* pattern = nullptr;
    if (!reference.attribute.empty()) {
      pattern = term->attribute(reference.attribute);
      if (!pattern) {
        report("Unknown attribute: " + reference.attribute);
        return None{id + "." + reference.attribute};
      }
    } else if (term->value) {
      pattern = &*term->value;
    } else {
      report("No value: " + id);
      return None{id};
    }
    // Every term reference sees only its own arguments. As in the runtime, they are
    // cleared (not restored) when the reference is done.
    std::map<std::string, Value, std::less<>> parameters;
    for (const Expression& argument : reference.arguments) {
      Value value = resolve_argument(argument);
      if (argument.kind == Expression::Kind::kNamedArgument) parameters[argument.name] = std::move(value);
    }
    term_parameters_ = std::move(parameters);
    std::string text = resolve_pattern(*pattern);
    term_parameters_.reset();
    return text;
  }

  Value resolve_argument(const Expression& argument) {
    if (argument.kind == Expression::Kind::kNamedArgument) return resolve(argument.arguments.front());
    return resolve(argument);
  }

  Value resolve_select(const Expression& select) {
    const Value selector = resolve(*select.selector);
    if (!std::holds_alternative<None>(selector)) {
      for (const Variant& variant : select.variants) {
        if (matches(selector, resolve(variant.key))) return resolve_pattern(variant.value);
      }
    }
    return resolve_pattern(select.variants[select.default_variant].value);
  }

  // A key matches an equal text, an equal number, or the plural category of a number.
  bool matches(const Value& selector, const Value& key) {
    const auto* key_text = std::get_if<std::string>(&key);
    if (const auto* text = std::get_if<std::string>(&selector)) return key_text && *key_text == *text;
    const auto* number = std::get_if<Number>(&selector);
    if (!number) return false;
    if (const auto* key_number = std::get_if<Number>(&key)) return key_number->value == number->value;
    if (!key_text) return false;
    if (number->min_fraction_digits > kMaxFractionDigits) throw Abandon{"minimumFractionDigits value is out of range."};
    return plural_category(bundle_.locale(), number->value, number->min_fraction_digits) == *key_text;
  }

  const FluentBundle& bundle_;
  const FluentArgs& args_;
  std::vector<std::string>* errors_;
  std::optional<std::map<std::string, Value, std::less<>>> term_parameters_;
  std::vector<const Pattern*> active_;  // patterns being resolved, to catch cycles
  int placeables_ = 0;
};

}  // namespace

std::string format_pattern(const FluentBundle& bundle, const Pattern& pattern, const FluentArgs& args,
                           std::vector<std::string>* errors) {
  Resolver resolver(bundle, args, errors);
  try {
    return resolver.resolve_pattern(pattern);
  } catch (const Abandon& abandon) {
    if (errors) errors->push_back(abandon.error);
    return "{???}";
  }
}

}  // namespace vz::core::fluent
