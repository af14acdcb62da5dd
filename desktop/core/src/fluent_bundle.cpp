// Bundles, catalogues and the process-wide current catalogue.
#include "vz/core/fluent.h"

#include <atomic>

#include "fluent_ast.h"
#include "fluent_resolver.h"

namespace vz::core {

FluentBundle::FluentBundle(std::string locale, FluentOptions options) : locale_(std::move(locale)), options_(options) {}

std::vector<std::string> FluentBundle::add_resource(const FluentResource& resource) {
  std::vector<std::string> errors;
  for (const std::shared_ptr<const fluent::Entry>& entry : resource.entries()) {
    const bool is_term = entry->id.starts_with('-');
    auto& entries = is_term ? terms_ : messages_;
    if (!entries.emplace(entry->id, entry).second) {
      errors.push_back(std::string(is_term ? "Attempt to override an existing term: \""
                                           : "Attempt to override an existing message: \"") +
                       entry->id + "\"");
    }
  }
  return errors;
}

bool FluentBundle::has_message(std::string_view id) const { return find_message(id) != nullptr; }

const fluent::Entry* FluentBundle::find_message(std::string_view id) const {
  auto found = messages_.find(id);
  return found == messages_.end() ? nullptr : found->second.get();
}

const fluent::Entry* FluentBundle::find_term(std::string_view id) const {
  auto found = terms_.find(id);
  return found == terms_.end() ? nullptr : found->second.get();
}

std::optional<std::string> FluentBundle::format(std::string_view id, const FluentArgs& args,
                                                std::vector<std::string>* errors) const {
  const fluent::Entry* message = find_message(id);
  if (!message || !message->value) return std::nullopt;
  return fluent::format_pattern(*this, *message->value, args, errors);
}

std::optional<std::string> FluentBundle::format_attribute(std::string_view id, std::string_view attribute,
                                                          const FluentArgs& args,
                                                          std::vector<std::string>* errors) const {
  const fluent::Entry* message = find_message(id);
  const fluent::Pattern* pattern = message ? message->attribute(attribute) : nullptr;
  if (!pattern) return std::nullopt;
  return fluent::format_pattern(*this, *pattern, args, errors);
}

Catalog::Catalog(std::vector<std::shared_ptr<const FluentBundle>> chain) : chain_(std::move(chain)) {}

std::optional<std::string> Catalog::try_format(std::string_view id, const FluentArgs& args,
                                               std::vector<std::string>* errors) const {
  for (const std::shared_ptr<const FluentBundle>& bundle : chain_) {
    if (!bundle) continue;
    if (std::optional<std::string> text = bundle->format(id, args, errors)) return text;
  }
  return std::nullopt;
}

std::string Catalog::format(std::string_view id, const FluentArgs& args, std::vector<std::string>* errors) const {
  std::optional<std::string> text = try_format(id, args, errors);
  return text ? std::move(*text) : std::string(id);
}

namespace {

std::atomic<std::shared_ptr<const Catalog>>& current() {
  static std::atomic<std::shared_ptr<const Catalog>> catalog;
  return catalog;
}

}  // namespace

void set_catalog(std::shared_ptr<const Catalog> catalog) { current().store(std::move(catalog)); }

std::shared_ptr<const Catalog> current_catalog() { return current().load(); }

std::string t_args(std::string_view id, const FluentArgs& args) {
  const std::shared_ptr<const Catalog> catalog = current_catalog();
  return catalog ? catalog->format(id, args) : std::string(id);
}

std::string t(std::string_view id) { return t_args(id, {}); }

std::string t(std::string_view id, std::string_view name, double value) {
  FluentArgs args;
  args.emplace(std::string(name), value);
  return t_args(id, args);
}

std::string ts(std::string_view id, std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  FluentArgs values;
  for (const auto& [name, text] : args) values.insert_or_assign(std::string(name), std::string(text));
  return t_args(id, values);
}

}  // namespace vz::core
