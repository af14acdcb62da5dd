#pragma once
// Backend operations over the recordings folder and the cloud: forgetting a place at the service
// and on the device, read access to the still store for the UI, and the student model of the
// plain model store. Each runs on the calling thread and blocks it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/backend.h"
#include "vz/collect/upload/stills.h"

namespace vz::collect {

// DELETE /v1/me/places/{id}; once the service has it gone (2xx or 404) the place's stills, their
// entries in stills.json, its call-time entries and its stored views go on the device, and the
// cached coverage is refreshed. Local steps that fail are skipped: deleting again (the service
// answers 404) cleans up what is left. The service refusing or failing changes no file.
[[nodiscard]] CloudResult delete_place(const CloudSide& side, std::string_view id);

// The still store's list and skipped names, as the upload pipeline keeps them.
std::vector<Still> stills(const CloudSide& side);
std::vector<std::string> skipped_stills(const CloudSide& side);

// The JPEG bytes of stills/<name>.jpg. None for a name that isn't one plain entry of the folder
// (empty, a "/", "..", a NUL) and for a picture that can't be read.
std::optional<std::vector<std::uint8_t>> still_picture(const CloudSide& side, std::string_view name);

// The student model to load: the explicit path when there is one, else the plain store's current
// student.onnx. No request.
std::optional<std::string> student_path(const CloudSide& side);

// Asks the service for a newer plain model and installs it: the new student.onnx, none when nothing
// new was installed (or the cloud is off), or the failure's text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> check_student(const CloudSide& side);

}  // namespace vz::collect
