#include "vz/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vz::updater {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::string hex(const KeyId& id) {
  // minisign shows key ids as the little-endian number, upper-case.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = id.size(); i-- > 0;) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 15];
  }
  return text;
}

bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return std::unexpected(std::string("libsodium didn't start"));
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not Base64"));
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> read_public_key_setting(std::string_view setting) {
  if (setting.size() != 152) {
    return std::unexpected("public key: the setting has " + std::to_string(setting.size()) + " characters, not 152");
  }
  auto file = decode_base64(setting);
  if (!file) return std::unexpected("public key: the setting is " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) {
    return std::unexpected(std::string("public key: not a minisign public-key file"));
  }
  auto key = decode_base64(lines[1]);
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("public key: the key line isn't an Ed25519 key"));
  }
  PublicKey out;
  std::memcpy(out.id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4) {
    return std::unexpected("signature: " + std::to_string(lines.size()) + " lines, not 4");
  }
  if (!lines[0].starts_with("untrusted comment: ")) {
    return std::unexpected(std::string("signature: the first line isn't an untrusted comment"));
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("signature: the third line isn't a trusted comment"));
  }
  auto body = decode_base64(lines[1]);
  if (!body) return std::unexpected("signature: the signature line is " + body.error());
  if (body->size() != 74) {
    return std::unexpected("signature: the signature line holds " + std::to_string(body->size()) + " bytes, not 74");
  }
  if (body->compare(0, 2, "Ed") == 0) {
    return std::unexpected(
        std::string("signature: a legacy signature of the whole file; only prehashed ones are taken"));
  }
  if (body->compare(0, 2, "ED") != 0) return std::unexpected(std::string("signature: unknown algorithm"));
  auto global = decode_base64(lines[3]);
  if (!global) return std::unexpected("signature: the global signature is " + global.error());
  if (global->size() != 64) {
    return std::unexpected("signature: the global signature holds " + std::to_string(global->size()) +
                           " bytes, not 64");
  }
  Signature out;
  std::memcpy(out.key_id.data(), body->data() + 2, 8);
  std::memcpy(out.signature.data(), body->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

struct Prehash::State {
  crypto_generichash_state hash;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  ensure_sodium();
  crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}
Prehash::~Prehash() = default;

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> Prehash::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(&state_->hash, out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature,
                                                  const std::array<std::uint8_t, 64>& file_hash) {
  if (!ensure_sodium()) return std::unexpected(std::string("libsodium didn't start"));
  if (signature.key_id != key.id) {
    return std::unexpected("signature: key id " + hex(signature.key_id) + " is not the key id " + hex(key.id) +
                           " of our key");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) !=
      0) {
    return std::unexpected(std::string("signature: the archive doesn't match its signature"));
  }
  std::vector<std::uint8_t> signed_part(signature.signature.begin(), signature.signature.end());
  signed_part.insert(signed_part.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("signature: the trusted comment doesn't match its signature"));
  }
  return {};
}

}  // namespace vz::updater
