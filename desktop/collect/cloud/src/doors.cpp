// The AI and voice doors: one small object over the shared Cloud, which maps the client's
// failures into replies or texts for the user.
#include <array>

#include "vz/collect/cloud/ai.h"
#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/download.h"

namespace vz::collect {

namespace {

constexpr std::string_view kVoicesPrefix = "/v1/voices";
constexpr std::string_view kJobsPrefix = "/v1/jobs/";
constexpr std::string_view kCancelSuffix = "/cancel";
constexpr std::size_t kCopyBytes = 8192;

bool is_job_id(std::string_view id) {
  if (id.empty() || id.size() > 80 || id == "." || id == "..") return false;
  for (const char c : id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!kept) return false;
  }
  return true;
}

bool has_dot_segment(std::string_view route) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = route.find('/', start);
    const std::string_view segment =
        route.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

class CloudDoor final : public AiCloud, public VoiceCloud {
 public:
  CloudDoor(std::shared_ptr<Cloud> cloud, AppHooks hooks) : cloud_(std::move(cloud)), hooks_(std::move(hooks)) {}

  bool signed_in() override { return cloud_->token().has_value(); }

  std::expected<CloudReply, std::string> ai(bool picture, Json body) override {
    auto answer = post_json_url(*cloud_, picture ? "/v1/ai/picture" : "/v1/ai/look", body);
    if (answer) return CloudReply{200, std::move(*answer)};
    const CloudError& error = answer.error();
    switch (error.kind) {
      case CloudError::Kind::kSignInInvalid: return std::unexpected(hooks_.t("cloud-mac-unknown"));
      case CloudError::Kind::kServerSaid: {
        auto value = core::parse_json(error.body);
        return CloudReply{error.status, value ? std::move(*value) : Json()};
      }
      case CloudError::Kind::kUnreachable:
        if (error.text.find("timeout") != std::string::npos) return std::unexpected(hooks_.t("cloud-too-slow"));
        break;
      case CloudError::Kind::kUnexpected: return std::unexpected(answer_odd(error));
      default: break;
    }
    return std::unexpected(unreachable_text(error));
  }

  std::expected<CloudReply, std::string> request(const std::string& method, const std::string& path,
                                                 std::optional<Json> body) override {
    if (!is_voice_path(path))
      return std::unexpected(unreachable_text(CloudError::unexpected("not a voices call: " + path)));
    auto answer = cloud_request(*cloud_, method, path, body, true);
    if (answer) return CloudReply{200, std::move(*answer)};
    const CloudError& error = answer.error();
    switch (error.kind) {
      case CloudError::Kind::kNotSignedIn:
      case CloudError::Kind::kSignInInvalid: return CloudReply{401, Json()};
      case CloudError::Kind::kServerSaid: {
        auto value = core::parse_json(error.body);
        if (value) return CloudReply{error.status, std::move(*value)};
        Json detail = Json::object();
        detail["detail"] = error.body;
        return CloudReply{error.status, std::move(detail)};
      }
      case CloudError::Kind::kUnexpected: return std::unexpected(answer_odd(error));
      default: return std::unexpected(unreachable_text(error));
    }
  }

  std::expected<void, std::string> download(const std::string& target, const ByteWriter& write) override {
    auto answer = collect::download(*cloud_, target);
    if (!answer) return std::unexpected(answer.error().display());
    // The transport repeats interrupted reads itself; a failed read is the transfer's end.
    std::array<char, kCopyBytes> buffer;
    for (;;) {
      auto got = answer->read(buffer.data(), buffer.size());
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) return {};
      auto written = write(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
      if (!written) return std::unexpected(std::move(written.error()));
    }
  }

 private:
  // An answer that came but can't be taken: the service's fault, in our words; the detail is logged.
  std::string answer_odd(const CloudError& error) const {
    log_cloud_failure("cloud", error);
    return hooks_.t("collect-answer-odd");
  }

  // "Couldn't reach Vesmor ({why})" with the error's display text, or the id itself.
  std::string unreachable_text(const CloudError& error) const {
    auto text = hooks_.t_args_opt("cloud-unreachable", {{"why", error.display()}});
    return text ? *text : std::string("cloud-unreachable");
  }

  const std::shared_ptr<Cloud> cloud_;
  const AppHooks hooks_;
};

}  // namespace

bool is_voice_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  if (has_dot_segment(path.substr(0, path.find('?')))) return false;
  if (path.starts_with(kVoicesPrefix)) return true;
  if (!path.starts_with(kJobsPrefix) || !path.ends_with(kCancelSuffix)) return false;
  if (path.size() <= kJobsPrefix.size() + kCancelSuffix.size()) return false;
  return is_job_id(path.substr(kJobsPrefix.size(), path.size() - kJobsPrefix.size() - kCancelSuffix.size()));
}

std::shared_ptr<AiCloud> make_ai_cloud(const CloudSide& side) {
  if (!side.cloud_on() || !side.cloud) return nullptr;
  return std::make_shared<CloudDoor>(side.cloud, side.hooks);
}

std::shared_ptr<VoiceCloud> make_voice_cloud(const CloudSide& side) {
  if (!side.cloud_on() || !side.cloud) return nullptr;
  return std::make_shared<CloudDoor>(side.cloud, side.hooks);
}

}  // namespace vz::collect
