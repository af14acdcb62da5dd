#include "vz/app/onboard/approve_draw.h"

#include <fstream>

#include "vz/app/onboard/approve_open.h"
#include "vz/core/files.h"
#include "vz/core/fluent.h"
#include "vz/core/unicode.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::first_chars;
using vz::core::t;

constexpr std::size_t kMaxWords = 4000;
constexpr std::size_t kMaxDesc = 1000;
constexpr std::size_t kMaxFix = 500;
constexpr std::size_t kMaxBeforeBytes = 64u << 20;

struct Work {
  std::size_t k = 0;
  std::string before;
};

}  // namespace

vz::core::Json approval_body(const std::string& words, const std::vector<std::string>& regions,
                             const std::string& desc) {
  vz::core::Json body = vz::core::Json::object();
  body["kind"] = "approve";
  body["words"] = first_chars(words, kMaxWords);
  body["regions"] = regions;
  body["desc"] = first_chars(desc, kMaxDesc);
  return body;
}

vz::core::Json fix_body(const std::string& fix, const std::string& words) {
  vz::core::Json body = vz::core::Json::object();
  body["kind"] = "fix";
  body["fix"] = first_chars(fix, kMaxFix);
  body["words"] = first_chars(words, kMaxWords);
  return body;
}

namespace {

// A file of the approval folder; only plain names are read.
std::optional<std::vector<std::uint8_t>> folder_picture(const fs::path& dir, const std::string& name) {
  auto file = chat_file(dir, name);
  if (!file) return std::nullopt;
  auto bytes = vz::core::read_file_capped(*file, kMaxBeforeBytes);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<std::string, std::string> approve_drawing(ChatStore& store, Describer& describer, const std::string& look,
                                                        DrawWhich which, const PictureRequest& request) {
  auto source = approve_source(store, look);
  if (!source) return std::unexpected(source.error());
  const fs::path dir = approve_dir(store, look);
  std::vector<Work> work;
  std::vector<PictureJob> jobs;
  std::uint32_t seq = 0;
  {
    std::lock_guard approving(approve_lock());
    Set state = read_approve(dir);
    if (state.pick != source->pick) return std::unexpected(t("chat-look-changed"));
    for (std::size_t k = 0; k < state.items.size(); ++k) {
      bool wanted = which.k ? k == *which.k : !state.items[k].after;
      if (which.fix) wanted = wanted && state.items[k].after.has_value();
      if (wanted) work.push_back(Work{k, state.items[k].before});
    }
    const vz::core::Json body =
        which.fix ? fix_body(*which.fix, source->material.words)
                  : approval_body(source->material.words, source->material.regions, source->material.desc);
    for (const Work& w : work) {
      PictureJob job;
      auto before = folder_picture(dir, w.before);
      if (which.fix) {
        auto drawn = folder_picture(dir, *state.items[w.k].after);
        if (!drawn || !before) continue;
        job.refs = {std::move(*drawn), std::move(*before)};
      } else {
        if (!before) continue;
        job.refs = {std::move(*before), source->material.picture, source->material.photo};
      }
      job.request = body;
      jobs.push_back(std::move(job));
    }
    if (jobs.size() < work.size()) return std::unexpected(t("chat-moments-gone"));
    seq = ++state.seq;
    write_approve(dir, state);
  }

  std::vector<PictureOutcome> results;
  if (!work.empty()) {
    const std::vector<Transform> transforms =
        store.read_chat_with(look, [](const Chat& chat) { return chat.transforms; });
    auto drawn = draw_pictures(describer, jobs, transforms, "approve", request);
    if (!drawn) return std::unexpected(drawn.error());
    results = std::move(*drawn);
  }

  std::lock_guard approving(approve_lock());
  Set state = read_approve(dir);
  if (state.pick != source->pick) return std::unexpected(t("chat-look-changed"));
  for (std::size_t i = 0; i < work.size() && i < results.size(); ++i) {
    const Work& w = work[i];
    if (w.k >= state.items.size() || state.items[w.k].before != w.before) continue;  // changed meanwhile
    Item& item = state.items[w.k];
    if (!results[i]) {
      item.error = results[i].error();
      continue;
    }
    const std::string name = "a" + std::to_string(w.k) + "_" + std::to_string(seq) + ".png";
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    const auto& bytes = *results[i];
    if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush()) {
      continue;
    }
    if (item.after && *item.after != name) {
      if (auto old = chat_file(dir, *item.after)) remove_approval_file(*old);
    }
    item.after = name;
    item.error.reset();
  }
  write_approve(dir, state);
  return approve_view(store, look, dir, state.items);
}

}  // namespace vz::app
