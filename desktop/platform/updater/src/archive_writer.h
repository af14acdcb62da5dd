#pragma once
// Hashes and writes a download's pieces in the order they arrive, each on a thread of its own, so
// the transfer (TLS and all), the hashing and the disk work overlap. Pieces travel in a few
// buffers that go round from the caller to the hashing thread, the writing thread and back: the
// memory held stays at kPieces x kPieceBytes.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/core/channel.h"
#include "vz/updater/minisign.h"

namespace vz::updater {

class ArchiveWriter {
 public:
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  static constexpr std::size_t kPieces = 4;

  struct Piece {
    std::vector<char> bytes;  // kPieceBytes long
    std::size_t size = 0;     // how many of them count
  };

  // Writes to `fd` (which the caller keeps and closes); `file` names it in errors.
  ArchiveWriter(int fd, std::filesystem::path file);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // A buffer to fill, waiting until one is free; none once a write has failed.
  std::optional<Piece> next();
  // Queues a filled piece behind the others.
  void put(Piece piece);
  // Waits until every queued piece is written: the hash of them all, or the first write error.
  std::expected<std::array<std::uint8_t, 64>, std::string> finish();

 private:
  void hash_pieces(core::ChannelReceiver<Piece> filled, core::ChannelSender<Piece> hashed);
  void write_pieces(core::ChannelReceiver<Piece> hashed);
  void write_piece(const Piece& piece);

  int fd_;
  std::filesystem::path file_;
  Prehash hash_;
  std::optional<core::ChannelSender<Piece>> to_hash_;                         // gone once finished
  std::pair<core::ChannelSender<Piece>, core::ChannelReceiver<Piece>> free_;  // buffers coming back
  std::atomic<bool> failed_{false};
  std::string failure_;  // written by the writing thread before failed_ is set
  std::jthread hasher_, writer_;
};

}  // namespace vz::updater
