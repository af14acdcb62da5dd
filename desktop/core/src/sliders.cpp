#include "vz/core/sliders.h"

#include <unordered_map>

namespace vz::core {
namespace {

// Signed and unsigned integers are one kind; an integer and a float are not (1 prints apart from 1.0).
int kind_of(const Sliders::Value& v) {
  if (v.is_number_float()) return 100;
  if (v.is_number()) return 101;
  return static_cast<int>(v.type());
}

bool same_value(const Sliders::Value& a, const Sliders::Value& b) {
  if (kind_of(a) != kind_of(b)) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

Sliders::Sliders(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) set(e.first, e.second);
}

const Sliders::Value* Sliders::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.first.size() == key.size() && e.first == key) return &e.second;
  }
  return nullptr;
}

void Sliders::set(std::string_view key, Value value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

void Sliders::set_all(std::vector<Entry> entries) {
  // The views point into entries_, which the reserve keeps from moving while they are used.
  entries_.reserve(entries_.size() + entries.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(entries_.size() + entries.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index.emplace(entries_[i].first, i);
  for (Entry& e : entries) {
    auto found = index.find(e.first);
    if (found != index.end()) {
      entries_[found->second].second = std::move(e.second);
      continue;
    }
    entries_.push_back(std::move(e));
    index.emplace(entries_.back().first, entries_.size() - 1);
  }
}

void Sliders::set_members(const Json& object) {
  if (!object.is_object()) return;
  std::vector<Entry> entries;
  entries.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) entries.emplace_back(it.key(), it.value());
  set_all(std::move(entries));
}

bool Sliders::remove(std::string_view key) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) {
      if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
      entries_.pop_back();
      return true;
    }
  }
  return false;
}

bool operator==(const Sliders& a, const Sliders& b) {
  if (a.size() != b.size()) return false;
  for (const Sliders::Entry& e : a) {
    const Sliders::Value* other = b.find(e.first);
    if (other == nullptr || !same_value(e.second, *other)) return false;
  }
  return true;
}

}  // namespace vz::core
