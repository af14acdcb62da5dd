// Shared connections: one curl share handle (connections, TLS sessions, DNS) with its locks.
#include <curl/curl.h>

#include <mutex>

#include "vz/core/http.h"

namespace vz::core {

struct HttpShare::State {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<std::mutex*>(user)[data].unlock(); }

}  // namespace

HttpShare::HttpShare() : state_(std::make_unique<State>()) {
  init_http();
  state_->handle = curl_share_init();
  if (!state_->handle) return;  // requests then simply run without sharing
  curl_share_setopt(state_->handle, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(state_->handle, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(state_->handle, CURLSHOPT_USERDATA, state_->locks);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpShare::~HttpShare() {
  if (state_->handle) curl_share_cleanup(state_->handle);
}

void* HttpShare::native() const { return state_->handle; }

}  // namespace vz::core
