// Formats the Fluent test corpus with our formatter and prints the lines fluent_oracle.mjs
// prints for the JavaScript runtime, so that the two outputs can be compared with diff.
// Usage: fluent_corpus_driver <corpus folder>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "vz/core/fluent.h"

namespace {

using json = nlohmann::ordered_json;  // bundles print in file order, as in JavaScript
using vz::core::FluentArgs;
using vz::core::FluentBundle;
using vz::core::FluentResource;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// {"number": "NaN"} stands for numbers JSON cannot write.
vz::core::FluentValue argument_value(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return std::strtod(value.at("number").get<std::string>().c_str(), nullptr);
  return value.get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fluent_corpus_driver <corpus folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const json corpus = json::parse(read_file(folder + "/cases.json"));

  std::map<std::string, std::shared_ptr<const FluentBundle>> bundles;
  // A corpus may ask for numbers without thousands grouping, as the app's own messages print them.
  const vz::core::FluentOptions options{.group_thousands = corpus.value("grouping", true)};
  for (const auto& [name, spec] : corpus.at("bundles").items()) {
    auto bundle = std::make_shared<FluentBundle>(spec.at("locale").get<std::string>(), options);
    json errors = json::array();
    for (const json& file : spec.at("files")) {
      // Parse errors are ours alone (the runtime keeps them to itself); only the errors of
      // adding resources are compared.
      for (std::string& error :
           bundle->add_resource(FluentResource::parse(read_file(folder + "/" + file.get<std::string>()))))
        errors.push_back(std::move(error));
    }
    bundles[name] = bundle;
    std::cout << json::array({"bundle", name, errors}).dump() << "\n";
  }

  int index = 0;
  for (const json& test_case : corpus.at("cases")) {
    FluentArgs args;
    const json arguments = test_case.value("args", json::object());
    for (const auto& [name, value] : arguments.items()) args[name] = argument_value(value);
    std::vector<std::string> errors;
    json text = nullptr;
    const std::string id = test_case.at("id").get<std::string>();
    if (test_case.contains("attr")) {
      for (const json& name : test_case.at("bundles")) {
        if (auto formatted = bundles.at(name.get<std::string>())
                                 ->format_attribute(id, test_case.at("attr").get<std::string>(), args, &errors)) {
          text = *formatted;
          break;
        }
      }
    } else {
      std::vector<std::shared_ptr<const FluentBundle>> chain;
      for (const json& name : test_case.at("bundles")) chain.push_back(bundles.at(name.get<std::string>()));
      if (auto formatted = vz::core::Catalog(chain).try_format(id, args, &errors)) text = *formatted;
    }
    std::cout << json::array({index++, text, errors}).dump() << "\n";
  }
  return 0;
}
