#pragma once
// Answers of the cloud service's API that more than one stand-in gives the same way: the local
// service (vesmor-local-service) and the tests' cloud stub. Pure functions; any thread.
#include <cstdint>
#include <functional>
#include <string>

#include <httplib.h>

#include "vz/core/json.h"

namespace vz::localservice {

using Json = vz::core::Json;

// Sets `response` to `body` as JSON with `status`.
void json_answer(httplib::Response& response, const Json& body, int status = 200);

// The answer to a successful sign-in: {"token", "user": {"id", "email"}}.
Json sign_in_answer(const std::string& token, const std::string& user_id, const std::string& email);

// Names a storage link for one target of an upload and answers its URL. `name` is "main" (the
// upload's main file), a listed file's path, or "<path>.<n>" for piece n of a file sent in pieces;
// `max_bytes` is the size declared for what goes there (0: none declared).
using UploadLink = std::function<std::string(const std::string& name, std::uint64_t max_bytes)>;

// The answer of POST /v1/uploads for the request body `request`: its id, the main link, one link
// per listed file ("files": [{"path", "bytes"}]), and one link per piece of part_bytes for every
// file larger than that, and for raw.mp4 when the request's "bytes" are (a recording in parts).
// `put_parts` holds links a caller adds of its own, before those.
Json upload_slot_answer(const std::string& upload_id, const Json& request, std::uint64_t part_bytes,
                        const UploadLink& link, Json put_parts = Json::object());

}  // namespace vz::localservice
