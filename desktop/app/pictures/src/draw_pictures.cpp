#include "vz/app/pictures/draw_pictures.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "vz/core/fluent.h"
#include "vz/core/thread.h"

namespace vz::app {
namespace {

using vz::core::t;
using Drawn = std::expected<DrawnPicture, std::string>;

// Runs the jobs at `indexes` at once, one thread each, all started before any is joined. A
// worker that throws, or a thread that cannot start, gives chat-one-didnt-come for its job.
std::vector<Drawn> run_pass(const std::vector<PictureJob>& jobs, const std::vector<std::size_t>& indexes,
                            std::uint64_t seed_offset, const PictureRequest& request,
                            const std::shared_ptr<vz::collect::AiCloud>& service) {
  std::vector<std::optional<Drawn>> results(indexes.size());
  std::vector<std::jthread> workers(indexes.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    try {
      workers[i] = vz::core::start_named_thread("vz-draw-picture", [&, i](std::stop_token) {
        try {
          results[i] = request(jobs[indexes[i]], indexes[i], seed_offset, *service);
        } catch (...) {
          results[i].reset();
        }
      });
    } catch (const std::system_error&) {
      // Counted as that job failing; the others go on.
    }
  }
  std::vector<Drawn> out;
  out.reserve(indexes.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (workers[i].joinable()) workers[i].join();
    out.push_back(results[i] ? std::move(*results[i]) : Drawn(std::unexpected(t("chat-one-didnt-come"))));
  }
  return out;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

PictureRequest picture_request_through(PictureFetch fetch) {
  return [fetch = std::move(fetch)](const PictureJob& job, std::uint64_t index, std::uint64_t seed_offset,
                                    vz::collect::AiCloud& service) {
    PictureJob numbered = job;
    numbered.index = index;
    numbered.base = seed_offset;
    return make_picture(numbered, service, fetch);
  };
}

PictureRequest product_picture_request(std::shared_ptr<vz::collect::Cloud> cloud) {
  return picture_request_through(
      [cloud = std::move(cloud)](const std::string& url) -> std::expected<std::vector<std::uint8_t>, std::string> {
        if (!cloud) return std::unexpected(vz::core::t("chat-didnt-come"));
        return fetch_picture(*cloud, url);
      });
}

std::expected<std::vector<PictureOutcome>, std::string> draw_pictures(
    Describer& describer, const std::vector<PictureJob>& jobs, const std::vector<Transform>& transforms,
    std::string_view kind, const PictureRequest& request, const DrawClock& clock) {
  if (jobs.empty()) return std::vector<PictureOutcome>{};
  const auto started = clock.now();
  if (describer.off()) return std::unexpected(t("chat-off"));
  auto service = describer.describe_request();
  if (!service) return std::unexpected(service.error());

  std::vector<std::size_t> all(jobs.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<Drawn> outcomes = run_pass(jobs, all, 0, request, *service);
  for (const Drawn& outcome : outcomes) {
    if (!outcome && is_chat_refusal(outcome.error())) {
      describer.describe_limits(outcome.error());
      return std::unexpected(outcome.error());
    }
  }
  std::vector<std::size_t> failed;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) failed.push_back(i);
  }
  if (!failed.empty()) {
    std::vector<Drawn> again = run_pass(jobs, failed, 7, request, *service);
    for (std::size_t i = 0; i < failed.size(); ++i) {
      if (again[i]) {
        outcomes[failed[i]] = std::move(again[i]);
      } else if (is_chat_refusal(again[i].error())) {
        describer.describe_limits(again[i].error());
        return std::unexpected(again[i].error());
      }
    }
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
  double usd = 0;
  vz::core::Json missing = vz::core::Json::array();
  for (const Drawn& outcome : outcomes) {
    if (outcome)
      usd += outcome->cost;
    else
      missing.push_back(outcome.error());
  }
  vz::core::Json edits = vz::core::Json::array();
  for (const Transform& transform : transforms) edits.push_back(slider_edit_entry(transform));
  vz::core::Json entry = vz::core::Json::object();
  entry["t"] = clock.unix_seconds ? clock.unix_seconds() : unix_now();
  entry["kind"] = std::string(kind);
  entry["ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
  entry["usd"] = std::isfinite(usd) ? vz::core::Json(usd) : vz::core::Json();
  entry["transforms"] = std::move(edits);
  entry["missing"] = std::move(missing);
  describer.append_describe_log(entry);

  std::vector<PictureOutcome> out;
  out.reserve(outcomes.size());
  for (Drawn& outcome : outcomes) {
    if (outcome)
      out.emplace_back(std::move(outcome->bytes));
    else
      out.emplace_back(std::unexpected(std::move(outcome.error())));
  }
  return out;
}

}  // namespace vz::app
