#pragma once
// The failure of a step of the upload pipeline: the cloud failure behind it, whether the service
// refused the recording (its folder is then deleted, never retried), and whether the upload's
// state was reset so that the next attempt asks for new links at once.
#include <string>
#include <utility>

#include "vz/collect/cloud/cloud.h"
#include "vz/collect/recorder/io_error.h"

namespace vz::collect {

struct UploadError {
  CloudError error;
  bool refused = false;    // the slot or onboarding request was answered 400, 413, 422 or 429
  bool ask_again = false;  // upload.json was reset: the links were refused, or the finish said 404

  // A failure of our own: its text, neither mark set.
  static UploadError text(std::string text) { return {CloudError::other(std::move(text)), false, false}; }
  static UploadError io(const IoError& error) { return text(error.text); }
  static UploadError cloud(CloudError error) { return {std::move(error), false, false}; }

  std::string display() const { return error.display(); }
  bool operator==(const UploadError&) const = default;
};

}  // namespace vz::collect
