#include "vz/app/state/approve_store.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::JsonStream;

constexpr std::size_t kMaxApproveBytes = 16u << 20;
constexpr std::size_t kMaxPictureBytes = 256u << 20;

std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& file) {
  auto text = vz::core::read_file_capped(file, kMaxPictureBytes);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace

fs::path approve_dir(const ChatStore& store, std::string_view look) { return store.chat_dir(look) / "approve"; }

Set read_approve(const fs::path& dir) {
  const fs::path file = dir / "approve.json";
  auto text = vz::core::read_file_capped(file, kMaxApproveBytes);
  if (!text && text.error() != std::errc::file_too_large) return Set{};
  if (text) {
    if (auto set = parse_approve(*text)) return std::move(*set);
  }
  // A damaged file is put aside before anything replaces it or clears the folder.
  if (vz::core::keep_rejected(file)) {
    vz::core::log_line(vz::core::kAppLog, "ignoring " + file.string() + ", it doesn't parse; kept as " +
                                              std::string(kRejectedApproveFile));
  }
  return Set{};
}

void write_approve(const fs::path& dir, const Set& set) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path tmp = dir / "approve.json.tmp";
  bool written = false;
  if (!ec) {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    const std::string text = approve_json(set);
    written = file && file.write(text.data(), static_cast<std::streamsize>(text.size())) && file.flush();
    file.close();
    // Flushed before the rename: after a power cut approve.json is the old or the new set.
    written = written && !file.fail() && vz::core::sync_file(tmp);
  }
  if (written) {
    fs::rename(tmp, dir / "approve.json", ec);
    if (!ec) {
      (void)vz::core::sync_dir(dir);
      return;
    }
  }
  fs::remove(tmp, ec);
  vz::core::log_line(vz::core::kAppLog, "couldn't keep the approval screen's pictures");
}

void remove_approval_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<ApproveMaterial> join_approve_words(const Chat& chat, const fs::path& chat_folder, std::uint64_t kept) {
  const Round& round = chat.current;
  if (!round.crop) return std::nullopt;
  auto crop_file = chat_file(chat_folder, *round.crop);
  if (!crop_file) return std::nullopt;
  auto photo = read_bytes(*crop_file);
  if (!photo) return std::nullopt;
  if (kept == 0 || kept > round.pics.size() || !round.pics[kept - 1]) return std::nullopt;
  auto pick_file = chat_file(chat_folder, *round.pics[kept - 1]);
  if (!pick_file) return std::nullopt;
  auto picture = read_bytes(*pick_file);
  if (!picture) return std::nullopt;
  ApproveMaterial material;
  material.picture = std::move(*picture);
  material.photo = std::move(*photo);
  for (std::size_t i = 0; i < chat.transforms.size(); ++i) {
    if (i > 0) material.words += "; ";
    material.words += chat.transforms[i].text;
    const std::string& region = chat.transforms[i].region;
    if (std::ranges::find(material.regions, region) == material.regions.end()) material.regions.push_back(region);
  }
  if (kept == 1 || kept == 2) material.desc = round.desc[kept - 1];
  return material;
}

std::expected<ApproveSource, std::string> approve_source(ChatStore& store, const std::string& look) {
  const fs::path folder = store.chat_dir(look);
  return store.edit_chat(look, [&](Chat& chat) -> std::expected<ApproveSource, std::string> {
    if (chat.transforms.empty()) return std::unexpected(vz::core::t("chat-nothing-to-make"));
    const std::optional<std::uint64_t> kept = chat.current.kept;
    if (!kept || *kept == 0) return std::unexpected(vz::core::t("chat-keep-first"));
    if (*kept > chat.current.pics.size() || !chat.current.pics[*kept - 1]) {
      return std::unexpected(vz::core::t("chat-picture-gone-again"));
    }
    ApproveSource source;
    source.pick = *chat.current.pics[*kept - 1];
    auto material = join_approve_words(chat, folder, *kept);
    if (!material) return std::unexpected(vz::core::t("chat-picture-gone-again"));
    source.material = std::move(*material);
    return source;
  });
}

std::string approve_view(const ChatStore& store, std::string_view look, const fs::path& dir,
                         const std::vector<Item>& items) {
  auto picture = [&](JsonStream& out, const std::optional<std::string>& name) {
    std::optional<TileTree> tree;
    // Only plain names of the approval folder are ever looked at.
    if (name) {
      if (auto file = chat_file(dir, *name)) tree = store.describe_pictures(*file);
    }
    if (tree) {
      write_tile_tree(out, *tree);
    } else {
      out.value(nullptr);
    }
  };
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object();
  out.key("look").value(look);
  out.key("items").begin_array();
  for (const Item& item : items) {
    out.begin_object();
    out.key("before");
    picture(out, item.before);
    out.key("after");
    picture(out, item.after);
    out.key("error").value(item.error);
    out.key("cells").begin_array();
    if (item.still) {
      for (const std::string& cell : item.still->cells) out.value(cell);
    }
    out.end_array();
    out.key("light").value(item.still ? item.still->light : std::string());
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::app
