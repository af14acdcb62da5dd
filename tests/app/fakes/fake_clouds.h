#pragma once
// Scripted doors to the service: logs every request and answers from scripted queues.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vz/collect/cloud/ai.h"

namespace vz::app::test {

// A scripted AI relay: logs every request (which service, the body) and answers from a queue,
// the last answer repeating.
class FakeAiCloud final : public vz::collect::AiCloud {
 public:
  using Reply = std::expected<vz::collect::CloudReply, std::string>;
  struct Sent {
    bool picture = false;
    vz::core::Json body;
  };

  bool signed_in() override { return signed_on; }
  Reply ai(bool picture, vz::core::Json body) override {
    std::lock_guard lock(mutex);
    sent.push_back(Sent{picture, std::move(body)});
    if (replies.empty()) return std::unexpected(std::string("no scripted answer"));
    Reply r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return r;
  }
  // Queues an answer with a status.
  void answer(std::uint16_t status, vz::core::Json value) {
    std::lock_guard lock(mutex);
    replies.push_back(vz::collect::CloudReply{status, std::move(value)});
  }
  // Queues a transport failure.
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    replies.push_back(std::unexpected(std::move(text)));
  }

  bool signed_on = true;
  std::mutex mutex;
  std::deque<Reply> replies;
  std::vector<Sent> sent;
};

// A scripted voice door: logs every request and answers from a queue per path.
class FakeVoiceCloud final : public vz::collect::VoiceCloud {
 public:
  using Reply = std::expected<vz::collect::CloudReply, std::string>;
  using Download = std::expected<std::vector<std::uint8_t>, std::string>;

  bool signed_in() override { return signed_on; }

  Reply request(const std::string& method, const std::string& path, std::optional<vz::core::Json> body) override {
    std::unique_lock lock(mutex);
    log.push_back(method + " " + path + (body ? " " + body->dump() : ""));
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    auto& queue = replies[path];
    if (queue.empty()) return std::unexpected(std::string("no scripted answer for " + path));
    Reply r = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return r;
  }

  std::expected<void, std::string> download(const std::string& target, const vz::collect::ByteWriter& write) override {
    Download bytes;
    {
      std::lock_guard lock(mutex);
      log.push_back("DOWNLOAD " + target);
      auto it = downloads.find(target);
      if (it == downloads.end()) return std::unexpected(std::string("no such file"));
      bytes = it->second;
    }
    if (!bytes) return std::unexpected(bytes.error());
    return write(*bytes);
  }

  // Answers `path` with `status` and `value` from now on.
  void answer(const std::string& path, std::uint16_t status, vz::core::Json value) {
    std::lock_guard lock(mutex);
    replies[path] = {vz::collect::CloudReply{status, std::move(value)}};
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex);
    return log;
  }
  // Waits until `count` requests were made (false after two seconds).
  bool wait_for_requests(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(2), [&] { return log.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  bool signed_on = true;
  bool hold = false;  // requests wait until release()
  std::map<std::string, std::deque<Reply>> replies;
  std::map<std::string, Download> downloads;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
};

}  // namespace vz::app::test
