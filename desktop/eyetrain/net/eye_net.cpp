#include "vz/eyetrain/eye_net.h"

#include <cmath>
#include <numeric>

#include "vz/eyetrain/gaze_target.h"

namespace vz::eyetrain {

namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '.';
  s += b;
  return s;
}

Tensor find_param(const EyeNet& net, const std::string& name) {
  const auto it = net.params.find(name);
  if (it == net.params.end()) return failure("no tensor " + name);
  return it->second;
}

Tensor silu(const Tensor& x) { return x * sigmoid(x); }

int64_t element_count(const std::vector<int64_t>& shape) {
  return std::accumulate(shape.begin(), shape.end(), int64_t{1}, [](int64_t a, int64_t b) { return a * b; });
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

std::vector<float> counting(int64_t n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

}  // namespace

std::string block_name(std::string_view layer, int block) { return join(layer, std::to_string(block)); }

std::vector<std::string> trainable_names() {
  std::vector<std::string> names;
  for (const EyeLayer& layer : EYE_LAYERS) {
    for (int block : kStageBlocks) {
      const std::string base = block_name(layer.name, block);
      names.push_back(join(base, "weight"));
      names.push_back(join(base, "bias"));
    }
  }
  names.push_back(join(kOutputLayer, "weight"));
  names.push_back(join(kOutputLayer, "bias"));
  return names;
}

std::expected<EyeNet, std::string> assemble_eye_net(const WeightMap& weights, Gradients gradients) {
  EyeNet net;
  for (const std::string& name : trainable_names()) {
    const auto it = weights.find(name);
    if (it == weights.end()) return std::unexpected("no tensor " + name);
    const StoredTensor& stored = it->second;
    const std::size_t rank = stored.shape.size();
    if (rank != 1 && rank != 4) return std::unexpected("rank " + std::to_string(rank));
    if (element_count(stored.shape) != static_cast<int64_t>(stored.values.size())) {
      return std::unexpected(name + ": " + std::to_string(stored.values.size()) + " values for shape " +
                             shape_text(stored.shape));
    }
    const std::vector<int64_t> held = rank == 1 ? std::vector<int64_t>{stored.shape[0], 1, 1, 1} : stored.shape;
    Tensor t = from_floats(stored.values, held);
    if (gradients == Gradients::kTracked) t = trainable(t);
    if (auto e = t.error()) return std::unexpected(name + ": " + *e);
    net.params.emplace(name, std::move(t));
  }
  for (const EyeLayer& layer : EYE_LAYERS) {
    for (int block : kNormBlocks) {
      const std::string key = block_name(layer.name, block);
      const std::string mean_name = join(key, "running_mean");
      const std::string var_name = join(key, "running_var");
      const auto mean = weights.find(mean_name);
      if (mean == weights.end()) return std::unexpected("no tensor " + mean_name);
      const auto var = weights.find(var_name);
      if (var == weights.end()) return std::unexpected("no tensor " + var_name);
      const auto channels = static_cast<std::size_t>(layer.out_channels);
      for (const auto* stored : {&mean->second, &var->second}) {
        if (stored->values.size() != channels) {
          return std::unexpected((stored == &mean->second ? mean_name : var_name) + ": " +
                                 std::to_string(stored->values.size()) + " values for " + std::to_string(channels) +
                                 " channels");
        }
      }
      std::vector<float> inv_std(channels);
      for (std::size_t c = 0; c < channels; ++c) inv_std[c] = 1.0f / std::sqrt(var->second.values[c] + 1e-5f);
      const std::vector<int64_t> shape{1, layer.out_channels, 1, 1};
      net.stats.emplace(key, NormStats{from_floats(mean->second.values, shape), from_floats(inv_std, shape)});
    }
  }
  net.cols = from_floats(counting(kCropCols), {1, 1, 1, kCropCols});
  net.rows = from_floats(counting(kCropRows), {1, 1, kCropRows, 1});
  return net;
}

Tensor eye_conv(const EyeNet& net, std::string_view layer, const Tensor& x, int64_t padding) {
  const Tensor weight = find_param(net, join(layer, "weight"));
  const Tensor bias = find_param(net, join(layer, "bias"));
  const std::vector<int64_t> bias_shape = bias.shape();
  const int64_t outputs = bias_shape.empty() ? 0 : bias_shape[0];
  return conv2d(x, weight, reshape(bias, {outputs}), padding);
}

Tensor eye_norm(const EyeNet& net, std::string_view layer, const Tensor& x) {
  const auto it = net.stats.find(std::string(layer));
  if (it == net.stats.end()) return failure("no statistics " + std::string(layer));
  const NormStats& stats = it->second;
  const std::vector<int64_t> mean_shape = stats.mean.shape();
  const int64_t channels = mean_shape.size() > 1 ? mean_shape[1] : 0;
  const Tensor w = reshape(find_param(net, join(layer, "weight")), {1, channels, 1, 1});
  const Tensor b = reshape(find_param(net, join(layer, "bias")), {1, channels, 1, 1});
  // Difference, per-channel factor, product, sum: in this order.
  const Tensor centred = x - stats.mean;
  const Tensor factor = stats.inv_std * w;
  return centred * factor + b;
}

Tensor eye_stage(const EyeNet& net, std::string_view stage, const Tensor& x) {
  Tensor y = eye_conv(net, block_name(stage, 0), x, 1);
  y = silu(eye_norm(net, block_name(stage, 1), y));
  y = eye_conv(net, block_name(stage, 3), y, 1);
  return silu(eye_norm(net, block_name(stage, 4), y));
}

Tensor block_pool(const Tensor& x, int64_t factor) {
  const std::vector<int64_t> s = x.shape();
  if (s.size() != 4 || factor < 1) return x.error() ? x : failure("block_pool: needs [N, C, H, W]");
  const int64_t n = s[0], c = s[1], h = s[2], w = s[3];
  const Tensor blocks = reshape(x, {n * c * (h / factor), factor, w / factor, factor});
  return reshape(mean(mean(blocks, 3), 1), {n, c, h / factor, w / factor});
}

Tensor upsample2(const Tensor& x, int64_t dim) {
  const std::vector<int64_t> s = x.shape();
  if (s.empty() || dim < 0 || dim >= static_cast<int64_t>(s.size())) {
    return x.error() ? x : failure("upsample2: no dimension " + std::to_string(dim));
  }
  const int64_t n = s[static_cast<std::size_t>(dim)];
  const Tensor prev = cat({narrow(x, dim, 0, 1), narrow(x, dim, 0, n - 1)}, dim);
  const Tensor next = cat({narrow(x, dim, 1, n - 1), narrow(x, dim, n - 1, 1)}, dim);
  const Tensor even = x * 0.75f + prev * 0.25f;
  const Tensor odd = x * 0.75f + next * 0.25f;
  std::vector<int64_t> merged = s;
  merged[static_cast<std::size_t>(dim)] = 2 * n;
  return reshape(stack({even, odd}, dim + 1), merged);
}

Tensor eye_trunk(const EyeNet& net, const Tensor& picture, const Tensor& target_map) {
  const auto up = [](const Tensor& t) { return upsample2(upsample2(t, 3), 2); };
  const Tensor input = cat({picture * 2.0f + -1.0f, target_map}, 1);
  const Tensor e1 = eye_stage(net, "e1", input);
  const Tensor e2 = eye_stage(net, "e2", block_pool(e1, 2));
  const Tensor e3 = eye_stage(net, "e3", block_pool(e2, 2));
  const Tensor e4 = eye_stage(net, "e4", block_pool(e3, 2));
  const Tensor d3 = eye_stage(net, "d3", cat({up(e4), e3}, 1));
  const Tensor d2 = eye_stage(net, "d2", cat({up(d3), e2}, 1));
  const Tensor d1 = eye_stage(net, "d1", cat({up(d2), e1}, 1));
  return eye_conv(net, kOutputLayer, d1, 0);
}

Tensor sample_corner(const Tensor& flat, const Tensor& row, const Tensor& col, int64_t height, int64_t width) {
  const std::vector<int64_t> s = flat.shape();
  if (s.size() != 3) return flat.error() ? flat : failure("sample_corner: needs [N, C, H*W]");
  const int64_t n = s[0], channels = s[1];
  const Tensor index = reshape(to_integers(row * static_cast<float>(width) + col), {n, 1, height * width});
  return reshape(gather(flat, 2, repeat(index, {1, channels, 1})), {n, channels, height, width});
}

EyeOutput eye_forward(const EyeNet& net, const Tensor& picture, const Tensor& target_map) {
  const Tensor o = eye_trunk(net, picture, target_map);
  const Tensor colours = sigmoid(narrow(o, 1, 0, 3));
  const Tensor mask = sigmoid(narrow(o, 1, 3, 1));
  const Tensor displacement = tanh(narrow(o, 1, 4, 2)) * 0.4f;
  const Tensor share = sigmoid(narrow(o, 1, 6, 1));

  const std::vector<int64_t> s = picture.shape();
  if (s.size() != 4) return {picture.error() ? picture : failure("eye_forward: needs [N, 3, H, W]"), mask};
  const int64_t n = s[0], c = s[1], h = s[2], w = s[3];
  const auto wf = static_cast<float>(w);
  const auto hf = static_cast<float>(h);

  const Tensor px = clamp(net.cols + narrow(displacement, 1, 0, 1) * (wf * 0.5f), 0.0f, wf - 1.0f);
  const Tensor py = clamp(net.rows + narrow(displacement, 1, 1, 1) * (hf * 0.5f), 0.0f, hf - 1.0f);
  // No gradient flows through the corner positions, only through the weights.
  const Tensor x0 = floor(detach(px));
  const Tensor y0 = floor(detach(py));
  const Tensor wx = px - x0;
  const Tensor wy = py - y0;
  const Tensor x1 = minimum(x0 + 1.0f, wf - 1.0f);
  const Tensor y1 = minimum(y0 + 1.0f, hf - 1.0f);
  const Tensor one_minus_wx = -wx + 1.0f;
  const Tensor one_minus_wy = -wy + 1.0f;

  const Tensor flat = reshape(picture, {n, c, h * w});
  const auto v = [&](const Tensor& col, const Tensor& row) { return sample_corner(flat, row, col, h, w); };
  const Tensor warped = v(x0, y0) * (one_minus_wx * one_minus_wy) + v(x1, y0) * (wx * one_minus_wy) +
                        v(x0, y1) * (one_minus_wx * wy) + v(x1, y1) * (wx * wy);
  const Tensor blend = share * warped + (-share + 1.0f) * colours;
  const Tensor corrected = (-mask + 1.0f) * picture + mask * blend;
  return {corrected, mask};
}

}  // namespace vz::eyetrain
