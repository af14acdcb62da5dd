#pragma once
// Sliders: a look's values, an insertion-ordered map from key text to JSON value. The same type
// carries a look from the application state to the renderer (there it is called LookParams).
//
// Replacing a present key keeps its place, a new key goes to the end, and removing a key moves the
// last entry into the removed one's place (swap removal).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::core {

class Sliders {
 public:
  using Value = Json;
  using Entry = std::pair<std::string, Value>;

  Sliders() = default;
  Sliders(std::initializer_list<Entry> entries);

  // The value of key, or nullptr when absent. Keys are compared by length and bytes.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place or appends a new entry.
  void set(std::string_view key, Value value);
  // The same as set() for each entry in order, in time linear in both counts: how a whole look
  // is read, which can hold as many keys as its file's size allows.
  void set_all(std::vector<Entry> entries);
  // set_all() with the members of a JSON object, in their order (nothing for another value).
  void set_members(const Json& object);
  // Swap removal; false when the key was absent.
  bool remove(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Same keys with the same values, in any order. A value's JSON type counts (1 differs from 1.0).
  friend bool operator==(const Sliders& a, const Sliders& b);

 private:
  std::vector<Entry> entries_;
};

// The look parameters handed to the renderer as a whole set.
using LookParams = Sliders;

}  // namespace vz::core
