// The broker client against a scripted fake broker that sends chosen replies: every malformed or
// refused answer is a negative code and leaves no descriptor and no mapping behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "mic_test_support.h"
#include "vz/mic/broker_client.h"

namespace {

using vz::mic::test::count_mappings;
using vz::mic::test::count_open_fds;

constexpr const char* kName = "vz-fake-broker";

RingReply given_reply() {
  RingReply r{};
  r.bits = VZ_MIC_COMPLEX_BIT | 0x13;
  r.size = 56;
  r.id = VZ_MIC_REPLY_ID;
  r.descriptor_count = 1;
  r.port_name = 1;
  r.disposition = VZ_MIC_DISPOSITION_COPY_SEND;
  r.status = 0;
  r.broker_version = 1;
  r.region_size = vz_mic_bytes();
  return r;
}

enum class Memory { kShared, kRing, kUnsealed, kWrongSize, kNotARing };

// A memfd shaped like the broker's ring, or deliberately not.
int make_memory(Memory kind) {
  const int fd = memfd_create("fake-ring", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  const size_t bytes = kind == Memory::kWrongSize ? vz_mic_bytes() + 4096 : vz_mic_bytes();
  if (ftruncate(fd, off_t(bytes)) != 0) std::abort();
  if (kind != Memory::kNotARing) {
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    vz_mic_init(static_cast<MicRing*>(map));
    munmap(map, bytes);
  }
  if (kind != Memory::kUnsealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  return fd;
}

struct Script {
  bool silent = false;  // never answers; waits for the client to hang up
  RingReply reply = given_reply();
  size_t length = sizeof(RingReply);
  int fds = 1;                      // descriptors attached
  Memory memory = Memory::kShared;  // the fake's one ring, the same for every reply
};

// Listens on $XDG_RUNTIME_DIR/kName and answers one connection per serve() as scripted.
class FakeBroker {
 public:
  FakeBroker() {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", std::getenv("XDG_RUNTIME_DIR"), kName);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0)
      std::abort();
    shared_ = make_memory(Memory::kRing);
  }
  ~FakeBroker() {
    close(listener_);
    close(shared_);
    if (received_ >= 0) close(received_);
  }

  // Serves one connection on a thread; join() after the client call returned.
  void serve(Script script) {
    thread_ = std::thread([this, script] {
      const int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      RingRequest request{};
      iovec in_iov{&request, sizeof request};
      alignas(cmsghdr) unsigned char in_control[CMSG_SPACE(sizeof(int))];
      msghdr in{};
      in.msg_iov = &in_iov;
      in.msg_iovlen = 1;
      in.msg_control = in_control;
      in.msg_controllen = sizeof in_control;
      recvmsg(conn, &in, MSG_CMSG_CLOEXEC);
      request_ = request;
      if (received_ >= 0) close(received_);
      received_ = -1;
      for (cmsghdr* h = CMSG_FIRSTHDR(&in); h != nullptr; h = CMSG_NXTHDR(&in, h)) {
        if (h->cmsg_type == SCM_RIGHTS) std::memcpy(&received_, CMSG_DATA(h), sizeof(int));
      }
      if (!script.silent) {
        auto memory = [&] { return script.memory == Memory::kShared ? dup(shared_) : make_memory(script.memory); };
        int fds[2] = {memory(), memory()};
        iovec iov{const_cast<RingReply*>(&script.reply), script.length};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof fds)];
        if (script.fds > 0) {
          msg.msg_control = control;
          msg.msg_controllen = CMSG_SPACE(sizeof(int) * script.fds);
          cmsghdr* h = CMSG_FIRSTHDR(&msg);
          h->cmsg_level = SOL_SOCKET;
          h->cmsg_type = SCM_RIGHTS;
          h->cmsg_len = CMSG_LEN(sizeof(int) * script.fds);
          std::memcpy(CMSG_DATA(h), fds, sizeof(int) * script.fds);
        }
        sendmsg(conn, &msg, MSG_NOSIGNAL);
        close(fds[0]);
        close(fds[1]);
      }
      char byte;
      if (script.silent) recv(conn, &byte, 1, 0);  // until the client gives up and hangs up
      close(conn);
    });
  }
  void join() { thread_.join(); }
  RingRequest request() const { return request_; }
  // The descriptor the last request carried, or -1.
  int received() const { return received_; }
  int shared() const { return shared_; }

 private:
  int listener_ = -1;
  int shared_ = -1;
  std::thread thread_;
  RingRequest request_{};
  int received_ = -1;
};

class ClientTest : public testing::Test {
 protected:
  vz::mic::test::TempRuntime runtime_;
};

TEST_F(ClientTest, NoBrokerIsMinusOneAtOnce) {
  MicRing* ring = nullptr;
  uint32_t port = 5;
  EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 60000, &ring, &port), -1);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(port, 0u);
  EXPECT_EQ(vz_mic_connect_to("../escape", VZ_MIC_ROLE_READER, 100, &ring, &port), -1);
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(vz_mic_connect(VZ_MIC_ROLE_READER, 60000, &ring, &port), -1);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(vz_mic_connect(VZ_MIC_ROLE_READER, 60000, &ring, &port), -1);
}

