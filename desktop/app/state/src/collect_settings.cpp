#include "vz/app/state/collect_settings.h"

#include <mutex>

namespace vz::app {
namespace {

std::mutex collect_mutex;
std::optional<std::string> collect_version_value;
std::optional<std::string> collect_lang_value;
CollectTranslate collect_translate_value;

}  // namespace

void set_collect_version(std::string version) {
  std::lock_guard lock(collect_mutex);
  if (!collect_version_value) collect_version_value = std::move(version);
}
void set_collect_lang(std::string lang) {
  std::lock_guard lock(collect_mutex);
  if (!collect_lang_value) collect_lang_value = std::move(lang);
}
void set_collect_translate(CollectTranslate translate) {
  std::lock_guard lock(collect_mutex);
  if (!collect_translate_value) collect_translate_value = std::move(translate);
}
std::string collect_lang() {
  std::lock_guard lock(collect_mutex);
  return collect_lang_value.value_or("en");
}

}  // namespace vz::app
