#include "vz/updater/release.h"

#include "vz/core/json.h"
#include "vz/updater/minisign.h"

namespace vz::updater {
namespace {

using vz::core::Json;

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(std::string("release: \"") + key + "\" isn't text");
  return std::optional<std::string>(found->get<std::string>());
}

std::expected<std::string, std::string> required_text(const Json& object, const char* key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::unexpected("release: " + std::string(where) + "\"" + key + "\" is missing or isn't text");
  }
  return found->get<std::string>();
}

}  // namespace

std::expected<std::optional<Release>, std::string> read_release(std::string_view json_text, std::string_view platform) {
  auto json = vz::core::parse_json(json_text);
  if (!json) return std::unexpected("release: " + json.error().message);
  if (!json->is_object()) return std::unexpected(std::string("release: not a JSON object"));
  Release release;
  auto version = required_text(*json, "version", "");
  if (!version) return std::unexpected(version.error());
  auto semver = parse_semver(*version);
  if (!semver) return std::unexpected(std::string("release: the version isn't a semantic version"));
  release.version = *version;
  release.semver = std::move(*semver);
  auto notes = optional_text(*json, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(*json, "pub_date");
  if (!date) return std::unexpected(date.error());
  release.pub_date = std::move(*date);

  auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object()) {
    return std::unexpected(std::string("release: \"platforms\" is missing or isn't an object"));
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object())
    return std::unexpected("release: the entry of " + std::string(platform) + " isn't an object");
  const std::string where = std::string(platform) + ": ";
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  if (!url->starts_with("https://")) return std::unexpected("release: " + where + "the archive's address isn't https");
  release.url = std::move(*url);
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  if (signature->size() > (kMaxSignatureBytes + 2) / 3 * 4) {
    return std::unexpected("release: " + where + "the signature is longer than 4 KiB");
  }
  auto text = decode_base64(*signature);
  if (!text) return std::unexpected("release: " + where + "the signature is " + text.error());
  if (text->size() > kMaxSignatureBytes)
    return std::unexpected("release: " + where + "the signature is longer than 4 KiB");
  release.signature_text = std::move(*text);
  return std::optional<Release>(std::move(release));
}

}  // namespace vz::updater