TEST_F(ClientTest, MalformedOrRefusedRepliesLeaveNothingBehind) {
  struct Case {
    const char* name;
    Script script;
    int32_t result;
  };
  auto script = [](auto change) {
    Script s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"silent broker", script([](Script& s) { s.silent = true; }), -3},
      {"status 0, port name 1, no descriptor", script([](Script& s) { s.fds = 0; }), -3},
      {"status 0, port name 0, no descriptor", script([](Script& s) {
         s.fds = 0;
         s.reply.port_name = 0;
       }),
       -3},
      {"port name 0 with a descriptor", script([](Script& s) { s.reply.port_name = 0; }), -3},
      {"two descriptors", script([](Script& s) { s.fds = 2; }), -3},
      {"region size field differs", script([](Script& s) { s.reply.region_size += 4096; }), -3},
      {"memory of another size", script([](Script& s) { s.memory = Memory::kWrongSize; }), -3},
      {"unsealed memory", script([](Script& s) { s.memory = Memory::kUnsealed; }), -3},
      {"memory that is no ring", script([](Script& s) { s.memory = Memory::kNotARing; }), -3},
      {"wrong id", script([](Script& s) { s.reply.id = VZ_MIC_REQUEST_ID; }), -3},
      {"not complex", script([](Script& s) { s.reply.bits = 0x13; }), -3},
      {"size field 52", script([](Script& s) { s.reply.size = 52; }), -3},
      {"descriptor count 2", script([](Script& s) { s.reply.descriptor_count = 2; }), -3},
      {"not a port descriptor", script([](Script& s) { s.reply.descriptor_type = 2; }), -3},
      {"short reply", script([](Script& s) { s.length = 48; }), -3},
      {"refused", script([](Script& s) {
         s.fds = 0;
         s.reply.port_name = 0;
         s.reply.status = -2;
       }),
       -2},
      {"refused with any status", script([](Script& s) {
         s.fds = 0;
         s.reply.port_name = 0;
         s.reply.status = 5;
       }),
       -2},
  };
  FakeBroker fake;
  // A first exchange, so the fake's thread stack and the memfd pages are already mapped once.
  MicRing* warm = nullptr;
  uint32_t warm_port = 0;
  fake.serve(Script{});
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 500, &warm, &warm_port), 0);
  fake.join();
  vz_mic_disconnect(warm, warm_port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fds = count_open_fds();
    const int maps = count_mappings();
    fake.serve(c.script);
    MicRing* ring = reinterpret_cast<MicRing*>(8);
    uint32_t port = 8;
    EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 100, &ring, &port), c.result);
    fake.join();
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(count_open_fds(), fds);
    EXPECT_EQ(count_mappings(), maps);
  }
}

