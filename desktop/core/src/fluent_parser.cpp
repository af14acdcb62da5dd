// Fluent resource parser.
//
// It reads resources the way the JavaScript Fluent runtime does, so that a catalogue gives
// the same messages here as in the web page: entries are found at the start of lines that
// look like "id =" or "-term =", each entry is parsed from there, and an entry that fails
// is dropped while the search for the next entry goes on. Comments and anything else
// between entries is skipped; text that is neither a comment nor blank is reported.
//
// Where that runtime accepts text the Fluent grammar rejects (a term without a value, for
// instance), we accept it too; the only extra checks are the ones noted in place.
#include "vz/core/fluent.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "fluent_ast.h"

namespace vz::core {
namespace {

using fluent::Entry;
using fluent::Expression;
using fluent::Pattern;
using fluent::PatternElement;
using Kind = fluent::Expression::Kind;

// Abandons the entry being parsed. Caught per entry; never leaves this file.
struct SyntaxError {
  std::string what;
  std::size_t at;  // byte offset where the problem was seen
};

// Deep nesting would only come from a broken or hostile file; it must not exhaust the stack.
constexpr int kMaxNesting = 64;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(int c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A run of blank lines and indentation, kept while a multiline pattern is read.
struct Indent {
  std::string value;       // the blank text, with spaces before line ends removed
  std::size_t length = 0;  // the spaces that indent the line that follows
};

// A pattern piece while its pattern is still being read.
struct RawElement {
  enum class Type { kText, kIndent, kPlaceable } type;
  std::string text;  // text, or the indent's blank text
  std::unique_ptr<Expression> placeable;
};

RawElement text_element(std::string text) { return {RawElement::Type::kText, std::move(text), nullptr}; }
RawElement indent_element(Indent indent) { return {RawElement::Type::kIndent, std::move(indent.value), nullptr}; }

class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source) {}

  void run(std::vector<std::shared_ptr<const Entry>>& entries, std::vector<std::string>& errors) {
    std::size_t search_from = 0;
    std::size_t checked_until = 0;  // end of the last entry that parsed
    bool after_broken_entry = false;
    while (auto start = find_entry_start(search_from)) {
      if (!after_broken_entry) report_stray_text(checked_until, start->line_start, errors);
      // Like the runtime, the next search starts right after this entry's "id =".
      search_from = start->body;
      cursor_ = start->body;
      depth_ = 0;
      try {
        entries.push_back(std::make_shared<const Entry>(parse_entry(start->id)));
        checked_until = std::max(checked_until, cursor_);
        after_broken_entry = false;
      } catch (const SyntaxError& error) {
        // "line 4: entry 'x' skipped: unclosed placeable (at line 6)"
        const std::size_t entry_line = line_of(start->line_start);
        const std::size_t error_line = line_of(error.at);
        std::string text = "line " + std::to_string(entry_line) + ": entry '" + start->id + "' skipped: " + error.what;
        if (error_line != entry_line) text += " (at line " + std::to_string(error_line) + ")";
        errors.push_back(std::move(text));
        after_broken_entry = true;
      }
    }
    if (!after_broken_entry) report_stray_text(checked_until, source_.size(), errors);
  }

 private:
  struct EntryStart {
    std::size_t line_start;
    std::string id;
    std::size_t body;  // after "=" and the spaces that follow it
  };

  int at(std::size_t i) const { return i < source_.size() ? static_cast<unsigned char>(source_[i]) : -1; }
  int peek() const { return at(cursor_); }

  std::size_t line_of(std::size_t offset) const {
    offset = std::min(offset, source_.size());
    return 1 + static_cast<std::size_t>(std::count(source_.begin(), source_.begin() + static_cast<long>(offset), '\n'));
  }

  // Lines start at the beginning and after "\n", "\r", U+2028 and U+2029.
  bool is_line_start(std::size_t i) const {
    if (i == 0) return true;
    const char before = source_[i - 1];
    if (before == '\n' || before == '\r') return true;
    return i >= 3 && source_[i - 3] == '\xE2' && source_[i - 2] == '\x80' &&
           (source_[i - 1] == '\xA8' || source_[i - 1] == '\xA9');
  }

