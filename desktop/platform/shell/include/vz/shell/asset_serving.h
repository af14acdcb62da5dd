#pragma once
// Serving the page's files from the asset table: the answer of the app-asset scheme for one
// request path, without any display. Each file is decompressed on request into exactly its
// recorded length; index.html gets the response's nonce in place of its placeholders and the
// security policy with that nonce. Only paths of the table are served: the lookup never reaches
// the file system. Any thread.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/shell/app_context.h"

namespace vz::shell {

struct AssetAnswer {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The file's bytes; an error when the compressed data is damaged or does not decompress to
// exactly the recorded length (a shorter or longer file is never handed out).
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// The answer for `request_path` (a URI path; query and fragment are dropped, "/" is the page):
// 200 with the file when the path equals a table path, 404 for every other path ("..", encoded
// separators and unknown names included), 500 when the entry can't be decompressed whole.
AssetAnswer answer_asset_request(const AppContext& context, std::string_view request_path, std::string_view nonce);

}  // namespace vz::shell
