#pragma once
// The record of pending look deletions, shared by the look commands (which add and take back
// records) and by every feature that makes a look id (which must not reuse a pending one). The
// deletion worker and deleting.json are the looks feature's (looks/deletes.h).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/store.h"
#include "vz/core/poison_lock.h"

namespace vz::app {

struct Pending {
  std::string look;
  std::optional<std::string> model;  // the look's "face.shape.model" when it was a text
  std::uint64_t at = 0;              // seconds since 1970 when asked for; 0 before the epoch
  bool ready = false;                // can no longer be taken back
  bool operator==(const Pending&) const = default;
};

// Lock order: the App lock before this one.
struct Deletes {
  std::shared_ptr<Store> store;
  // The look-model store: a deleted look's model is recorded, for removal with the look, only
  // when it lies inside this folder (the look's values come from the page).
  std::filesystem::path look_models;
  vz::core::Poisonable<std::vector<Pending>> pending;
  std::atomic<bool> busy{false};
};

// Ids of pending deletions, read under the Deletes lock (taken after the App lock). None without
// a record; a poisoned list can't be read, so new ids then only avoid the looks.
std::vector<std::string> pending_look_ids(const std::shared_ptr<Deletes>& deletes);

}  // namespace vz::app