  // Byte length of the white-space character at i (JavaScript's \s), 0 when there is none.
  std::size_t space_length(std::size_t i) const {
    const int c = at(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    if (c == 0xC2 && at(i + 1) == 0xA0) return 2;                       // U+00A0
    if (c == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(i + 1) == 0x80) {
      const int d = at(i + 2);
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;  // U+3000
    if (c == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) return 3;  // U+FEFF
    return 0;
  }

  void skip_blank() {
    while (std::size_t n = space_length(cursor_)) cursor_ += n;
  }
  void skip_spaces() {
    while (peek() == ' ') ++cursor_;
  }

  std::optional<EntryStart> find_entry_start(std::size_t from) const {
    for (std::size_t i = from; i < source_.size(); ++i) {
      if (!is_line_start(i)) continue;
      std::size_t p = i;
      if (at(p) == '-') ++p;
      if (!is_alpha(at(p))) continue;
      while (is_identifier_char(at(p))) ++p;
      const std::size_t id_end = p;
      while (at(p) == ' ') ++p;
      if (at(p) != '=') continue;
      ++p;
      while (at(p) == ' ') ++p;
      return EntryStart{i, std::string(source_.substr(i, id_end - i)), p};
    }
    return std::nullopt;
  }

  // Between entries only blank lines and comments belong. Anything else is reported once
  // per run of such lines.
  void report_stray_text(std::size_t from, std::size_t to, std::vector<std::string>& errors) const {
    bool in_stray_run = false;
    std::size_t line_begin = from;
    while (line_begin < to) {
      std::size_t line_end = source_.find('\n', line_begin);
      if (line_end == std::string_view::npos || line_end > to) line_end = to;
      const std::string_view line = source_.substr(line_begin, line_end - line_begin);
      const std::size_t first = line.find_first_not_of(" \t\r");
      const bool is_stray = first != std::string_view::npos &&
                            !(line[first] == '#' && is_line_start(line_begin + first));
      if (is_stray && !in_stray_run)
        errors.push_back("line " + std::to_string(line_of(line_begin)) + ": text outside any entry ignored");
      in_stray_run = is_stray;
      line_begin = line_end + 1;
    }
  }

  [[noreturn]] void fail(std::string what) const { throw SyntaxError{std::move(what), cursor_}; }

  Entry parse_entry(std::string id) {
    Entry entry;
    entry.id = std::move(id);
    entry.value = parse_pattern();
    parse_attributes(entry);
    if (!entry.value && entry.attributes.empty()) fail("expected a value or an attribute");
    return entry;
  }

  void parse_attributes(Entry& entry) {
    while (true) {
      // ".name =" with spaces around "=".
      std::size_t p = cursor_;
      if (at(p) != '.' || !is_alpha(at(p + 1))) return;
      ++p;
      const std::size_t name_start = p;
      while (is_identifier_char(at(p))) ++p;
      const std::size_t name_end = p;
      while (at(p) == ' ') ++p;
      if (at(p) != '=') return;
      ++p;
      while (at(p) == ' ') ++p;
      cursor_ = p;
      std::string name(source_.substr(name_start, name_end - name_start));
      std::optional<Pattern> value = parse_pattern();
      if (!value) fail("expected a value for attribute ." + name);
      auto same = std::find_if(entry.attributes.begin(), entry.attributes.end(),
                               [&](const auto& attribute) { return attribute.first == name; });
      if (same != entry.attributes.end()) {
        same->second = std::move(*value);  // a repeated attribute replaces the earlier one
      } else {
        entry.attributes.emplace_back(std::move(name), std::move(*value));
      }
    }
  }

  // Text up to a brace or a line end.
  std::optional<std::string> parse_text_run() {
    const std::size_t start = cursor_;
    while (cursor_ < source_.size()) {
      const char c = source_[cursor_];
      if (c == '{' || c == '}' || c == '\n' || c == '\r') break;
      ++cursor_;
    }
    if (cursor_ == start) return std::nullopt;
    return std::string(source_.substr(start, cursor_ - start));
  }

  static std::string trim_trailing_spaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  std::optional<Pattern> parse_pattern() {
    std::optional<std::string> first = parse_text_run();
    if (peek() == '{' || peek() == '}') {
      std::vector<RawElement> elements;
      if (first) elements.push_back(text_element(std::move(*first)));
      return parse_pattern_elements(std::move(elements), std::numeric_limits<std::size_t>::max());
    }
    // A pattern continues on the next line only when that line is indented.
    if (std::optional<Indent> indent = parse_indent()) {
      std::vector<RawElement> elements;
      const std::size_t length = indent->length;
      if (first) {
        // Text on the first line: the blank lines belong to the value.
        elements.push_back(text_element(std::move(*first)));
      } else {
        // A pattern that starts on a new line: its leading line breaks don't count.
        indent->value.erase(0, indent->value.find_first_not_of('\n'));
      }
      elements.push_back(indent_element(std::move(*indent)));
      return parse_pattern_elements(std::move(elements), length);
    }
    if (first) {
      Pattern pattern;
      pattern.elements.push_back(PatternElement{trim_trailing_spaces(std::move(*first)), nullptr});
      return pattern;
    }
    return std::nullopt;
  }

  Pattern parse_pattern_elements(std::vector<RawElement> elements, std::size_t common_indent) {
    while (true) {
      if (std::optional<std::string> text = parse_text_run()) {
        elements.push_back(text_element(std::move(*text)));
        continue;
      }
      if (peek() == '{') {
        elements.push_back({RawElement::Type::kPlaceable, {}, std::make_unique<Expression>(parse_placeable())});
        continue;
      }
      if (peek() == '}') fail("unbalanced closing brace");
      if (std::optional<Indent> indent = parse_indent()) {
        common_indent = std::min(common_indent, indent->length);
        elements.push_back(indent_element(std::move(*indent)));
        continue;
      }
      break;
    }
    if (!elements.empty() && elements.back().type == RawElement::Type::kText)
      elements.back().text = trim_trailing_spaces(std::move(elements.back().text));

    // Lines lose the indentation they all share.
    Pattern pattern;
    for (RawElement& element : elements) {
      if (element.type == RawElement::Type::kPlaceable) {
        pattern.elements.push_back(PatternElement{{}, std::move(element.placeable)});
        continue;
      }
      if (element.type == RawElement::Type::kIndent)
        element.text.resize(element.text.size() - std::min(common_indent, element.text.size()));
      if (!element.text.empty()) pattern.elements.push_back(PatternElement{std::move(element.text), nullptr});
    }
    return pattern;
  }

  // Skips blank text; returns it when it is the indentation of a line that continues the
  // pattern (indented text, or a placeable at any indentation).
  std::optional<Indent> parse_indent() {
    const std::size_t start = cursor_;
    skip_blank();
    switch (peek()) {
      case '.':
      case '[':
      case '*':
      case '}':
      case -1: return std::nullopt;
      case '{': return make_indent(source_.substr(start, cursor_ - start));
      default: break;
    }
    if (cursor_ > 0 && source_[cursor_ - 1] == ' ') return make_indent(source_.substr(start, cursor_ - start));
    return std::nullopt;  // text at the start of a line: most likely the next entry
  }

  static Indent make_indent(std::string_view blank) {
    Indent indent;
    // Spaces before a line end are dropped and "\r\n" becomes "\n".
    std::size_t i = 0;
    while (i < blank.size()) {
      std::size_t j = i;
      while (j < blank.size() && blank[j] == ' ') ++j;
      if (j + 1 < blank.size() && blank[j] == '\r' && blank[j + 1] == '\n') {
        indent.value += '\n';
        i = j + 2;
      } else if (j < blank.size() && blank[j] == '\n') {
        indent.value += '\n';
        i = j + 1;
      } else {
        indent.value += blank[i++];
      }
    }
    const std::size_t last = blank.find_last_not_of(' ');
    indent.length = last == std::string_view::npos ? blank.size() : blank.size() - last - 1;
    return indent;
  }

  // Consumes `token` with optional white space before and after it; nothing moves when
  // the token is not there.
  enum class Blank { kNone, kAny, kSpaces };
  bool consume_token(std::string_view token, Blank before, Blank after) {
    const std::size_t saved = cursor_;
    if (before == Blank::kAny) skip_blank();
    if (source_.substr(cursor_, token.size()) != token) {
      cursor_ = saved;
      return false;
    }
    cursor_ += token.size();
    if (after == Blank::kAny) skip_blank();
    if (after == Blank::kSpaces) skip_spaces();
    return true;
  }
  void expect_token(std::string_view token, Blank before, Blank after) {
    if (!consume_token(token, before, after)) fail("expected \"" + std::string(token) + "\"");
  }

  Expression parse_placeable() {
    if (++depth_ > kMaxNesting) fail("placeables nested too deeply");
    expect_token("{", Blank::kNone, Blank::kAny);
    Expression selector = parse_inline_expression();
    if (consume_token("}", Blank::kAny, Blank::kNone)) {
      --depth_;
      return selector;
    }
    if (consume_token("->", Blank::kAny, Blank::kAny)) {
      Expression select;
      select.kind = Kind::kSelect;
      select.selector = std::make_unique<Expression>(std::move(selector));
      parse_variants(select);
      expect_token("}", Blank::kAny, Blank::kNone);
      --depth_;
      return select;
    }
    fail("unclosed placeable");
  }

  Expression parse_inline_expression() {
    if (peek() == '{') return parse_placeable();

    // A reference: $variable, message, message.attribute, -term, -term.attribute, FUNCTION.
    std::size_t p = cursor_;
    char sigil = 0;
    if ((at(p) == '$' || at(p) == '-') && is_alpha(at(p + 1))) sigil = source_[p++];
    if (!is_alpha(at(p))) return parse_literal();
    const std::size_t name_start = p;
    while (is_identifier_char(at(p))) ++p;
    Expression expression;
    expression.name = std::string(source_.substr(name_start, p - name_start));
    if (at(p) == '.' && is_alpha(at(p + 1))) {
      const std::size_t attribute_start = ++p;
      while (is_identifier_char(at(p))) ++p;
      expression.attribute = std::string(source_.substr(attribute_start, p - attribute_start));
    }
    cursor_ = p;

    if (sigil == '$') {
      expression.kind = Kind::kVariable;
      expression.attribute.clear();
      return expression;
    }
    if (consume_token("(", Blank::kAny, Blank::kAny)) {
      expression.arguments = parse_arguments();
      if (sigil == '-') {
        expression.kind = Kind::kTerm;
        return expression;
      }
      if (!is_function_name(expression.name)) fail("function names must be upper case");
      expression.kind = Kind::kFunction;
      expression.attribute.clear();
      return expression;
    }
    expression.kind = sigil == '-' ? Kind::kTerm : Kind::kMessage;
    return expression;
  }

  static bool is_function_name(std::string_view name) {
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-'; });
  }

  std::vector<Expression> parse_arguments() {
    std::vector<Expression> arguments;
    while (true) {
      if (peek() == ')') {
        ++cursor_;
        return arguments;
      }
      if (peek() == -1) fail("unclosed argument list");
      arguments.push_back(parse_argument());
      skip_blank();  // the comma between arguments is optional
      if (peek() == ',') ++cursor_;
      skip_blank();
    }
  }

  Expression parse_argument() {
    Expression expression = parse_inline_expression();
    if (expression.kind != Kind::kMessage) return expression;
    if (consume_token(":", Blank::kAny, Blank::kAny)) {
      Expression named;
      named.kind = Kind::kNamedArgument;
      named.name = std::move(expression.name);
      named.arguments.push_back(parse_literal());
      return named;
    }
    return expression;
  }

  void parse_variants(Expression& select) {
    std::optional<std::size_t> default_variant;
    while (peek() == '[' || (peek() == '*' && at(cursor_ + 1) == '[')) {
      if (peek() == '*') {
        ++cursor_;
        default_variant = select.variants.size();
      }
      Expression key = parse_variant_key();
      std::optional<Pattern> value = parse_pattern();
      if (!value) fail("expected a value for the variant");
      select.variants.push_back(fluent::Variant{std::move(key), std::move(*value)});
    }
    // The runtime lets a select expression without variants through and then fails on
    // every use of the message; we refuse it here so the error shows up while loading.
    if (select.variants.empty()) fail("expected a variant");
    if (!default_variant) fail("expected a default variant");
    select.default_variant = *default_variant;
  }

  Expression parse_variant_key() {
    expect_token("[", Blank::kNone, Blank::kAny);
    Expression key;
    if (number_literal_length() > 0) {
      key = parse_number_literal();
    } else {
      if (!is_alpha(peek())) fail("expected a variant key");
      const std::size_t start = cursor_;
      while (is_identifier_char(peek())) ++cursor_;
      key.kind = Kind::kString;
      key.text = std::string(source_.substr(start, cursor_ - start));
    }
    expect_token("]", Blank::kAny, Blank::kSpaces);
    return key;
  }

  Expression parse_literal() {
    if (number_literal_length() > 0) return parse_number_literal();
    if (peek() == '"') return parse_string_literal();
    fail("invalid expression");
  }

  // Length of the number literal at the cursor (-?[0-9]+(\.[0-9]+)?), 0 when there is none.
  std::size_t number_literal_length() const {
    std::size_t p = cursor_;
    if (at(p) == '-') ++p;
    if (!is_digit(at(p))) return 0;
    while (is_digit(at(p))) ++p;
    if (at(p) == '.' && is_digit(at(p + 1))) {
      ++p;
      while (is_digit(at(p))) ++p;
    }
    return p - cursor_;
  }

  Expression parse_number_literal() {
    const std::string_view text = source_.substr(cursor_, number_literal_length());
    cursor_ += text.size();
    Expression number;
    number.kind = Kind::kNumber;
    const std::size_t point = text.find('.');
    number.precision = point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number.number);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      // Too large for a double: infinity; too small: zero, as in JavaScript.
      const bool large = text.substr(0, point).find_first_of("123456789") != std::string_view::npos;
      number.number = large ? std::numeric_limits<double>::infinity() : 0.0;
      if (text.front() == '-') number.number = -number.number;
    }
    return number;
  }

