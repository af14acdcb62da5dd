// The callbacks libcurl calls during a hop: answer headers, body pieces, the request body and
// progress (where the header deadline and the idle limit are enforced).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hop.h"

namespace vz::core::http_detail {

// libcurl calls this once per answer header line, including the status line and the empty line
// that ends the block; a 1xx answer brings a block of its own before the real one.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.header_bytes += n;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      hop.response.headers.clear();
      hop.headers_done = false;
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !hop.headers_done) {
        hop.response.status = status;
        hop.headers_done = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
          hop.announced_length = static_cast<std::uint64_t>(length);
        }
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !hop.response.headers.empty()) {
      auto& value = hop.response.headers.back().second;  // an old-style folded continuation
      value.append(" ").append(trim(line));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      hop.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
    }
    return n;
  } catch (...) {
    hop.out_of_memory = true;
    return 0;
  }
}

// Returning a count other than n makes curl stop with CURLE_WRITE_ERROR; `failure` says why.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  try {
    if (hop.cancelled()) return 0;
    if (hop.streaming) {
      if (!hop.pending.empty()) {
        hop.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      const size_t fits = std::min(n, hop.room - hop.filled);
      if (fits > 0) std::memcpy(hop.out + hop.filled, data, fits);
      hop.filled += fits;
      hop.pending.assign(data + fits, n - fits);
      hop.body_bytes += n;
      return n;
    }
    if (n > hop.request.max_body_bytes - hop.body_bytes) {
      hop.failure =
          error(HttpError::Kind::kTooLarge, fmt::format("answer larger than {} bytes", hop.request.max_body_bytes));
      return 0;
    }
    hop.body_bytes += n;
    const std::string_view chunk(data, n);
    const bool success = hop.response.status >= 200 && hop.response.status < 300;
    if (hop.sink && success) {
      if (auto failed = (*hop.sink)(chunk, hop.announced_length)) {
        hop.failure = std::move(*failed);
        return 0;
      }
    } else {
      hop.response.body.append(chunk);
    }
    return n;
  } catch (...) {
    hop.out_of_memory = true;
    return 0;
  }
}

// Supplies the request body; checks the cancel flag before every read.
size_t on_send(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  try {
    if (hop.cancelled()) return CURL_READFUNC_ABORT;
    const size_t room = size * count;
    if (hop.upload_reader) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, hop.upload_left));
      if (want == 0) return 0;
      auto got = hop.request.upload_stream->read(buffer, want);
      if (!got) {
        hop.failure = error(HttpError::Kind::kIo, std::move(got.error()));
        return CURL_READFUNC_ABORT;
      }
      if (*got == 0 || *got > want) {
        hop.failure =
            error(HttpError::Kind::kIo, fmt::format("the request body ended {} bytes early", hop.upload_left));
        return CURL_READFUNC_ABORT;
      }
      hop.upload_left -= *got;
      return *got;
    }
    if (!hop.upload_fd) {
      const size_t n = std::min(room, hop.memory_body.size());
      std::memcpy(buffer, hop.memory_body.data(), n);
      hop.memory_body.remove_prefix(n);
      return n;
    }
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, hop.upload_left));
    if (want == 0) return 0;
    ssize_t got;
    do {
      got = ::read(hop.upload_fd.get(), buffer, want);
    } while (got < 0 && errno == EINTR);
    const int read_error = errno;
    const std::string& path = hop.request.upload_file->path.native();
    if (got < 0) {
      hop.failure = error(HttpError::Kind::kIo, fmt::format("can't read {}: {}", path, std::strerror(read_error)));
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      hop.failure = error(HttpError::Kind::kIo, fmt::format("{} ended {} bytes early", path, hop.upload_left));
      return CURL_READFUNC_ABORT;
    }
    hop.upload_left -= static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  } catch (...) {
    hop.out_of_memory = true;
    return CURL_READFUNC_ABORT;
  }
}

// libcurl calls this at least once a second for the whole transfer, moving or not, which is what
// lets the header deadline and the idle cap (libcurl has neither) be enforced here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  try {
    if (hop.cancelled()) return 1;
    const auto now = Clock::now();
    const std::uint64_t moved = hop.header_bytes + hop.body_bytes + static_cast<std::uint64_t>(sent);
    if (moved != hop.moved_seen) {
      hop.moved_seen = moved;
      hop.last_moved = now;
    }
    if (!hop.body_sent && static_cast<std::uint64_t>(sent) >= hop.body_size) hop.body_sent = now;
    const HttpRequest& request = hop.request;
    if (request.total_timeout && now - hop.call_started >= *request.total_timeout) {
      hop.failure = error(HttpError::Kind::kTimeout,
                          "timeout: no complete answer within " + seconds_text(*request.total_timeout));
    } else if (request.headers_timeout && !hop.headers_done && hop.body_sent &&
               now - *hop.body_sent >= *request.headers_timeout) {
      hop.failure = error(HttpError::Kind::kTimeout,
                          "timeout: no answer headers within " + seconds_text(*request.headers_timeout));
    } else if (request.idle_timeout && now - hop.last_moved >= *request.idle_timeout) {
      hop.failure = error(HttpError::Kind::kTimeout, "timeout: no data for " + seconds_text(*request.idle_timeout));
    }
    return hop.failure ? 1 : 0;
  } catch (...) {
    hop.out_of_memory = true;
    return 1;
  }
}

}  // namespace vz::core::http_detail
