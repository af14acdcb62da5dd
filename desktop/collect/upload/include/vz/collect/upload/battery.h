#pragma once
// The uploader's battery gate on Linux: the power supplies of /sys/class/power_supply.
#include <cstdint>
#include <filesystem>

namespace vz::collect {

class BatterySource {
 public:
  explicit BatterySource(std::filesystem::path supplies = "/sys/class/power_supply") : supplies_(std::move(supplies)) {}

  // True when a supply of type "Battery" reports status "Discharging" with a capacity below
  // `min_percent`. No battery, charging, full, or anything unreadable: not low.
  bool low(std::uint8_t min_percent) const;

 private:
  std::filesystem::path supplies_;
};

}  // namespace vz::collect
