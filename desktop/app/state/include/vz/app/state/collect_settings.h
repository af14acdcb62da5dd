#pragma once
// Set-once values the app hands the collection library at start: its version, the UI language and
// the translation of the collection's message ids. The first set wins, later ones are ignored; any
// thread.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz::app {

void set_collect_version(std::string version);
void set_collect_lang(std::string lang);
using CollectTranslate = std::function<std::optional<std::string>(
    const std::string& id, const std::vector<std::pair<std::string, std::string>>& args)>;
void set_collect_translate(CollectTranslate translate);
std::string collect_lang();  // "en" when never set

}  // namespace vz::app
