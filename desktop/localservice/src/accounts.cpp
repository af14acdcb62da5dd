#include "accounts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "service_log.h"
#include "vz/core/atomic_write.h"
#include "vz/core/hash.h"
#include "vz/core/random.h"

namespace vz::localservice {
namespace {

using vz::core::Json;

std::string six_digits() {
  // Rejection sampling keeps every code equally likely.
  for (;;) {
    std::uint32_t value = 0;
    vz::core::fill_random(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
    if (value < 4'294'000'000u) return fmt::format("{:06}", value % 1'000'000u);
  }
}

Json to_json(const std::vector<Account>& accounts) {
  Json list = Json::array();
  for (const Account& account : accounts) {
    list.push_back({{"user_id", account.user_id},
                    {"email", account.email},
                    {"born", account.born},
                    {"token_hashes", account.token_hashes}});
  }
  return {{"accounts", list}};
}

std::optional<std::vector<Account>> from_json(const std::string& text) {
  const Json document = Json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("accounts") || !document["accounts"].is_array()) return std::nullopt;
  std::vector<Account> accounts;
  for (const Json& entry : document["accounts"]) {
    if (!entry.is_object() || !entry.value("user_id", Json()).is_string() ||
        !entry.value("email", Json()).is_string()) {
      return std::nullopt;
    }
    Account account{
        entry["user_id"].get<std::string>(), entry["email"].get<std::string>(), entry.value("born", Json()), {}};
    if (!account.born.is_null() && !account.born.is_string()) return std::nullopt;
    for (const Json& hash : entry.value("token_hashes", Json::array())) {
      if (!hash.is_string()) return std::nullopt;
      account.token_hashes.push_back(hash.get<std::string>());
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace

std::string AccountBook::key_of(const std::string& email) {
  const auto first = email.find_first_not_of(" \t\r\n");
  const auto last = email.find_last_not_of(" \t\r\n");
  std::string key = first == std::string::npos ? std::string() : email.substr(first, last - first + 1);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  return key;
}

AccountBook::AccountBook(std::filesystem::path file, ServiceLog& log) : file_(std::move(file)), log_(log) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (auto accounts = from_json(text.str())) {
    accounts_ = std::move(*accounts);
    return;
  }
  std::error_code ignored;
  std::filesystem::rename(file_, file_.string() + ".rejected", ignored);
  log_.line("accounts: " + file_.string() + " doesn't read as accounts; kept aside as accounts.json.rejected");
}

bool AccountBook::save(const std::vector<Account>& accounts) {
  auto written = vz::core::write_atomic(file_, to_json(accounts).dump(2), 0600, true);
  if (!written) log_.line("accounts: can't write " + file_.string() + ": " + written.error().message());
  return written.has_value();
}

std::string AccountBook::new_code(const std::string& email, std::time_t now) {
  std::string code = six_digits();
  std::lock_guard lock(mutex_);
  pending_[key_of(email)] = Pending{code, now + kCodeSeconds, kCodeTries};
  return code;
}

std::expected<SignedIn, CodeFault> AccountBook::sign_in(const std::string& email, const std::string& code,
                                                        std::time_t now) {
  const std::string key = key_of(email);
  std::lock_guard lock(mutex_);
  auto pending = pending_.find(key);
  if (pending == pending_.end()) return std::unexpected(CodeFault::kWrong);
  if (now >= pending->second.until) {
    pending_.erase(pending);
    return std::unexpected(CodeFault::kExpired);
  }
  if (pending->second.tries_left <= 0) return std::unexpected(CodeFault::kTooManyTries);
  if (pending->second.code != code) {
    --pending->second.tries_left;
    return std::unexpected(CodeFault::kWrong);
  }
  std::vector<Account> next = accounts_;
  auto account = std::find_if(next.begin(), next.end(), [&](const Account& a) { return a.email == key; });
  if (account == next.end()) {
    next.push_back(Account{"u-" + vz::core::random_hex(8), key, Json(), {}});
    account = next.end() - 1;
  }
  SignedIn signed_in{vz::core::random_hex(32), account->user_id, account->email};
  account->token_hashes.push_back(vz::core::sha256_hex(signed_in.token));
  if (!save(next)) return std::unexpected(CodeFault::kNotSaved);
  accounts_ = std::move(next);
  pending_.erase(key);
  return signed_in;
}

std::optional<Account> AccountBook::by_token(const std::string& token) {
  if (token.empty()) return std::nullopt;
  const std::string hash = vz::core::sha256_hex(token);
  std::lock_guard lock(mutex_);
  for (const Account& account : accounts_) {
    if (std::ranges::find(account.token_hashes, hash) != account.token_hashes.end()) return account;
  }
  return std::nullopt;
}

bool AccountBook::set_born(const std::string& user_id, const std::string& born) {
  std::lock_guard lock(mutex_);
  std::vector<Account> next = accounts_;
  for (Account& account : next) {
    if (account.user_id == user_id) account.born = born;
  }
  if (!save(next)) return false;
  accounts_ = std::move(next);
  return true;
}

void AccountBook::sign_out(const std::string& token) {
  const std::string hash = vz::core::sha256_hex(token);
  std::lock_guard lock(mutex_);
  std::vector<Account> next = accounts_;
  for (Account& account : next) std::erase(account.token_hashes, hash);
  if (save(next)) accounts_ = std::move(next);
}

bool is_birth_date(const std::string& text, std::time_t now) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) {
    return false;
  }
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  const std::time_t at = timegm(&parts);
  // timegm rolls a day or month over (2000-02-30 becomes 1 March): such a text is no date.
  return year >= 1900 && parts.tm_year == year - 1900 && parts.tm_mon == month - 1 && parts.tm_mday == day && at <= now;
}

}  // namespace vz::localservice
