#pragma once
// The local service: a stand-in of the cloud service on this machine, so that the app can be run
// and signed in where the real service can't be reached. Two hosts on 127.0.0.1, as the service
// has them: the API (sign-in by a code it shows instead of e-mailing it, the account and its date
// of birth, minimal answers for coverage, needs, moments, places and calls, upload slots) and the
// storage that takes the uploads' files on links signed like presigned URLs. What it can't do (making
// looks, hair and voices, the coach and pictures) it answers with the service's own error status,
// 503 "not available on the local service", so the app shows its failure texts at once; the
// coach and the pictures add the service's word "off", the refusal that the app doesn't retry.
//
// State lives in one folder (accounts.json, uploads/, the links' secret) and is written atomically,
// so the service survives a kill and a restart. Every request is logged with its method, path and
// status; never a token, nor a link's query.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vz::localservice {

struct LocalServiceOptions {
  std::filesystem::path state_dir;
  int api_port = 0;      // 0: a free port
  int storage_port = 0;  // 0: a free port
};

class LocalService {
 public:
  // Binds both hosts and starts serving; the reason when it can't.
  static std::expected<std::unique_ptr<LocalService>, std::string> start(const LocalServiceOptions& options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // "http://127.0.0.1:<port>"
  std::string api_origin() const;
  std::string storage_origin() const;
  // Stops serving (once every running request is answered). Any thread.
  void stop();

  struct State;

 private:
  explicit LocalService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vz::localservice