  Expression parse_string_literal() {
    ++cursor_;  // the opening quote
    Expression literal;
    literal.kind = Kind::kString;
    while (true) {
      const int c = peek();
      if (c == '"') {
        ++cursor_;
        return literal;
      }
      if (c == '\\') {
        parse_escape(literal.text);
        continue;
      }
      if (c == '\n' || c == '\r' || c == -1) fail("unclosed string literal");
      literal.text += static_cast<char>(c);
      ++cursor_;
    }
  }

  void parse_escape(std::string& out) {
    const int c = at(cursor_ + 1);
    if (c == '\\' || c == '"') {
      out += static_cast<char>(c);
      cursor_ += 2;
      return;
    }
    const std::size_t digits = c == 'u' ? 4 : c == 'U' ? 6 : 0;
    if (digits == 0) fail("unknown escape sequence");
    char32_t code_point = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int h = at(cursor_ + 2 + i);
      if (!is_hex(h)) fail("unknown escape sequence");
      code_point = code_point * 16 + static_cast<char32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    cursor_ += 2 + digits;
    // Surrogates and values past U+10FFFF are no characters: they become U+FFFD.
    const bool scalar = code_point <= 0xD7FF || (code_point >= 0xE000 && code_point <= 0x10FFFF);
    append_utf8(out, scalar ? code_point : U'\uFFFD');
  }

  std::string_view source_;
  std::size_t cursor_ = 0;
  int depth_ = 0;
};

}  // namespace

FluentResource FluentResource::parse(std::string_view source) {
  FluentResource resource;
  Parser(source).run(resource.entries_, resource.errors_);
  return resource;
}

}  // namespace vz::core
