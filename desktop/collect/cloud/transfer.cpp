#include "vz/collect/cloud_transfer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "vz/collect/cloud_text.h"

namespace vz::collect {

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

UploaderStatus Uploader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Uploader::set_status(UploaderStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void Uploader::update_status(const std::function<void(UploaderStatus&)>& change) {
  std::lock_guard lock(mutex_);
  change(status_);
}

void Uploader::wake() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  woken_.notify_all();
}

bool Uploader::wait_for_wake(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  const bool woken = woken_.wait_for(lock, bound, [&] { return wake_; });
  wake_ = false;
  return woken;
}

std::expected<std::size_t, std::string> MemoryBody::read(char* buffer, std::size_t room) {
  const std::size_t n = std::min(room, bytes_.size());
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

FileBody::FileBody(std::shared_ptr<Uploader> uploader, int fd) : uploader_(std::move(uploader)), fd_(fd) {}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> FileBody::read_at_most(char* buffer, std::size_t room) {
  for (;;) {
    if (uploader_->hold.load(std::memory_order_relaxed) || uploader_->stop.load(std::memory_order_relaxed)) {
      return std::unexpected(std::string("upload cancelled"));
    }
    const ssize_t got = ::read(fd_, buffer, room);
    if (got < 0 && errno == EINTR) continue;   // again, the flag check included
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    uploader_->sent_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    return static_cast<std::size_t>(got);
  }
}

std::expected<std::size_t, std::string> FileBody::read(char* buffer, std::size_t room) {
  return read_at_most(buffer, room);
}

std::expected<std::size_t, std::string> FilePartBody::read(char* buffer, std::size_t room) {
  if (uploader_->hold.load(std::memory_order_relaxed) || uploader_->stop.load(std::memory_order_relaxed)) {
    return std::unexpected(std::string("upload cancelled"));
  }
  if (remaining_ == 0) return 0;
  auto got = read_at_most(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_)));
  if (got) remaining_ -= *got;
  return got;
}

std::expected<void, CloudError> put_file_part(const Cloud& cloud, const std::string& url, ByteReader& body,
                                              std::uint64_t content_length,
                                              const std::optional<std::string>& content_type) {
  core::HttpRequest request = cloud.transfer_agent.request("PUT", url);
  if (content_type) request.headers.emplace_back("Content-Type", *content_type);
  request.upload_stream = core::UploadStream{
      [&body](char* buffer, std::size_t room) { return body.read(buffer, room); }, content_length};
  auto answer = core::open_http_stream(request);
  if (!answer) return std::unexpected(transport_error(answer.error()));
  const long status = (*answer)->status();
  if (status >= 200 && status <= 299) return {};   // the answer's body isn't read
  auto text = (*answer)->read_all(kAnswerCap);
  std::string said = text && core::is_valid_utf8(*text) ? std::move(*text) : std::string();
  return std::unexpected(CloudError::server_said(static_cast<std::uint16_t>(status), std::move(said)));
}

namespace {

std::optional<std::string> read_string_map(core::RecordReader& reader, std::string_view key,
                                           std::map<std::string, std::string>& out) {
  const Json* value = reader.find(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) return fmt::format("invalid type: {}, expected a map at `{}`", core::describe_json(*value), key);
  for (const auto& [path, url] : value->items()) {
    if (!url.is_string()) {
      return fmt::format("invalid type: {}, expected a string at `{}.{}`", core::describe_json(url), key, path);
    }
    out[path] = url.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> read_parts_map(core::RecordReader& reader, std::string_view key,
                                          std::map<std::string, std::vector<std::string>>& out) {
  const Json* value = reader.find(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) return fmt::format("invalid type: {}, expected a map at `{}`", core::describe_json(*value), key);
  for (const auto& [path, urls] : value->items()) {
    if (!urls.is_array()) {
      return fmt::format("invalid type: {}, expected a sequence at `{}.{}`", core::describe_json(urls), key, path);
    }
    std::vector<std::string> list;
    for (const Json& url : urls) {
      if (!url.is_string()) {
        return fmt::format("invalid type: {}, expected a string at `{}.{}`", core::describe_json(url), key, path);
      }
      list.push_back(url.get<std::string>());
    }
    out[path] = std::move(list);
  }
  return std::nullopt;
}

}  // namespace

std::expected<UploadSlot, std::string> read_upload_slot(const Json& json) {
  auto object = record_object(json, {"upload_id", "put_url", "put_urls", "put_parts", "part_bytes"});
  if (!object) return std::unexpected(object.error());
  UploadSlot slot;
  core::RecordReader reader(*object);
  reader.required("upload_id", slot.upload_id).optional("put_url", slot.put_url);
  reader.optional("part_bytes", slot.part_bytes);
  if (reader.ok()) {
    if (auto bad = read_string_map(reader, "put_urls", slot.put_urls)) reader.fail(*bad);
  }
  if (reader.ok()) {
    if (auto bad = read_parts_map(reader, "put_parts", slot.put_parts)) reader.fail(*bad);
  }
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return slot;
}

std::expected<UploadSlot, CloudError> create_upload(const Cloud& cloud, const std::optional<Json>& body) {
  return cloud_request_as<UploadSlot>(cloud, "POST", "/v1/uploads", body.value_or(Json::object()), true,
                                      read_upload_slot);
}

std::expected<void, CloudError> put_part(const Cloud& cloud, std::string_view upload_id) {
  auto answer =
      cloud_request(cloud, "POST", "/v1/uploads/" + encode_query_value(upload_id) + "/done", Json::object(), true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

Json picture_upload_body(std::size_t bytes, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  const std::string started_at =
      fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);

  Json body = Json::object();
  body["kind"] = "target";
  body["bytes"] = static_cast<std::uint64_t>(bytes);
  body["content_type"] = "image/png";
  body["started_at"] = started_at;
  body["duration_s"] = 0.0;
  body["name"] = std::string(name) + "_target";
  body["segments"] = Json::object();
  return body;
}

std::expected<std::string, CloudError> upload_picture(const Cloud& cloud, std::string_view png) {
  auto slot = create_upload(cloud, picture_upload_body(png.size(), std::chrono::system_clock::now()));
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (!slot->put_url) return std::unexpected(CloudError::unexpected("no put_url for the picture"));
  MemoryBody body(png);
  if (auto put = put_file_part(cloud, *slot->put_url, body, png.size(), std::string("image/png")); !put) {
    return std::unexpected(std::move(put.error()));
  }
  if (auto done = put_part(cloud, slot->upload_id); !done) return std::unexpected(std::move(done.error()));
  return slot->upload_id;
}

std::optional<std::string> presigned_expiry_query(std::string_view query, std::string_view key) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      const std::string_view name = pair.substr(0, eq);
      if (name.size() == key.size() && ascii_lower(name) == ascii_lower(key)) return std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace vz::collect
