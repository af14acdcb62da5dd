#include "vz/core/systemd_word.h"

#include "vz/core/utf8_text.h"

namespace vz::core {

std::expected<std::string, std::string> systemd_quote(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::unexpected("not an absolute path: " + std::string(path));
  std::string word = "\"";
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::unexpected("a control character in " + lossy_utf8(path));
    switch (c) {
      case '\\': word += "\\\\"; break;
      case '"': word += "\\\""; break;
      case '%': word += "%%"; break;  // a specifier otherwise
      case '$': word += "$$"; break;  // a variable otherwise
      default: word += c;
    }
  }
  return word + "\"";
}

std::optional<std::string> unit_exec_start(std::string_view unit) {
  constexpr std::string_view kKey = "ExecStart=";
  for (std::size_t at = 0; at < unit.size();) {
    std::size_t end = unit.find('\n', at);
    if (end == std::string_view::npos) end = unit.size();
    const std::string_view line = unit.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
  }
  return std::nullopt;
}

std::optional<std::string> systemd_option_value(std::string_view command, std::string_view option) {
  const std::string lead = " " + std::string(option) + " \"";
  const std::size_t found = command.find(lead);
  if (found == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t at = found + lead.size(); at < command.size(); ++at) {
    const char c = command[at];
    if (c == '"') return value;
    const bool doubled = c == '%' || c == '$';
    if (c == '\\' || doubled) {
      if (at + 1 >= command.size()) return std::nullopt;
      const char next = command[++at];
      if (doubled ? next != c : next != '\\' && next != '"') return std::nullopt;
      value += next;
      continue;
    }
    value += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace vz::core
