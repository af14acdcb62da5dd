#pragma once
// User-facing texts by message id, in the language the app runs in.
//
// Until the message catalogues are embedded, only the texts the app state needs are known here
// (English, plus the default look's name in every language); any other id comes back unchanged.
#include <string>
#include <string_view>
#include <vector>

namespace vz::app {

std::string t(std::string_view id);
std::string t(std::string_view id, std::string_view name, double number);

// The text of "app-look-default" in every language the app carries.
const std::vector<std::string>& default_look_names();

}  // namespace vz::app