TEST_F(ClientTest, TwoReadersMapTheBrokersMemoryReadOnly) {
  FakeBroker fake;
  MicRing* first = nullptr;
  MicRing* second = nullptr;
  uint32_t port1 = 0, port2 = 0;
  fake.serve(Script{});
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 500, &first, &port1), 0);
  fake.join();
  const RingRequest sent = fake.request();
  EXPECT_EQ(sent.bits, VZ_MIC_REQUEST_BITS);
  EXPECT_EQ(sent.size, 40u);
  EXPECT_EQ(sent.id, VZ_MIC_REQUEST_ID);
  EXPECT_EQ(sent.magic, VZ_MIC_MAGIC);
  EXPECT_EQ(sent.version, 1u);
  EXPECT_EQ(sent.role, 1u);
  EXPECT_EQ(fake.received(), -1) << "a reader sends no descriptor";
  EXPECT_GE(port1, 3u);
  EXPECT_TRUE(vz_mic_valid(first));
  fake.serve(Script{});
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_READER, 500, &second, &port2), 0);
  fake.join();
  EXPECT_NE(first, second);
  EXPECT_NE(port1, port2);
  // Two mappings of the broker's region: what its writer commits is there in both.
  void* map = mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fake.shared(), 0);
  ASSERT_NE(map, MAP_FAILED);
  MicRingWriter w{static_cast<MicRing*>(map), 0};
  const float block[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_EQ(vz_mic_write(&w, 48000, 1000, block, 4, 900), 1004);
  EXPECT_EQ(first->head, 1004);
  EXPECT_EQ(second->head, 1004);
  munmap(map, vz_mic_bytes());
  vz_mic_disconnect(first, port1);
  vz_mic_disconnect(second, port2);
}

TEST_F(ClientTest, AWriterSendsItsOwnSealedRingAndKeepsTheOnlyWritableMapping) {
  FakeBroker fake;
  Script taken;  // the broker takes the writer's ring and hands nothing back
  taken.fds = 0;
  taken.reply.port_name = 0;
  fake.serve(taken);
  MicRing* ring = nullptr;
  uint32_t port = 0;
  ASSERT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_WRITER, 500, &ring, &port), 0);
  fake.join();
  EXPECT_EQ(fake.request().role, 2u);
  const int sent = fake.received();
  ASSERT_GE(sent, 0) << "the request carries the writer's ring";
  EXPECT_EQ(fcntl(sent, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL);
  struct stat st {};
  ASSERT_EQ(fstat(sent, &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), vz_mic_bytes());
  // Nobody holding that descriptor can write the ring, not even through a reopen.
  EXPECT_EQ(mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, sent, 0), MAP_FAILED);
  const std::string path = "/proc/self/fd/" + std::to_string(sent);
  const int reopened = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (reopened >= 0) {
    EXPECT_EQ(mmap(nullptr, vz_mic_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED);
    const char byte = 0;
    EXPECT_LT(pwrite(reopened, &byte, 1, 200), 0);
    close(reopened);
  }
  // The writer's own mapping writes it, and what it writes is in the memory it sent.
  ASSERT_TRUE(vz_mic_valid(ring));
  MicRingWriter w{ring, 0};
  const float block[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_EQ(vz_mic_write(&w, 48000, 1000, block, 4, 900), 1004);
  void* seen = mmap(nullptr, vz_mic_bytes(), PROT_READ, MAP_SHARED, sent, 0);
  ASSERT_NE(seen, MAP_FAILED);
  EXPECT_EQ(static_cast<const MicRing*>(seen)->head, 1004);
  munmap(seen, vz_mic_bytes());
  vz_mic_disconnect(ring, port);

  // A reply that hands a writer a descriptor anyway, and a refusal, leave nothing mapped.
  const int maps = count_mappings();
  fake.serve(Script{});
  EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_WRITER, 500, &ring, &port), -3);
  fake.join();
  Script refused = taken;
  refused.reply.status = -2;
  fake.serve(refused);
  EXPECT_EQ(vz_mic_connect_to(kName, VZ_MIC_ROLE_WRITER, 500, &ring, &port), -2);
  fake.join();
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(count_mappings(), maps);
}

}  // namespace
