// A 256 MiB release archive downloaded from a TLS server on 127.0.0.1 into the temporary file and
// its minisign signature checked, beside BLAKE2b-512 over the same bytes in memory plus a plain
// write of them to a file in the same folder (what any verified download must at least do): read
// the ratio of the two rows. rss_growth_mib is how much the peak resident size grew during the
// row; it stays small when the archive is never held whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "update_server.h"
#include "vz/bench/large_payload.h"
#include "vz/updater/minisign.h"

namespace {

using vz::bench::peak_rss_mib;

namespace fs = std::filesystem;
using vz::updater::test::UpdateWorld;

constexpr std::size_t kBytes = 256u * 1024 * 1024;

const std::string& payload() {
  static const std::string bytes = vz::bench::random_bytes(kBytes, 7);
  return bytes;
}

struct World {
  UpdateWorld world;
  vz::updater::Release release;
  World() {
    const fs::path archive = world.dir.path() / "big.tar.gz";
    vz::updater::test::write_file(archive, payload());
    release.version = "1.1.0";
    release.url = world.server.url("/files/big");
    release.signature_text = world.key.sign(archive);
    fs::remove(archive);
    world.server.on("GET", "/files/big", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kBytes, "application/octet-stream",
                                    [](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(payload().data() + offset, std::min<size_t>(length, 1 << 20));
                                    });
    });
  }
};

World& world() {
  static World instance;
  return instance;
}

void BM_DownloadAndVerify(benchmark::State& state) {
  World& w = world();
  auto updater = w.world.updater();
  if (!updater) {
    state.SkipWithError(updater.error().c_str());
    return;
  }
  const fs::path file = w.world.root / ".download-1.1.0";
  const double before = peak_rss_mib();
  for (auto _ : state) {
    auto verified = updater->download_and_verify(w.release, file);
    if (!verified) {
      state.SkipWithError(verified.error().c_str());
      break;
    }
  }
  fs::remove(file);
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

void BM_HashInMemoryAndWrite(benchmark::State& state) {
  World& w = world();
  const fs::path file = w.world.root / ".reference";
  const double before = peak_rss_mib();
  for (auto _ : state) {
    vz::updater::Prehash hash;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t at = 0; at < kBytes; at += 256 * 1024) {
      const std::size_t n = std::min<std::size_t>(256 * 1024, kBytes - at);
      hash.update(std::span(reinterpret_cast<const std::uint8_t*>(payload().data() + at), n));
      if (::write(fd, payload().data() + at, n) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(hash.finish());
  }
  fs::remove(file);
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

BENCHMARK(BM_HashInMemoryAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
