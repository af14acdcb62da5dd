#include "vz/localservice/answers.h"

#include <algorithm>

namespace vz::localservice {

void json_answer(httplib::Response& response, const Json& body, int status) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

Json sign_in_answer(const std::string& token, const std::string& user_id, const std::string& email) {
  return {{"token", token}, {"user", {{"id", user_id}, {"email", email}}}};
}

Json upload_slot_answer(const std::string& upload_id, const Json& request, std::uint64_t part_bytes,
                        const UploadLink& link, Json put_parts) {
  auto declared = [](const Json& holder) -> std::uint64_t {
    auto bytes = holder.find("bytes");
    return bytes != holder.end() && bytes->is_number_unsigned() ? bytes->get<std::uint64_t>() : 0;
  };
  const bool object = request.is_object();
  const std::string main = link("main", object ? declared(request) : 0);
  auto pieces = [&](const std::string& path, std::uint64_t bytes) {
    if (part_bytes == 0 || bytes <= part_bytes) return;
    Json links = Json::array();
    for (std::uint64_t at = 0, n = 0; at < bytes; at += part_bytes, ++n) {
      links.push_back(link(path + "." + std::to_string(n), std::min(part_bytes, bytes - at)));
    }
    put_parts[path] = links;
  };
  Json put_urls = Json::object();
  if (object && request.contains("files") && request["files"].is_array()) {
    for (const Json& file : request["files"]) {
      if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
      const std::string path = file["path"].get<std::string>();
      put_urls[path] = link(path, declared(file));
      pieces(path, declared(file));
    }
  }
  if (object && request.contains("bytes") && request["bytes"].is_number_unsigned())
    pieces("raw.mp4", declared(request));
  return {{"upload_id", upload_id},
          {"put_url", main},
          {"put_urls", put_urls},
          {"put_parts", put_parts},
          {"part_bytes", part_bytes}};
}

}  // namespace vz::localservice
