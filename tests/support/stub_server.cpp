#include "vz/test/stub_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vz::test {

std::optional<std::string> StubRequest::header(const std::string& name) const {
  const auto found = headers.find(name);  // httplib::Headers compares names without case
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

namespace {

// A fresh P-256 key and a one-hour self-signed certificate for CN=127.0.0.1 (also its subject
// alternative name), made in memory. `pem` receives the certificate.
std::unique_ptr<httplib::Server> self_signed_server(std::string& pem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("stub server: can't make a key and certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  const bool signed_ok = X509_sign(cert, key, EVP_sha256()) > 0;
  auto server = signed_ok ? std::make_unique<httplib::SSLServer>(cert, key) : nullptr;  // takes references
  if (BIO* out = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(out, cert) == 1) {
      char* data = nullptr;
      const long size = BIO_get_mem_data(out, &data);
      pem.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(out);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server || !server->is_valid()) throw std::runtime_error("stub server: can't set up TLS");
  return server;
}

}  // namespace

StubServer::StubServer(Scheme scheme)
    : server_(scheme == Scheme::http ? std::make_unique<httplib::Server>() : self_signed_server(certificate_pem_)),
      scheme_(scheme) {
  // Every method goes through dispatch(), which reads the routes under our own lock, so routes can
  // be added while the server runs (httplib's own tables can't be).
  const auto all = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", all);
  server_->Post(".*", all);
  server_->Put(".*", all);
  server_->Patch(".*", all);
  server_->Delete(".*", all);
  server_->Options(".*", all);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stub server: can't listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already accepts connections into its backlog; wait only so that stop() in the
  // destructor can't come before the accept loop has started (it would then never end).
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() { stop(); }

void StubServer::stop() {
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void StubServer::on(std::string method, std::string path_pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::regex(path_pattern), std::move(handler)});
}

std::string StubServer::url(std::string_view path) const {
  const char* scheme = scheme_ == Scheme::http ? "http" : "https";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<StubRequest> StubServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool StubServer::wait_for_release(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return released_changed_.wait_for(lock, bound, [this] { return released_; });
}

void StubServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void StubServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  std::optional<Route> route;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.target, request.headers, request.body});
    // httplib answers HEAD with the GET handler minus the body.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == method && std::regex_match(request.path, it->pattern)) {
        route = *it;
        break;
      }
    }
  }
  if (!route) {
    response.status = 404;
    response.set_content("no route", "text/plain");
    return;
  }
  // The handler sees the groups of its own pattern.
  httplib::Request matched = request;
  std::regex_match(matched.path, matched.matches, route->pattern);
  route->handler(matched, response);
}

}  // namespace vz::test
