#include "vz/app/state/language.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "vz/app/state/collect_settings.h"
#include "vz/app/state/catalogues.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/core/outside_text.h"

namespace vz::app {
namespace {

using vz::core::Catalog;
using vz::core::FluentBundle;
using vz::core::FluentResource;

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A locale value without ".codeset" and "@modifier"; empty for C and POSIX.
std::string locale_language(std::string_view value) {
  std::string_view text = value.substr(0, value.find_first_of(".@"));
  if (text == "C" || text == "POSIX") return {};
  return std::string(text);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCloudSentences = {{
    {"cloud-job-no-face",
     "We couldn't see your face clearly enough in the recording. Record again facing the camera, "
     "with your forehead in view and good light."},
    {"cloud-job-no-uploads", "We didn't receive your recording. Please record again."},
    {"cloud-job-incomplete", "We didn't receive the rest of your recording. Please record again."},
    {"cloud-job-no-gpu", "Vesmor is busy right now. Please try again in a little while."},
    {"cloud-job-deleted", "Stopped because your recordings were deleted."},
    {"cloud-job-cancelled", "Stopped."},
    {"cloud-job-budget", "That took more than it should, so we stopped. We'll look into it."},
    {"cloud-job-internal", "Something went wrong on our side. Please try again."},
    {"cloud-job-off-target",
     "Your look didn't come out like the picture you picked, so it isn't on. Try again, or pick "
     "another picture."},
    {"cloud-job-few-windows",
     "We need more clips of you on camera to make this look, so nothing was made. Record a few "
     "more minutes and try again."},
    {"cloud-job-off", "Vesmor can't make new looks right now, so nothing was made. Please try again later."},
    {"cloud-under-18", "Vesmor is for people 18 and over."},
    {"cloud-not-a-date", "That date doesn't look right."},
}};

constexpr std::string_view kTooShortStart = "The recording was too short. Please record at least ";
constexpr std::string_view kTooShortEnd = " seconds of yourself on camera.";

bool matches(std::string_view pattern, std::string_view sentence) {
  if (pattern == sentence) return true;
  return sentence.size() > 5 && pattern.starts_with("Vesmor") && sentence.starts_with("vesmor") &&
         pattern.substr(6) == sentence.substr(6);
}

}  // namespace

std::string pick_language(const std::vector<std::string>& preferred) {
  for (const std::string& entry : preferred) {
    std::string text;
    for (char c : entry) {
      text += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<std::string> parts = split(text, '-');
    const std::string& primary = parts[0];
    if (primary.size() != 2) continue;
    if (primary == "ja" || primary == "ko" || primary == "en") return primary;
    if (primary == "zh") {
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo" || parts[i] == "hant") {
          return "zh-TW";
        }
      }
    }
  }
  return "en";
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  // VZ_LANG is read and checked as text, but the choice does not depend on it.
  if (const char* forced = std::getenv("VZ_LANG")) (void)vz::core::is_valid_utf8(forced);
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    for (const std::string& item : split(list, ':')) {
      std::string language = locale_language(item);
      if (!language.empty()) out.push_back(language);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string language = locale_language(value);
    if (!language.empty()) out.push_back(language);
  }
  return out;
}

std::shared_ptr<const FluentBundle> build_bundle(std::string_view tag) {
  std::string lang(tag);
  bool known = lang == "en" || lang == "ja" || lang == "ko" || lang == "zh-TW";
  if (!known) lang = "en";
  // The app prints numbers as plain decimals ("1500 MB", never "1,500 MB").
  auto bundle = std::make_shared<FluentBundle>(lang, vz::core::FluentOptions{.group_thousands = false});
  for (std::string_view file : {"menu.ftl", "backend.ftl", "onboard.ftl"}) {
    for (const CatalogueFile& catalogue : catalogue_files()) {
      if (catalogue.lang != lang || catalogue.name != file) continue;
      FluentResource resource = FluentResource::parse(catalogue.text);
      std::vector<std::string> errors = resource.errors();
      std::vector<std::string> added = bundle->add_resource(resource);
      errors.insert(errors.end(), added.begin(), added.end());
      if (errors.empty()) continue;
      std::string text;
      for (const std::string& e : errors) text += (text.empty() ? "" : "; ") + e;
      vz::core::log_line(vz::core::kAppLog, lang + "/" + std::string(file) + ": " + text);
    }
  }
  return bundle;
}

std::shared_ptr<const Catalog> build_catalog(std::string_view tag) {
  std::vector<std::shared_ptr<const FluentBundle>> chain;
  chain.push_back(build_bundle(tag));
  if (chain[0]->locale() != "en") chain.push_back(build_bundle("en"));
  return std::make_shared<const Catalog>(std::move(chain));
}

const std::string& ui_lang() {
  static const std::string lang = pick_language(preferred_languages());
  return lang;
}

std::shared_ptr<const Catalog> ui_bundles() {
  static const std::shared_ptr<const Catalog> catalog = [] {
    auto built = build_catalog(ui_lang());
    vz::core::set_catalog(built);
    return built;
  }();
  return catalog;
}

const std::vector<std::shared_ptr<const FluentBundle>>& all_bundles() {
  static const std::vector<std::shared_ptr<const FluentBundle>> bundles = {build_bundle("en"), build_bundle("ja"),
                                                                           build_bundle("zh-TW"), build_bundle("ko")};
  return bundles;
}

std::vector<std::string> default_look_names() {
  std::vector<std::string> names;
  for (const auto& bundle : all_bundles()) {
    if (auto name = bundle->format("app-look-default", {})) names.push_back(*name);
  }
  return names;
}

void use_ui_language() {
  set_collect_lang(ui_lang());
  (void)ui_bundles();
  set_collect_translate(collect_translate_hook);
}

std::optional<std::string> collect_translate_hook(const std::string& id,
                                                  const std::vector<std::pair<std::string, std::string>>& args) {
  ui_bundles();
  if (id == "collect-said") {
    if (args.empty()) return std::nullopt;
    return recognise_cloud_sentence(args[0].second);
  }
  vz::core::FluentArgs fluent;
  for (const auto& [name, value] : args) fluent[name] = value;
  return vz::core::current_catalog() ? vz::core::current_catalog()->try_format(id, fluent) : std::nullopt;
}

std::string recognise_cloud_sentence(std::string_view sentence) {
  if (sentence.empty()) return {};
  ui_bundles();
  for (const auto& [id, pattern] : kCloudSentences) {
    if (matches(pattern, sentence)) return vz::core::t(id);
  }
  if (sentence.size() >= 83 && sentence.starts_with(kTooShortStart) && sentence.ends_with(kTooShortEnd)) {
    std::string_view middle =
        sentence.substr(kTooShortStart.size(), sentence.size() - kTooShortStart.size() - kTooShortEnd.size());
    double seconds = 0;
    auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), seconds);
    if (error == std::errc() && end == middle.data() + middle.size() && std::isfinite(seconds)) {
      return vz::core::t("cloud-job-too-short", "seconds", seconds);
    }
  }
  return vz::core::outside_text(sentence);
}

}  // namespace vz::app
