#include "page_reader.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "vz/core/process.h"

namespace vz::test {

using namespace std::chrono_literals;

namespace {

// page-elements' line: role, name, flags, box, text, split at tabs (the text may be empty).
std::optional<PageElement> parse_line(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 5) return std::nullopt;
  const std::string flags = "," + fields[2] + ",";
  if (flags.find(",showing,") == std::string::npos) return std::nullopt;
  PageElement element{fields[0], fields[1], fields[4]};
  element.focused = flags.find(",focused,") != std::string::npos;
  element.enabled = flags.find(",enabled,") != std::string::npos;
  if (std::sscanf(fields[3].c_str(), "%d,%d,%d,%d", &element.x, &element.y, &element.width, &element.height) != 4) {
    return std::nullopt;
  }
  return element;
}

}  // namespace

PageReader::PageReader(std::filesystem::path tool, std::string program,
                       std::vector<std::pair<std::string, std::string>> env)
    : tool_(std::move(tool)), program_(std::move(program)), env_(std::move(env)) {}

std::vector<PageElement> PageReader::elements() const {
  core::SpawnOptions options;
  options.env = env_;
  core::CaptureLimits limits;
  limits.time_limit = 20s;
  limits.max_output_bytes = 4 << 20;
  auto read = core::run_capture({tool_.string(), program_}, {}, limits, options);
  std::vector<PageElement> found;
  if (!read || !read->status.success()) return found;
  std::istringstream lines(read->out);
  for (std::string line; std::getline(lines, line);) {
    if (auto element = parse_line(line)) found.push_back(std::move(*element));
  }
  return found;
}

std::optional<PageElement> PageReader::find(std::string_view role, std::string_view name) const {
  for (PageElement& element : elements()) {
    if (element.role == role && element.name == name) return std::move(element);
  }
  return std::nullopt;
}

bool PageReader::field_ready(std::string_view name) const {
  const std::optional<PageElement> field = find("entry", name);
  return field && field->enabled && field->focused;
}

std::string PageReader::describe() const {
  std::string text;
  for (const PageElement& e : elements()) {
    text += e.role + " '" + e.name + "'" + (e.focused ? " focused" : "") + (e.enabled ? "" : " disabled") +
            (e.text.empty() ? "" : " holds '" + e.text + "'") + "\n";
  }
  return text.empty() ? "(the page can't be read)\n" : text;
}

}  // namespace vz::test
