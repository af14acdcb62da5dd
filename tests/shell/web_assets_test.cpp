// The page's files as the product carries them: the built page's table against the built folder,
// the serving rules (nonces, policy, 404 without any file-system lookup, damaged entries), the
// table writer on a small fixture folder, and what the page may ask of the shell itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <set>
#include <string>

#include "page_scripts.h"
#include "vz/shell/app_context.h"
#include "vz/shell/asset_serving.h"

namespace vz::shell {

const AssetTable& fixture_assets();

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const Asset& asset) {
  auto bytes = decompress_asset(asset);
  EXPECT_TRUE(bytes.has_value()) << asset.path;
  return bytes.value_or("");
}

using test::inline_scripts;
using test::script_hash;

TEST(WebAssets, EveryEntryDecompressesToTheBuiltFile) {
  const fs::path folder = VZ_WEB_PAGE_DIR;
  const AssetTable& table = web_page_assets();
  std::set<std::string> built;
  for (const auto& file : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(file.path(), folder).generic_string();
    if (file.is_regular_file() && relative != "inline-hashes.txt") built.insert("/" + relative);
  }
  std::set<std::string> listed;
  for (const Asset& asset : table.files) {
    SCOPED_TRACE(asset.path);
    listed.insert(std::string(asset.path));
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), asset.length);
    EXPECT_EQ(*bytes, read_file(folder / fs::path(std::string(asset.path.substr(1)))));
    EXPECT_LT(asset.bytes.size(), asset.length + 64) << "stored compressed";
  }
  EXPECT_EQ(listed, built);
}

TEST(WebAssets, PageCarriesBothPlaceholdersAndItsInlineScriptIsInThePolicy) {
  const AppContext context = build_app_context();
  const Asset* page = context.assets.find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime_type, "text/html");
  const std::string html = text_of(*page);
  EXPECT_NE(html.find(kScriptNoncePlaceholder), std::string::npos);
  EXPECT_NE(html.find(kStyleNoncePlaceholder), std::string::npos);

  const std::vector<std::string> scripts = inline_scripts(html);
  ASSERT_EQ(scripts.size(), 1u) << "the pre-paint script only";
  const std::string hash = script_hash(scripts[0]);
  EXPECT_EQ(context.assets.script_hashes, std::vector<std::string>{hash});

  const AssetAnswer answer = answer_asset_request(context, "/index.html", "N0nce");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.find("__VZ_"), std::string::npos);
  EXPECT_NE(answer.body.find("nonce=\"N0nce\""), std::string::npos);
  std::string policy;
  for (const auto& [name, value] : answer.headers)
    if (name == "Content-Security-Policy") policy = value;
  EXPECT_NE(policy.find("script-src 'self' 'nonce-N0nce' " + hash), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'nonce-N0nce'"), std::string::npos) << policy;
}

TEST(WebAssets, OnlyTablePathsAreServed) {
  const AppContext context = build_app_context();
  std::string script;  // the page script, whatever the build named it
  for (const Asset& asset : context.assets.files)
    if (asset.mime_type == "text/javascript" && (script.empty() || asset.path.starts_with("/assets/main")))
      script = asset.path;
  ASSERT_FALSE(script.empty());

  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"/index.html", 200},
      {"/", 200},
      {"", 200},
      {"/index.html?x=1#top", 200},
      {script, 200},
      {script + "?v=2", 200},
      {"/assets/../index.html", 404},
      {script + "/x", 404},
      {"/assets%2Findex.html", 404},
      {"/%2e%2e/index.html", 404},
      {"/index.html/", 404},
      {"//index.html", 404},
      {"/INDEX.HTML", 404},
      {"/missing.js", 404},
      {"/etc/passwd", 404},
      {"/inline-hashes.txt", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AssetAnswer answer = answer_asset_request(context, c.path, "n");
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "not found");
    }
  }
}

