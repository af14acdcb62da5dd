#pragma once
// Shared by request.cpp and download.cpp: runs a request with its redirects, optionally handing
// the body of a 2xx answer to a sink instead of keeping it in memory.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "vz/core/http.h"

namespace vz::core::http_detail {

// Takes each piece of a 2xx answer's body, after the size cap was checked, with the answer's
// announced length if it had one. Returning an error stops the transfer with that error.
using BodySink = std::function<std::optional<HttpError>(std::string_view chunk, std::optional<std::uint64_t> length)>;

// Without a sink (nullptr) every body is kept in memory, up to the request's cap.
[[nodiscard]] std::expected<HttpResponse, HttpError> run_request(const HttpRequest& request, const BodySink* sink);

}  // namespace vz::core::http_detail
