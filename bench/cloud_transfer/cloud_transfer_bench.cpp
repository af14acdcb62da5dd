// A 256 MiB verified download and a 256 MiB streamed PUT through the cloud client, from and to a
// server on 127.0.0.1, beside SHA-256 over the same bytes in memory and beside writing and flushing
// them to disk (which a verified download must also do): read the ratios of the rows.
// The rss_growth_mib counter is how much the peak resident size grew during the row (the bytes
// themselves are allocated before it starts); it stays small when nothing is buffered whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vz/bench/large_payload.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/upload/presigned.h"
#include "vz/core/hash.h"

namespace {

using vz::bench::peak_rss_mib;

constexpr std::size_t kBytes = 256u * 1024 * 1024;

const std::string& payload() {
  static const std::string bytes = vz::bench::random_bytes(kBytes, 11);
  return bytes;
}

// Serves the payload without copying it and swallows PUT bodies without keeping them.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get("/file", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kBytes, "application/octet-stream",
                                    [](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(payload().data() + offset, std::min<size_t>(length, 1 << 20));
                                    });
    });
    server_.Put("/put", [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
      std::size_t got = 0;
      reader([&](const char*, size_t length) {
        got += length;
        return true;
      });
      response.status = got == kBytes ? 200 : 400;
    });
    server_.Put(R"(/piece/\d+)",
                [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
                  reader([](const char*, size_t) { return true; });
                  response.status = 200;
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Fixture {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("vz-bench-cloud-" + std::to_string(::getpid()));
  LoopbackServer server;
  std::shared_ptr<vz::collect::Cloud> cloud;
  std::string digest;
  Fixture() {
    std::filesystem::create_directories(folder);
    cloud = vz::collect::Cloud::open_for_tests(server.url(""), folder, {});
    digest = vz::core::sha256_hex(payload());
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_Sha256InMemory(benchmark::State& state) {
  const std::string& bytes = payload();
  for (auto _ : state) benchmark::DoNotOptimize(vz::core::sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the disk alone costs a verified download: the same bytes written to a file and flushed.
void BM_WriteAndSyncReference(benchmark::State& state) {
  Fixture& f = fixture();
  const auto target = f.folder / "written.bin";
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t at = 0; at < kBytes;) {
      const ssize_t n = ::write(fd, payload().data() + at, std::min<std::size_t>(kBytes - at, 1 << 20));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_WriteAndSyncReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadVerified(benchmark::State& state) {
  Fixture& f = fixture();
  const auto target = f.folder / "model.bin";
  const double before = peak_rss_mib();
  for (auto _ : state) {
    auto result = vz::collect::download_verified(*f.cloud, f.server.url("/file"), kBytes, f.digest, target);
    if (!result) state.SkipWithError(result.error().display().c_str());
  }
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DownloadVerified)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PutFilePart(benchmark::State& state) {
  Fixture& f = fixture();
  const auto source = f.folder / "upload.bin";
  {
    std::FILE* out = std::fopen(source.c_str(), "wb");
    std::fwrite(payload().data(), 1, kBytes, out);
    std::fclose(out);
  }
  auto uploader = std::make_shared<vz::collect::Uploader>(f.cloud);
  const double before = peak_rss_mib();
  for (auto _ : state) {
    vz::collect::FilePartBody body(uploader, kBytes, ::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    auto result = vz::collect::put_file_part(*f.cloud, f.server.url("/put"), body, kBytes, std::nullopt);
    if (!result) state.SkipWithError(result.error().display().c_str());
  }
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PutFilePart)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::filesystem::path& upload_source() {
  static const std::filesystem::path source = [] {
    const auto path = fixture().folder / "pieces.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(payload().data(), 1, kBytes, out);
    std::fclose(out);
    return path;
  }();
  return source;
}

// The reference of the piece upload: reading the same file once from the page cache.
void BM_ReadFileReference(benchmark::State& state) {
  const auto& source = upload_source();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_ReadFileReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// The uploader's transfer of one file in 8 MiB pieces, saving upload.json after each.
void BM_UploadFileInPieces(benchmark::State& state) {
  Fixture& f = fixture();
  const auto& source = upload_source();
  auto uploader = std::make_shared<vz::collect::Uploader>(f.cloud);
  constexpr std::uint64_t kPiece = 8u * 1024 * 1024;
  const double before = peak_rss_mib();
  for (auto _ : state) {
    vz::collect::Progress progress;
    progress.upload_id = "bench";
    progress.part_bytes = kPiece;
    for (std::uint64_t i = 0; i < kBytes / kPiece; ++i) {
      progress.put_parts["raw.mp4"].push_back(f.server.url("/piece/" + std::to_string(i)));
    }
    const vz::collect::FileToSend file{"raw.mp4", {}, source, kBytes, "video/mp4"};
    auto result = vz::collect::upload_file(*uploader, progress, f.folder, file);
    if (!result) state.SkipWithError(result.error().display().c_str());
  }
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_UploadFileInPieces)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
