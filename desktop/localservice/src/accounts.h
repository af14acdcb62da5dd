#pragma once
// The local service's accounts: sign-in by an e-mailed code (here: a code the service shows), the
// tokens of the signed-in devices, and each account's date of birth. Kept in accounts.json of the
// state folder, written whole and atomically after every change, so a kill at any moment leaves the
// accounts as they were before or after it; tokens are kept only as their SHA-256. Codes live in
// memory only: one that a restart loses is simply asked for again. Safe from any thread.
#include <ctime>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/json.h"

namespace vz::localservice {

class ServiceLog;

struct Account {
  std::string user_id;
  std::string email;
  vz::core::Json born;  // null, or the date text
  std::vector<std::string> token_hashes;
};

struct SignedIn {
  std::string token;
  std::string user_id;
  std::string email;
};

// Why a code was not taken; each answers as the service's own sign-in errors read.
enum class CodeFault { kWrong, kExpired, kTooManyTries, kNotSaved };

class AccountBook {
 public:
  static constexpr std::time_t kCodeSeconds = 600;
  static constexpr int kCodeTries = 5;

  // Reads `file`; one that doesn't parse is kept aside as "<file>.rejected" and the book starts
  // empty (and says so in the log).
  AccountBook(std::filesystem::path file, ServiceLog& log);

  // A fresh six-digit code for `email` (trimmed, lower case), replacing any earlier one.
  std::string new_code(const std::string& email, std::time_t now);
  // The code's account (made on its first sign-in) with a new token.
  std::expected<SignedIn, CodeFault> sign_in(const std::string& email, const std::string& code, std::time_t now);
  std::optional<Account> by_token(const std::string& token);
  // False when the change couldn't be saved.
  bool set_born(const std::string& user_id, const std::string& born);
  void sign_out(const std::string& token);

  // An e-mail as accounts are keyed by it: white space trimmed, ASCII letters in lower case.
  static std::string key_of(const std::string& email);

 private:
  struct Pending {
    std::string code;
    std::time_t until = 0;
    int tries_left = kCodeTries;
  };
  bool save(const std::vector<Account>& accounts);

  std::filesystem::path file_;
  ServiceLog& log_;
  std::mutex mutex_;
  std::vector<Account> accounts_;
  std::map<std::string, Pending> pending_;  // by e-mail key
};

// Whether `text` is a real calendar date "YYYY-MM-DD" from 1900 on and not after `now`.
bool is_birth_date(const std::string& text, std::time_t now);

}  // namespace vz::localservice