TEST(WebAssets, ADamagedEntryIsAnErrorNeverATruncatedFile) {
  const AssetTable& table = fixture_assets();
  const Asset* script = table.find("/assets/main-AbC123.js");
  ASSERT_NE(script, nullptr);
  const std::string whole = text_of(*script);

  struct Case {
    const char* what;
    Asset asset;
  };
  // Brotli carries no checksum: what is caught is a stream that does not decode to exactly the
  // recorded length.
  const std::vector<std::uint8_t> plain(whole.begin(), whole.end());
  const Case cases[] = {
      {"recorded length too long", {script->path, script->mime_type, script->bytes, whole.size() + 1}},
      {"recorded length too short", {script->path, script->mime_type, script->bytes, whole.size() - 1}},
      {"cut short", {script->path, script->mime_type, script->bytes.first(script->bytes.size() - 2), whole.size()}},
      {"not compressed", {script->path, script->mime_type, plain, whole.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decompress_asset(c.asset).has_value());
    AppContext context;
    context.assets.files = std::span(&c.asset, 1);
    const AssetAnswer answer = answer_asset_request(context, c.asset.path, "n");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body.find("export"), std::string::npos) << "no part of the file";
  }
}

TEST(WebAssets, TableWriterKeepsPathsContentTypesAndHashes) {
  const AssetTable& table = fixture_assets();
  struct Case {
    const char* path;
    const char* type;
    std::size_t length;
  };
  const Case cases[] = {
      {"/assets/empty.json", "application/json", 0},
      {"/assets/main-AbC123.js", "text/javascript", 20},
      {"/assets/main-h-X.CSS", "text/css", 16},
      {"/index.html", "text/html", 32},
      {"/media/cue.mp4", "video/mp4", 12},
      {"/media/eye-ask-1.jpg", "image/jpeg", 11},
      {"/media/notes.unknownext", "application/octet-stream", 4},
  };
  ASSERT_EQ(table.files.size(), std::size(cases)) << "inline-hashes.txt is no page file";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    const Asset& asset = table.files[i];
    EXPECT_EQ(asset.path, cases[i].path) << "sorted by path";
    EXPECT_EQ(asset.mime_type, cases[i].type);
    EXPECT_EQ(asset.length, cases[i].length);
    EXPECT_EQ(text_of(asset).size(), cases[i].length);
  }
  EXPECT_EQ(table.script_hashes, (std::vector<std::string>{"'sha256-AAAA'", "'sha256-BBBB'"}));
}

// Two packings of one folder give the same table, byte for byte.
TEST(WebAssets, PackingIsReproducible) {
  const fs::path root = fs::temp_directory_path() / ("vz-assetpack-" + std::to_string(::getpid()));
  std::string outputs[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path out = root / std::to_string(i);
    fs::create_directories(out);
    const std::string command = std::string(VZ_ASSETPACK) + " '" + VZ_WEB_PAGE_DIR + "' '" + out.string() + "' packed";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string assembly = read_file(out / "packed.S");
    for (std::size_t at; (at = assembly.find(out.string())) != std::string::npos;)
      assembly.replace(at, out.string().size(), "OUT");
    outputs[i] = read_file(out / "packed.cpp") + assembly;
    for (const auto& blob : fs::directory_iterator(out / "packed")) outputs[i] += read_file(blob.path());
  }
  fs::remove_all(root);
  EXPECT_GT(outputs[0].size(), 1000u);
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

TEST(WebAssets, PageMayListenToEventsAndDragButNotReachTheUpdaterOrLaunchAtLogin) {
  const PermissionAuthority& authority = build_app_context().permissions;
  EXPECT_EQ(authority.manifests().size(), 11u);
  struct Case {
    const char* facility;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"event", "listen", true},      {"event", "unlisten", true},        {"window", "start_drag", true},
      {"window", "inner_size", true}, {"app", "version", true},           {"path", "join", true},
      {"event", "emit", false},       {"window", "set_size", false},      {"window", "close", false},
      {"tray", "set_icon", false},    {"updater", "check", false},        {"updater", "download_and_install", false},
      {"autostart", "enable", false}, {"autostart", "is_enabled", false}, {"shell", "open", false},
      {"window", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.facility) + "." + c.command);
    auto checked = authority.check(c.facility, c.command);
    EXPECT_EQ(checked.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(checked.error(), "Command " + std::string(c.facility) + "." + c.command + " not allowed");
    }
  }
  for (const char* facility : {"updater", "autostart"})
    for (const std::string& command : authority.manifests().find(facility)->second.commands)
      EXPECT_FALSE(authority.check(facility, command).has_value()) << facility << "." << command;
}

}  // namespace
}  // namespace vz::shell
