#include "vz/core/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::core {

namespace {

// EVP calls only fail on allocation failure or a digest the provider lacks; both are bugs here
// (SHA-256 and MD5 are in OpenSSL's default provider), so they are checked with assert.
std::string one_shot_hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  [[maybe_unused]] int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr);
  assert(ok == 1 && "EVP_Digest failed");
  return to_hex(std::span<const std::uint8_t>(digest, size));
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) { return one_shot_hex(EVP_sha256(), bytes); }

std::string md5_hex(std::string_view bytes) { return one_shot_hex(EVP_md5(), bytes); }

struct Sha256::State {
  State() : context(EVP_MD_CTX_new()) {
    assert(context && "EVP_MD_CTX_new failed");
    [[maybe_unused]] int ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    assert(ok == 1 && "EVP_DigestInit_ex failed");
  }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  EVP_MD_CTX* context;
  bool finished = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  assert(state_ && !state_->finished && "Sha256::update after final");
  [[maybe_unused]] int ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
  assert(ok == 1 && "EVP_DigestUpdate failed");
}

void Sha256::update(std::string_view bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, Sha256::kDigestBytes> Sha256::final() {
  assert(state_ && !state_->finished && "Sha256::final called twice");
  std::array<std::uint8_t, kDigestBytes> digest{};
  unsigned int size = 0;
  [[maybe_unused]] int ok = EVP_DigestFinal_ex(state_->context, digest.data(), &size);
  assert(ok == 1 && size == kDigestBytes && "EVP_DigestFinal_ex failed");
  state_->finished = true;
  return digest;
}

std::string Sha256::final_hex() {
  const auto digest = final();
  return to_hex(digest);
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("can't open " + file.string() + ": " + std::strerror(errno));
  Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return std::unexpected("can't read " + file.string() + ": " + std::strerror(error));
    }
    if (n == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<size_t>(n)));
  }
  fd.reset();
  return hash.final_hex();
}

}  // namespace vz::core
