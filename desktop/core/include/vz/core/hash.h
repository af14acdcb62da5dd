#pragma once
// SHA-256 and MD5 digests (OpenSSL libcrypto) and lower-case hex encoding.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vz::core {

// Lower-case hex, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Digests of a whole buffer, as lower-case hex.
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

// SHA-256 over input that arrives in pieces (a download, a large file). After final() the
// object is spent; feed a new one for the next digest.
class Sha256 {
 public:
  static constexpr size_t kDigestBytes = 32;

  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::array<std::uint8_t, kDigestBytes> final();
  std::string final_hex();

 private:
  struct State;  // the OpenSSL digest context
  std::unique_ptr<State> state_;
};

// SHA-256 of a file's contents as lower-case hex, read in 1 MiB pieces. The error text names the
// file and the system's reason.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file);

}  // namespace vz::core
