#include "vz/eyetrain/checkpoint.h"

#include <fstream>
#include <map>
#include <system_error>

namespace vz::eyetrain {

namespace {

int64_t element_count(const std::vector<int64_t>& shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<Tensor, std::string> load_stored_tensor(const SafetensorsFile& file, const std::string& name,
                                                      const std::vector<int64_t>& shape) {
  const auto it = file.entries.find(name);
  if (it == file.entries.end()) return std::unexpected("no tensor " + name);
  const std::vector<float> values = entry_floats(file, it->second);
  if (static_cast<int64_t>(values.size()) != element_count(shape)) {
    return std::unexpected(name + ": " + std::to_string(values.size()) + " values, " +
                           std::to_string(element_count(shape)) + " wanted");
  }
  Tensor t = from_floats(values, shape);
  if (auto e = t.error()) return std::unexpected(name + ": " + *e);
  return t;
}

std::expected<std::vector<float>, std::string> tensor_values(const Tensor& t) { return to_floats(t); }

std::expected<void, std::string> save_checkpoint(const EyeTrainer& trainer, const std::filesystem::path& path) {
  // By name, so the F32 blocks come out in byte order: every "m.", then "p.", then "v.".
  std::map<std::string, SafetensorsBlock> blocks;
  const auto add = [&](const std::string& name, const std::string& parameter,
                       const Tensor& t) -> std::expected<void, std::string> {
    auto values = tensor_values(t);
    if (!values) return std::unexpected(name + ": " + values.error());
    blocks[name] = SafetensorsBlock{name, "F32", trainer.stored_shapes.at(parameter), float_bytes(*values)};
    return {};
  };
  for (const auto& [name, p] : trainer.net.params) {
    if (auto r = add("p." + name, name, p); !r) return r;
  }
  for (const auto& [name, m] : trainer.moments) {
    if (auto r = add("m." + name, name, m.first); !r) return r;
    if (auto r = add("v." + name, name, m.second); !r) return r;
  }
  const std::vector<std::uint64_t> meta{trainer.step, static_cast<std::uint64_t>(static_cast<int64_t>(trainer.updates)),
                                        trainer.rng};
  std::vector<SafetensorsBlock> ordered{{"meta", "U64", {3}, u64_bytes(meta)}};
  for (auto& [name, block] : blocks) ordered.push_back(std::move(block));
  const std::string bytes = encode_safetensors(ordered);

  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("creating " + temporary.string() + ": " + system_message(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return std::unexpected("writing " + temporary.string() + ": " + system_message(errno));
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) return std::unexpected("renaming " + temporary.string() + ": " + error.message());
  return {};
}

ResumeOutcome load_checkpoint(EyeTrainer& trainer, const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return NoCheckpoint{};
  auto file = read_safetensors(path, kMaxCheckpointBytes);
  if (!file) return ResumeFailed{file.error()};
  const auto meta_entry = file->entries.find("meta");
  if (meta_entry == file->entries.end()) return ResumeFailed{"no tensor meta"};
  const std::vector<std::uint64_t> meta = entry_u64s(*file, meta_entry->second);

  // Everything is read before anything is applied, so a failure leaves the trainer as it was.
  std::map<std::string, Tensor> params;
  std::map<std::string, Moments> moments;
  for (const auto& [name, p] : trainer.net.params) {
    const std::vector<int64_t> shape = p.shape();
    auto value = load_stored_tensor(*file, "p." + name, shape);
    if (!value) return ResumeFailed{value.error()};
    auto first = load_stored_tensor(*file, "m." + name, shape);
    if (!first) return ResumeFailed{first.error()};
    auto second = load_stored_tensor(*file, "v." + name, shape);
    if (!second) return ResumeFailed{second.error()};
    params.emplace(name, trainable(*value));
    moments.emplace(name, Moments{*first, *second});
  }
  if (meta.size() < 3) return ResumeFailed{"meta holds " + std::to_string(meta.size()) + " values, 3 wanted"};

  trainer.net.params = std::move(params);
  trainer.moments = std::move(moments);
  trainer.step = meta[0];
  trainer.updates = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta[1]));
  trainer.rng = meta[2];
  return Resumed{trainer.step};
}

}  // namespace vz::eyetrain
