// assetpack: turns a folder of page files into a compiled-in asset table.
//
//   vz_assetpack <folder> <out-dir> <function>
//
// Every file of <folder> (except inline-hashes.txt) becomes one entry: its path relative to the
// folder with a leading "/", its content type by extension, its bytes Brotli-compressed into
// <out-dir>/<function>/<n>.br, and its length before compression. Writes
//   <out-dir>/<function>.S    the compressed files, pulled in with .incbin
//   <out-dir>/<function>.cpp  `const vz::shell::AssetTable& <function>()` over them
// The script hashes of the table are the lines of <folder>/inline-hashes.txt (none without it).
// Entries are sorted by path and compressed with fixed settings, so one tree always gives the
// same bytes. Outputs that would not change are left untouched, so nothing rebuilds needlessly.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHashesFile = "inline-hashes.txt";

struct Entry {
  std::string path;          // "/assets/main-x.js"
  std::string content_type;  // "text/javascript"
  std::string bytes;         // as built
  std::string compressed;
};

std::string_view content_type_of(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},       {".gif", "image/gif"},         {".ico", "image/x-icon"},
      {".mp4", "video/mp4"},         {".webm", "video/webm"},       {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string extension(path.substr(dot));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Kind& kind : kKinds)
      if (kind.extension == extension) return kind.type;
  }
  return "application/octet-stream";
}

bool read_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `text` to `file` unless the file already holds exactly that.
bool write_if_changed(const fs::path& file, const std::string& text) {
  std::string old;
  if (read_file(file, old) && old == text) return true;
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  return !ec;
}

// Text gets the smallest form; pictures and clips are compressed already, where the highest
// quality costs seconds and gains nothing.
int quality_for(std::string_view content_type) {
  const bool text = content_type.starts_with("text/") || content_type == "application/json" ||
                    content_type == "image/svg+xml" || content_type == "application/wasm";
  return text ? BROTLI_MAX_QUALITY : 5;
}

bool compress(const std::string& in, int quality, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// Compresses every entry, the largest first, one at a time on each processor: a folder of page
// bundles at the highest quality takes minutes on one. Returns an entry that could not be
// compressed, or none.
const Entry* compress_all(std::vector<Entry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return entries[i].bytes.size(); });
  std::vector<char> ok(entries.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t n; (n = next++) < order.size();) {
      Entry& entry = entries[order[n]];
      ok[order[n]] = compress(entry.bytes, quality_for(entry.content_type), entry.compressed);
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
  {
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!ok[i]) return &entries[i];
  return nullptr;
}

// FNV-1a over the compressed bytes: written into the .S so that it changes with every blob it
// pulls in (the assembler's .incbin files are not build dependencies of their own).
std::uint64_t fingerprint(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// A C++ string literal of `text` (paths and content types: printable ASCII expected, anything
// else escaped).
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::vector<std::string> read_hashes(const fs::path& folder) {
  std::vector<std::string> hashes;
  std::string text;
  if (!read_file(folder / kHashesFile, text)) return hashes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) hashes.push_back(line);
  }
  return hashes;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "assetpack: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vz_assetpack <folder> <out-dir> <function>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path out_dir = argv[2];
  const std::string function = argv[3];
  if (function.empty() || !std::ranges::all_of(function, [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
    return fail("the function name must be a C++ identifier");

  std::error_code ec;
  std::vector<Entry> entries;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    if (relative == kHashesFile) continue;
    Entry entry;
    entry.path = "/" + relative;
    entry.content_type = content_type_of(entry.path);
    if (!read_file(it->path(), entry.bytes)) return fail("can't read " + it->path().string());
    entries.push_back(std::move(entry));
  }
  if (ec) return fail("can't list " + folder.string() + ": " + ec.message());
  std::ranges::sort(entries, {}, &Entry::path);

  const fs::path blob_dir = out_dir / function;
  fs::create_directories(blob_dir, ec);
  if (ec) return fail("can't make " + blob_dir.string() + ": " + ec.message());

  std::string assembly = "// Generated by vz_assetpack; do not edit.\n\t.section .rodata\n";
  std::string table = "// Generated by vz_assetpack; do not edit.\n#include \"vz/shell/app_context.h\"\n\n";
  std::string rows;
  if (const Entry* bad = compress_all(entries)) return fail("can't compress " + bad->path);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    const fs::path blob = blob_dir / (std::to_string(i) + ".br");
    if (!write_if_changed(blob, entry.compressed)) return fail("can't write " + blob.string());
    const std::string symbol = "vz_asset_" + function + "_" + std::to_string(i);
    char note[64];
    std::snprintf(note, sizeof note, "%016llx", static_cast<unsigned long long>(fingerprint(entry.compressed)));
    assembly += "\t.balign 16\n\t.globl " + symbol + "\n\t.hidden " + symbol + "\n" + symbol + ":  // " + entry.path +
                " " + note + "\n\t.incbin " + cpp_literal(fs::absolute(blob).string()) + "\n";
    table += "extern \"C\" const std::uint8_t " + symbol + "[];\n";
    rows += "    {" + cpp_literal(entry.path) + ", " + cpp_literal(entry.content_type) + ", {" + symbol + ", " +
            std::to_string(entry.compressed.size()) + "}, " + std::to_string(entry.bytes.size()) + "},\n";
  }
  assembly += "\t.section .note.GNU-stack,\"\",@progbits\n";

  std::string hashes;
  for (const std::string& hash : read_hashes(folder)) hashes += (hashes.empty() ? "" : ", ") + cpp_literal(hash);
  table += "\nnamespace vz::shell {\nnamespace {\n\nconst Asset kFiles[] = {\n" + rows +
           (entries.empty() ? "    {},\n" : "") + "};\n\n}  // namespace\n\nconst AssetTable& " + function +
           "() {\n  static const AssetTable table{std::span(kFiles, " + std::to_string(entries.size()) + "), {" +
           hashes + "}};\n  return table;\n}\n\n}  // namespace vz::shell\n";

  if (!write_if_changed(out_dir / (function + ".S"), assembly)) return fail("can't write the assembly");
  if (!write_if_changed(out_dir / (function + ".cpp"), table)) return fail("can't write the table");
  return 0;
}
