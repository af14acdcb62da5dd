// The walk over other processes' audio input, on a scripted process list.
#include <gtest/gtest.h>

#include <map>

#include "vz/audio/process_list.h"

namespace vz::audio {
namespace {

constexpr pid_t kOwnPid = 4242;

struct Proc {
  std::optional<bool> running;
  std::optional<pid_t> pid;
  std::optional<std::string> id;
};

class ScriptedList final : public ProcessList {
 public:
  explicit ScriptedList(std::vector<Proc> procs) : procs_(std::move(procs)) {}
  std::optional<std::vector<uint32_t>> process_objects() override {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < procs_.size(); ++i) ids.push_back(100 + i);
    return ids;
  }
  std::optional<bool> running_input(uint32_t o) override { return at(o).running; }
  std::optional<pid_t> pid(uint32_t o) override { return at(o).pid; }
  std::optional<std::string> bundle_id(uint32_t o) override {
    ++id_reads[o];
    return at(o).id;
  }
  std::map<uint32_t, int> id_reads;

 private:
  const Proc& at(uint32_t o) const { return procs_.at(o - 100); }
  std::vector<Proc> procs_;
};

std::vector<std::string> drain(ScriptedList& list) {
  const std::vector<uint32_t> objects = *list.process_objects();
  InputProcessCursor cursor{list, objects, kOwnPid};
  std::vector<std::string> ids;
  while (auto id = next_input_process(cursor)) ids.push_back(*id);
  EXPECT_EQ(cursor.next, objects.size());
  EXPECT_FALSE(next_input_process(cursor)) << "an exhausted walk stays exhausted";
  return ids;
}

TEST(NextInputProcess, YieldsOnlyOtherRunningProcessesWithAnId) {
  struct Case {
    const char* name;
    std::vector<Proc> procs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"paused process skipped, walk goes on", {{false, 10, "org.paused"}, {true, 11, "org.call"}}, {"org.call"}},
      {"failed running read skipped", {{std::nullopt, 10, "org.unknown"}, {true, 11, "org.b"}}, {"org.b"}},
      {"own pid skipped", {{true, kOwnPid, "org.self"}, {true, 12, "org.other"}}, {"org.other"}},
      {"no id (command-line tool) skipped, walk goes on",
       {{true, 10, ""}, {true, 11, std::nullopt}, {true, 12, "org.after"}},
       {"org.after"}},
      {"failed pid read does not exclude", {{true, std::nullopt, "org.nopid"}}, {"org.nopid"}},
      {"several, in list order", {{true, 1, "a.one"}, {false, 2, "a.two"}, {true, 3, "a.three"}}, {"a.one", "a.three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedList list(c.procs);
    EXPECT_EQ(drain(list), c.expected);
  }
}

TEST(NextInputProcess, ReadsNoIdOfSkippedProcesses) {
  ScriptedList list({{false, 10, "org.paused"}, {true, kOwnPid, "org.self"}, {true, 11, "org.call"}});
  EXPECT_EQ(drain(list), std::vector<std::string>{"org.call"});
  EXPECT_EQ(list.id_reads.count(100), 0u);
  EXPECT_EQ(list.id_reads.count(101), 0u);
  EXPECT_EQ(list.id_reads[102], 1);
}

}  // namespace
}  // namespace vz::audio
