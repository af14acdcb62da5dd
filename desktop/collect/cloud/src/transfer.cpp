#include "vz/collect/cloud/transfer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "vz/collect/cloud/text.h"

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

namespace {

class SystemUploaderClock final : public UploaderClock {
 public:
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point uptime_now() override {
    // CLOCK_MONOTONIC stands still while the machine sleeps, as the battery pacing wants.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                                 std::chrono::nanoseconds(now.tv_nsec));
  }
  void wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds bound) override {
    signal.wait_for(lock, bound);
  }
  void pause(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<UploaderClock> system_uploader_clock() {
  static const auto clock = std::make_shared<SystemUploaderClock>();
  return clock;
}

Uploader::Uploader(std::shared_ptr<Cloud> cloud, std::filesystem::path root)
    : root(std::move(root)), cloud(std::move(cloud)) {}

UploaderStatus Uploader::status() const {
  UploaderStatus out;
  {
    std::lock_guard lock(status_lock_);
    const UploaderState& s = state_;
    out = UploaderStatus{s.sending_name,
                         s.last_error,
                         s.status,
                         s.onboard_job,
                         s.last_refused,
                         s.last_kept_none,
                         s.upload,
                         s.step,
                         s.queued,
                         s.queued_bytes,
                         0,
                         s.total_bytes,
                         s.sent_count,
                         s.refused_count,
                         s.kept_none_count,
                         s.pending_onboard_selection,
                         s.pending_guided_selection};
  }
  if (out.sending_name) out.done_bytes = sent_bytes.load(std::memory_order_relaxed);
  return out;
}

void Uploader::set_status(std::optional<std::string> text) {
  std::lock_guard lock(status_lock_);
  state_.status = std::move(text);
}

void Uploader::update_status(const std::function<void(UploaderState&)>& change) {
  std::lock_guard lock(status_lock_);
  change(state_);
}

bool Uploader::announce(const std::string& recording) {
  std::lock_guard lock(announced_lock_);
  return announced_.insert(recording).second;
}

void Uploader::wake() {
  {
    std::lock_guard lock(wake_lock_);
    woken_ = true;
  }
  wake_signal_.notify_all();
}

void Uploader::sleep(std::chrono::nanoseconds duration) {
  std::unique_lock lock(wake_lock_);
  const auto deadline = clock->wall_now() + duration;
  while (!woken_ && !quit.load(std::memory_order_acquire)) {
    const auto now = clock->wall_now();
    if (now >= deadline) break;
    const std::chrono::nanoseconds remaining = deadline - now;
    clock->wait(wake_signal_, lock, std::min<std::chrono::nanoseconds>(remaining, std::chrono::seconds(10)));
  }
  woken_ = false;
}

std::expected<std::size_t, std::string> MemoryBody::read(char* buffer, std::size_t room) {
  const std::size_t n = std::min(room, bytes_.size());
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

FileBody::FileBody(std::shared_ptr<Uploader> uploader, int fd) : uploader_(std::move(uploader)), fd_(fd) {}

std::expected<std::size_t, std::string> FileBody::read_at_most(char* buffer, std::size_t room) {
  for (;;) {
    if (uploader_->hold.load(std::memory_order_acquire) || uploader_->quit.load(std::memory_order_acquire)) {
      return std::unexpected(std::string("upload cancelled"));
    }
    const ssize_t got = ::read(fd_.get(), buffer, room);
    if (got < 0 && errno == EINTR) continue;  // again, the flag check included
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    uploader_->sent_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    return static_cast<std::size_t>(got);
  }
}

std::expected<std::size_t, std::string> FileBody::read(char* buffer, std::size_t room) {
  return read_at_most(buffer, room);
}

std::expected<std::size_t, std::string> FilePartBody::read(char* buffer, std::size_t room) {
  if (uploader_->hold.load(std::memory_order_acquire) || uploader_->quit.load(std::memory_order_acquire)) {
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
  request.upload_stream =
      core::UploadStream{[&body](char* buffer, std::size_t room) { return body.read(buffer, room); }, content_length};
  auto answer = core::open_http_stream(request);
  if (!answer) return std::unexpected(transport_error(answer.error()));
  const long status = (*answer)->status();
  if (status >= 200 && status <= 299) return {};  // the answer's body isn't read
  auto text = (*answer)->read_all(kAnswerCap);
  std::string said = text && core::is_valid_utf8(*text) ? std::move(*text) : std::string();
  return std::unexpected(CloudError::server_said(static_cast<std::uint16_t>(status), std::move(said)));
}

std::expected<UploadSlot, std::string> read_upload_slot(const Json& json) {
  auto object = record_object(json, {"upload_id", "put_url", "put_urls", "put_parts", "part_bytes"});
  if (!object) return std::unexpected(object.error());
  UploadSlot slot;
  core::RecordReader reader(*object);
  reader.required("upload_id", slot.upload_id).optional("put_url", slot.put_url);
  reader.optional("part_bytes", slot.part_bytes);
  reader.optional("put_urls", slot.put_urls).optional("put_parts", slot.put_parts);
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

std::expected<std::string, CloudError> onboard_uploads(const Cloud& cloud, std::string_view upload_id) {
  Json ids = Json::array();
  ids.push_back(std::string(upload_id));
  auto answer = cloud_request(cloud, "POST", "/v1/onboard", Json::object({{"upload_ids", std::move(ids)}}), true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_object()) {
    if (const auto job = answer->find("job_id"); job != answer->end() && job->is_string())
      return job->get<std::string>();
  }
  return std::unexpected(CloudError::unexpected("onboard answer: " + core::to_compact_json(*answer)));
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
