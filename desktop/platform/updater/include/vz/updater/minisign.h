#pragma once
// Checking a minisign signature of a file that is hashed as it arrives, never held in memory:
// only prehashed ("ED") signatures are taken, legacy ones ("Ed") are refused. A signature passes
// when its key id is ours, its signature over the BLAKE2b-512 hash of the file verifies, and its
// global signature over the signature and the trusted comment verifies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vz::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

// The key setting: Base64 (152 characters) of a minisign public-key file, whose second line is
// Base64 of "Ed", the key id and the Ed25519 key. Errors name what is wrong.
[[nodiscard]] std::expected<PublicKey, std::string> read_public_key_setting(std::string_view setting);

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};         // over the file's BLAKE2b-512 hash
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// A .minisig text: four lines (a final newline allowed), "untrusted comment: ...", Base64 of "ED",
// key id and signature, "trusted comment: ...", Base64 of the global signature.
[[nodiscard]] std::expected<Signature, std::string> read_signature(std::string_view text);

// BLAKE2b-512 over bytes fed in pieces.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::expected<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature,
                                                                const std::array<std::uint8_t, 64>& file_hash);

// Standard Base64 with padding; none for anything else.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace vz::updater
