#pragma once
// The language of the texts the app shows, the message bundles built from the compiled-in
// catalogues, and the recognition of the cloud service's fixed English sentences.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/fluent.h"

namespace vz::app {

// The first entry of `preferred` that names one of "en", "ja", "ko", "zh-TW" (Chinese only in
// its traditional forms: tw, hk, mo, hant), else "en".
std::string pick_language(const std::vector<std::string>& preferred);

// The user's preferred languages: LANGUAGE (a colon list), then LC_ALL, LC_MESSAGES, LANG, each
// without ".codeset" and "@modifier"; "C" and "POSIX" are left out.
std::vector<std::string> preferred_languages();

// One language's bundle from the compiled-in catalogues; problems are logged
// "{tag}/{file}: {errors}" and the entries that parsed are kept.
std::shared_ptr<const vz::core::FluentBundle> build_bundle(std::string_view tag);
// The lookup chain for a language: its bundle, then English (English alone for "en").
std::shared_ptr<const vz::core::Catalog> build_catalog(std::string_view tag);

// Chosen once per process, on first use. ui_bundles() also installs its catalogue for t/ts.
const std::string& ui_lang();
std::shared_ptr<const vz::core::Catalog> ui_bundles();
// The bundles of en, ja, zh-TW and ko, built once.
const std::vector<std::shared_ptr<const vz::core::FluentBundle>>& all_bundles();

// The text of "app-look-default" in every bundle that has it.
std::vector<std::string> default_look_names();

// The collection library's translation: "collect-said" recognises its first argument; any other
// id is formatted with text arguments, nothing when no catalogue has it.
std::optional<std::string> collect_translate_hook(const std::string& id,
                                                  const std::vector<std::pair<std::string, std::string>>& args);

// The language of this run for every text: the collection library's language and translation,
// and the catalogue for t/ts. The program and the command driver do this before anything else.
void use_ui_language();

// The user's text for a fixed English sentence of the cloud service; others come back as they are.
std::string recognise_cloud_sentence(std::string_view sentence);

}  // namespace vz::app
