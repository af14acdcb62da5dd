#include "vz/shell/asset_serving.h"

#include <brotli/decode.h>

#include "vz/core/log.h"
#include "vz/core/replace_all.h"

namespace vz::shell {
namespace {

constexpr std::string_view kPage = "/index.html";

}  // namespace

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string bytes;
  bool ok = false;
  // One byte more than recorded: a file that decodes longer than its record fails instead of
  // being cut to fit.
  bytes.resize_and_overwrite(asset.length + 1, [&](char* out, std::size_t capacity) {
    std::size_t size = capacity;
    ok = BrotliDecoderDecompress(asset.bytes.size(), asset.bytes.data(), &size, reinterpret_cast<std::uint8_t*>(out)) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         size == asset.length;
    return ok ? size : 0;
  });
  if (!ok)
    return std::unexpected(std::string(asset.path) + ": damaged or not " + std::to_string(asset.length) + " bytes");
  return bytes;
}

AssetAnswer answer_asset_request(const AppContext& context, std::string_view request_path, std::string_view nonce) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = kPage;
  AssetAnswer answer;
  const Asset* asset = context.assets.find(path);
  if (!asset) {
    answer.content_type = "text/plain";
    answer.body = "not found";
    return answer;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    vz::core::log_line(vz::core::kAppLog, "page file " + bytes.error());
    answer.status = 500;
    answer.content_type = "text/plain";
    answer.body = "damaged file";
    return answer;
  }
  answer.status = 200;
  answer.content_type = asset->mime_type;
  answer.body = std::move(*bytes);
  answer.headers = {{"X-Content-Type-Options", "nosniff"}};
  if (path == kPage) {
    vz::core::replace_all(answer.body, kScriptNoncePlaceholder, nonce);
    vz::core::replace_all(answer.body, kStyleNoncePlaceholder, nonce);
    answer.headers.emplace_back("Content-Security-Policy",
                                policy_header(context.policy, nonce, context.assets.script_hashes));
  }
  return answer;
}

}  // namespace vz::shell
