// The call time report over a ledger file: days summed per (place, light, cell) over the kept
// days, and the file left exactly as it was.
#include "vz/collect/upload/calltime_totals.h"

#include <gtest/gtest.h>

#include "vz/test/temp_dir.h"

namespace {

namespace chr = std::chrono;
using vz::collect::CallTime;
using vz::collect::calltime_totals;
using vz::collect::calltime_totals_json;
using vz::collect::CallTimeEntry;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

constexpr chr::year_month_day kToday{chr::year(2025), chr::month(3), chr::day(30)};

TEST(CallTimeTotals, KeptDaysAreSummedRoundedAndOrdered) {
  TempDir root;
  // Day 27 before today is kept, day 28 is not; a day after today is.
  const std::string ledger = R"({
  "version": 1,
  "days": {
    "2025-03-02": [{"place": "den", "light": "even", "cell": "front", "s": 100.0}],
    "2025-03-03": [{"place": "den", "light": "even", "cell": "front", "s": 1.0001},
                   {"place": null, "light": "even", "cell": "left", "s": 2.5}],
    "2025-03-29": [{"place": "den", "light": "even", "cell": "front", "s": 2.0004},
                   {"place": "hall", "light": "even", "cell": "front", "s": 4.0}],
    "2025-04-02": [{"place": "den", "light": "even", "cell": "front", "s": 3.0001},
                   {"place": "den", "light": "behind", "cell": "front", "s": 1.0}]
  }
})";
  write_text(root.path() / "calltime.json", ledger);
  const auto totals = calltime_totals(CallTime::read(root.path(), kToday));
  const std::vector<CallTimeEntry> want{
      {std::nullopt, "even", "left", 2.5},
      {"den", "behind", "front", 1.0},
      {"den", "even", "front", 6.001},
      {"hall", "even", "front", 4.0},
  };
  EXPECT_EQ(totals, want);
  EXPECT_EQ(calltime_totals_json(totals).substr(0, 58),
            R"({"totals":[{"place":null,"light":"even","cell":"left","s":)");
  EXPECT_EQ(read_text(root.path() / "calltime.json"), ledger) << "the report never writes the ledger";
}

TEST(CallTimeTotals, NoLedgerOrABrokenOneGivesNothingAndStays) {
  TempDir root;
  EXPECT_EQ(calltime_totals_json(calltime_totals(CallTime::read(root.path(), kToday))), R"({"totals":[]})");
  write_text(root.path() / "calltime.json", "{broken");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(calltime_totals(CallTime::read(root.path(), kToday)).empty());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("; starting over"), std::string::npos) << log;
  EXPECT_EQ(read_text(root.path() / "calltime.json"), "{broken");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "calltime.json.rejected"));
}

}  // namespace
