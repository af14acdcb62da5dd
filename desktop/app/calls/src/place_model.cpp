#include "vz/app/calls/place_model.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "vz/core/hash.h"
#include "vz/core/http.h"
#include "vz/core/log.h"
#include "vz/engine/inference.h"

namespace vz::app {

namespace fs = std::filesystem;

namespace {

void fail(std::string_view text) { vz::core::log_line(vz::core::kAppLog, fmt::format("the place model: {}", text)); }

std::string digest_line(std::string_view what, std::string_view found, std::string_view expected) {
  return fmt::format("{}: sha256 {}, not {}", what, found, expected);
}

// The digest a failed download's check found, from the client's "sha256 <found>, expected <want>".
std::optional<std::string_view> found_digest(std::string_view message) {
  constexpr std::string_view kLead = "sha256 ";
  if (!message.starts_with(kLead) || message.size() < kLead.size() + 64) return std::nullopt;
  return message.substr(kLead.size(), 64);
}

std::expected<std::shared_ptr<const vz::collect::PlaceModel>, std::string> open_place_model(const fs::path& file) {
  auto session = vz::engine::open_session(file, vz::engine::ExecProvider::kCpu, std::nullopt);
  if (!session) return std::unexpected(session.error().message);
  return vz::collect::make_place_model(std::move(*session));
}

// Why the file already in place can't be used as it is, or its model.
std::expected<std::shared_ptr<const vz::collect::PlaceModel>, std::string> use_existing(const PlaceModelSource& source,
                                                                                        const fs::path& target) {
  if (!source.sha256.empty()) {
    auto found = vz::core::sha256_file(target);
    if (!found) return std::unexpected(found.error());
    if (*found != source.sha256) return std::unexpected(digest_line(target.native(), *found, source.sha256));
  }
  return open_place_model(target);
}

std::expected<void, vz::core::Error> download(const PlaceModelSource& source, const fs::path& target) {
  vz::core::HttpRequest request = source.agent.request("GET", source.url);
  request.max_body_bytes = kPlaceModelMaxBytes;
  auto got = vz::core::download_to_file(request, target, source.sha256);
  if (!got) {
    const vz::core::HttpError& error = got.error();
    if (error.kind == vz::core::HttpError::Kind::kChecksum) {
      if (auto found = found_digest(error.message))
        return vz::core::fail(digest_line(source.url, *found, source.sha256));
      return vz::core::fail(fmt::format("{}: {}", source.url, error.message));
    }
    if (error.kind == vz::core::HttpError::Kind::kIo) return vz::core::fail(error.message);
    return vz::core::fail(fmt::format("downloading {}: {}", source.url, error.message));
  }
  if (!got->saved) return vz::core::fail(fmt::format("downloading {}: {}", source.url, got->response.status));
  return {};
}

}  // namespace

PlaceModelSource product_place_model_source() {
  return PlaceModelSource{std::string(vz::collect::built_in_place_model_url()),
                          std::string(vz::collect::built_in_place_model_sha256()), vz::collect::transfer_agent()};
}

void fetch_place_model(const PlaceModelSource& source, const fs::path& models_dir, vz::collect::PlaceModelCell& cell,
                       vz::collect::Uploader* slot) {
  if (models_dir.empty()) return fail("no folder for the place model");
  const fs::path target = models_dir / kPlaceModelFile;
  std::shared_ptr<const vz::collect::PlaceModel> model;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    auto existing = use_existing(source, target);
    if (existing) {
      model = std::move(*existing);
    } else {
      // A broken file would otherwise fail the same way on every start: fetch it once more.
      if (source.url.empty()) return fail(existing.error());
      fail(existing.error() + "; fetching it again");
      if (fs::remove(target, ec); ec) return fail(ec.message());
    }
  }
  if (!model) {
    if (source.url.empty()) return fail("this build names no place to download it from");
    if (fs::create_directories(models_dir, ec); ec) return fail(ec.message());
    if (auto failed = download(source, target); !failed) return fail(failed.error().message);
    auto opened = open_place_model(target);
    if (!opened) return fail(opened.error());
    model = std::move(*opened);
  }
  if (slot) slot->set_place_model(model);
  cell.set(std::move(model));
}

}  // namespace vz::app
