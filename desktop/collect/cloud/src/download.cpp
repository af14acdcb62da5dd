#include "vz/collect/cloud/download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vz/collect/cloud/text.h"
#include "vz/core/hash.h"
#include "vz/core/part_file.h"

namespace vz::collect {

namespace {

bool printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The answer text of a failed transfer: at most 10 MiB of UTF-8, else "".
std::string failure_text(core::HttpStream& stream) {
  auto text = stream.read_all(kAnswerCap);
  if (!text || !core::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

}  // namespace

std::expected<ModelInfo, std::string> read_model_info(const Json& json) {
  auto object = record_object(json, {"version", "url", "sha256", "bytes", "created_at", "look"});
  if (!object) return std::unexpected(object.error());
  ModelInfo info;
  core::RecordReader reader(*object);
  reader.required_with("version", [&](const Json& value) -> std::expected<void, core::Error> {
    if (value.is_string()) {
      info.version = value.get<std::string>();
    } else if (value.is_number()) {
      info.version = core::to_compact_json(value);
    } else {
      return core::fail("model version: " + core::to_compact_json(value));
    }
    return {};
  });
  reader.required("url", info.url).required("sha256", info.sha256).required("bytes", info.bytes);
  reader.optional("created_at", info.created_at).optional("look", info.look);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return info;
}

std::expected<std::optional<ModelInfo>, CloudError> model_info(const Cloud& cloud, std::string_view path) {
  auto answer = cloud_request_raw(cloud, "GET", path, std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 404) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) return std::unexpected(status_error(*answer, true));
  auto info = read_answer_as<ModelInfo>("GET", path, answer->text, read_model_info);
  if (!info) return std::unexpected(std::move(info.error()));
  return std::move(*info);
}

std::expected<std::size_t, std::string> Download::read(char* buffer, std::size_t room) {
  auto got = body->read(buffer, room);
  if (!got) return std::unexpected(std::move(got.error().message));
  return *got;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!printable_header(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

std::expected<Download, CloudError> download(const Cloud& cloud, std::string_view target) {
  std::string url;
  bool with_token = false;
  if (!target.empty() && target.front() == '/') {
    url = cloud.base_url + std::string(target);
    with_token = true;
  } else {
    url = std::string(target);
    with_token = target.starts_with(cloud.base_url + "/");
  }
  core::HttpRequest request = cloud.transfer_agent.request("GET", std::move(url));
  if (with_token) request.bearer_token = cloud.token();
  auto stream = core::open_http_stream(request);
  if (!stream) return std::unexpected(transport_error(stream.error()));
  const long status = (*stream)->status();
  if (status < 200 || status > 299) {
    return std::unexpected(CloudError::server_said(static_cast<std::uint16_t>(status), failure_text(**stream)));
  }
  Download result;
  if (auto declared = (*stream)->header("content-length")) result.length = parse_content_length(*declared);
  result.body = std::move(*stream);
  return result;
}

std::expected<RangeBody, CloudError> get_range(const Cloud& cloud, const std::string& url, std::string_view range) {
  core::HttpRequest request = cloud.transfer_agent.request("GET", url);
  request.headers.emplace_back("Range", std::string(range));
  auto stream = core::open_http_stream(request);
  if (!stream) return std::unexpected(transport_error(stream.error()));
  const long status = (*stream)->status();
  if (status < 200 || status > 299) {
    return std::unexpected(CloudError::server_said(static_cast<std::uint16_t>(status), failure_text(**stream)));
  }
  RangeBody result;
  if (auto content_range = (*stream)->header("content-range"); content_range && printable_header(*content_range)) {
    const auto slash = content_range->rfind('/');
    result.total =
        parse_content_length(slash == std::string_view::npos ? *content_range : content_range->substr(slash + 1));
  }
  // Callers ask for a few MiB at most; a server that ignores the range can't fill memory with a video.
  auto data = (*stream)->read_all(kRangeCap);
  if (!data) return std::unexpected(CloudError::unexpected("range: " + data.error().message));
  result.data = std::move(*data);
  return result;
}

std::expected<Json, CloudError> post_json_url(const Cloud& cloud, std::string_view path, const Json& value) {
  ApiCall call;
  call.method = "POST";
  call.path = std::string(path);
  call.body = core::to_pretty_json(value);
  call.authorised = true;
  call.accept_language = false;
  call.cap = kSlowAnswerCap;
  auto answer = cloud_exchange(cloud, cloud.slow_agent, call);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto json = core::parse_json(answer->text);
  if (answer->status >= 200 && answer->status <= 299) {
    if (!json) return std::unexpected(CloudError::unexpected(fmt::format("POST {}: {}", path, json.error().message)));
    return std::move(*json);
  }
  if (answer->status == 401 || answer->status == 403) {
    if (json && json->is_object()) {
      if (auto error = json->find("error"); error != json->end() && error->is_object()) {
        return std::unexpected(status_error(*answer, false));
      }
    }
    return std::unexpected(CloudError::sign_in_invalid());
  }
  return std::unexpected(status_error(*answer, false));
}

std::expected<void, CloudError> download_verified(const Cloud& cloud, std::string_view url, std::uint64_t bytes,
                                                  std::string_view sha256, const std::filesystem::path& target) {
  auto file_failed = [](std::string text) { return std::unexpected(CloudError::other(std::move(text))); };
  auto wrong = [](std::string text) { return std::unexpected(CloudError::unexpected(std::move(text))); };
  auto answer = download(cloud, url);
  if (!answer) return std::unexpected(std::move(answer.error()));
  core::PartFile file(target);
  if (!file.is_open()) {
    return file_failed(
        fmt::format("model download: can't create a file beside {}: {}", target.native(), std::strerror(errno)));
  }
  const std::string expected = ascii_lower(sha256);
  core::Sha256 hash;
  std::uint64_t count = 0;
  std::vector<char> buffer(1024 * 1024);
  for (;;) {
    auto got = answer->read(buffer.data(), buffer.size());
    // The transfer broke off: the same form as a request that never got through.
    if (!got) return std::unexpected(CloudError::unreachable("model download: " + got.error()));
    if (*got == 0) break;
    count += *got;
    if (count > bytes) return wrong(fmt::format("model download longer than {} bytes", bytes));
    const std::string_view piece(buffer.data(), *got);
    hash.update(piece);
    if (auto wrote = file.write_all(piece); !wrote) return file_failed("model download: " + wrote.error().message);
  }
  if (count != bytes) return wrong(fmt::format("model download: {} bytes, expected {}", count, bytes));
  const std::string digest = hash.final_hex();
  if (digest != expected) return wrong(fmt::format("model download: sha256 {}, expected {}", digest, expected));
  if (auto kept = file.keep_as(target); !kept) return file_failed("model download: " + kept.error().message);
  return {};
}

}  // namespace vz::collect
