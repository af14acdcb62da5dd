// The GPU sink's shaders and pipelines: compiling the two shader texts, the set layouts, the
// pipeline table and the final pass's specialised variants.
#include "gpu/sink_state.h"

#include "vz/graph/final_variant.h"
#include "vz/graph/face.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

VkShaderModule VulkanSink::State::compile(shaderc_compiler_t compiler, const std::string& text,
                                          const char* module_label, const char* entry, shaderc_shader_kind kind) {
  shaderc_compile_options_t opts = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(opts, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  const std::string macro = std::string("ENTRY_") + entry;
  shaderc_compile_options_add_macro_definition(opts, macro.data(), macro.size(), "1", 1);
  shaderc_compilation_result_t res =
      shaderc_compile_into_spv(compiler, text.data(), text.size(), kind, module_label, "main", opts);
  shaderc_compile_options_release(opts);
  if (!res) throw VkFail{shader_failure_text(module_label, entry, std::nullopt, {})};
  if (const shaderc_compilation_status status = shaderc_result_get_compilation_status(res);
      status != shaderc_compilation_status_success) {
    const char* message = shaderc_result_get_error_message(res);
    std::string msg = shader_failure_text(module_label, entry, status, message ? message : "");
    shaderc_result_release(res);
    throw VkFail{msg};
  }
  VkShaderModuleCreateInfo info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = shaderc_result_get_length(res);
  info.pCode = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(res));
  VkShaderModule module = VK_NULL_HANDLE;
  const VkResult r = vkCreateShaderModule(device, &info, nullptr, &module);
  shaderc_result_release(res);
  check(r, "vkCreateShaderModule");
  ++created;
  modules.push_back(module);
  name(module, VK_OBJECT_TYPE_SHADER_MODULE, std::string(module_label) + " " + entry);
  return module;
}

void VulkanSink::State::create_layouts() {
  const VkDescriptorType ubo = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  const VkDescriptorType smp = VK_DESCRIPTOR_TYPE_SAMPLER;
  const VkDescriptorType tex = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  std::array<std::vector<std::pair<uint32_t, VkDescriptorType>>, kPipeCount> table;
  table[kAttr] = {{0, ubo}};
  table[kRegions] = {{0, ubo}};
  table[kBlur] = {{1, smp}, {2, tex}, {4, ubo}};
  table[kBlur2] = {{1, smp}, {2, tex}, {3, tex}, {4, ubo}};
  table[kDisp] = {{0, ubo}, {1, smp}, {2, tex}, {4, ubo}, {5, ubo}};
  table[kDown] = {{1, smp}, {2, tex}};
  table[kBilat] = {{1, smp}, {2, tex}, {4, ubo}};
  table[kFinal] = {{0, ubo}, {1, smp}};
  for (uint32_t b = 2; b <= 12; ++b) table[kFinal].push_back({b, tex});
  for (int p = 0; p < kPipeCount; ++p) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (auto [binding, type] : table[p]) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = binding;
      b.descriptorType = type;
      b.descriptorCount = 1;
      b.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info =
        vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    check(vkCreateDescriptorSetLayout(device, &info, nullptr, &set_layouts[p]), "vkCreateDescriptorSetLayout");
    ++created;
    name(set_layouts[p], VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, kPipeLabels[p]);
    VkPipelineLayoutCreateInfo pl =
        vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set_layouts[p];
    check(vkCreatePipelineLayout(device, &pl, nullptr, &layouts[p]), "vkCreatePipelineLayout");
    ++created;
    name(layouts[p], VK_OBJECT_TYPE_PIPELINE_LAYOUT, kPipeLabels[p]);
  }
}

void VulkanSink::State::create_pipelines() {
  shaderc_compiler_t compiler = shaderc_compiler_initialize();
  if (!compiler) throw VkFail{"the shader compiler could not start"};
  struct Release {
    shaderc_compiler_t c;
    ~Release() { shaderc_compiler_release(c); }
  } release_compiler{compiler};

  const std::string passes = passes_shader_text();
  const std::string final_text = final_shader_text();
  const VkShaderModule vs_full = compile(compiler, passes, "passes", "vs_full", shaderc_vertex_shader);
  const VkShaderModule vs_mesh = compile(compiler, passes, "passes", "vs_mesh", shaderc_vertex_shader);
  const VkShaderModule vs_gauss = compile(compiler, passes, "passes", "vs_gauss", shaderc_vertex_shader);
  const VkShaderModule vs_final = compile(compiler, final_text, "final", "vs_final", shaderc_vertex_shader);
  const VkFormat f16 = VK_FORMAT_R16G16B16A16_SFLOAT;
  const VkFormat u8 = VK_FORMAT_R8G8B8A8_UNORM;
  const std::array<PipeSpec, kPipeCount> specs = {{
      {kAttr, vs_mesh, "passes", "fs_attr", {f16}, true, false},
      {kRegions, vs_mesh, "passes", "fs_regions", {u8, u8}, true, true},
      {kBlur, vs_gauss, "passes", "fs_blur", {f16}, false, false},
      {kBlur2, vs_gauss, "passes", "fs_blur2", {u8, u8}, false, false},
      {kDisp, vs_gauss, "passes", "fs_disp", {f16}, false, false},
      {kDown, vs_full, "passes", "fs_down", {f16}, false, false},
      {kBilat, vs_full, "passes", "fs_bilat", {f16}, false, false},
      {kFinal, vs_final, "final", "fs_final", {u8}, false, false},
  }};
  for (const PipeSpec& s : specs) {
    const VkShaderModule fs =
        compile(compiler, s.pipe == kFinal ? final_text : passes, s.module, s.fs, shaderc_fragment_shader);
    pipelines[s.pipe] = build_pipeline(s, fs, nullptr);
    name(pipelines[s.pipe], VK_OBJECT_TYPE_PIPELINE, kPipeLabels[s.pipe]);
    if (s.pipe == kFinal) {
      final_spec = s;
      final_fs = fs;
    }
  }
}

VkPipeline VulkanSink::State::build_pipeline(const PipeSpec& s, VkShaderModule fs,
                                             const VkSpecializationInfo* info_fs) {
  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  stages[0] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = s.vs;
  stages[0].pName = "main";
  stages[1] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  stages[1].pSpecializationInfo = info_fs;

  VkVertexInputBindingDescription vb{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
  std::array<VkVertexInputAttributeDescription, 3> attrs = {{
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24},
  }};
  VkPipelineVertexInputStateCreateInfo vi =
      vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  if (s.mesh) {
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 3;
    vi.pVertexAttributeDescriptions = attrs.data();
  }
  VkPipelineInputAssemblyStateCreateInfo ia =
      vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp =
      vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs =
      vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms =
      vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  std::vector<VkPipelineColorBlendAttachmentState> blends(s.formats.size());
  for (auto& b : blends) {
    b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                       VK_COLOR_COMPONENT_A_BIT;
    if (s.max_blend) {
      b.blendEnable = VK_TRUE;
      b.srcColorBlendFactor = b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
      b.srcAlphaBlendFactor = b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      b.colorBlendOp = b.alphaBlendOp = VK_BLEND_OP_MAX;
    }
  }
  VkPipelineColorBlendStateCreateInfo cb =
      vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = static_cast<uint32_t>(blends.size());
  cb.pAttachments = blends.data();
  const std::array<VkDynamicState, 2> dyn = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds =
      vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn.data();
  VkPipelineRenderingCreateInfo rendering =
      vk_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = static_cast<uint32_t>(s.formats.size());
  rendering.pColorAttachmentFormats = s.formats.data();

  VkGraphicsPipelineCreateInfo info =
      vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages.data();
  info.pVertexInputState = &vi;
  info.pInputAssemblyState = &ia;
  info.pViewportState = &vp;
  info.pRasterizationState = &rs;
  info.pMultisampleState = &ms;
  info.pColorBlendState = &cb;
  info.pDynamicState = &ds;
  info.layout = layouts[s.pipe];
  VkPipeline made = VK_NULL_HANDLE;
  check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &made), "vkCreateGraphicsPipelines");
  ++created;
  return made;
}

VkPipeline VulkanSink::State::final_variant(uint32_t stages) {
  if (auto found = final_variants.find(stages); found != final_variants.end()) return found->second;
  // One switch per stage, then SC_EXACT: the stages were chosen from this frame's uniforms.
  constexpr uint32_t kCount = kFinalStageCount + 1;
  std::array<VkBool32, kCount> values{};
  std::array<VkSpecializationMapEntry, kCount> entries{};
  for (uint32_t i = 0; i < kCount; ++i) {
    values[i] = i == kFinalStageCount ? 1u : (stages >> i) & 1u;
    entries[i] = {i, uint32_t(i * sizeof(VkBool32)), sizeof(VkBool32)};
  }
  VkSpecializationInfo info{};
  info.mapEntryCount = kCount;
  info.pMapEntries = entries.data();
  info.dataSize = sizeof(values);
  info.pData = values.data();
  const VkPipeline made = build_pipeline(final_spec, final_fs, &info);
  name(made, VK_OBJECT_TYPE_PIPELINE, "final " + std::to_string(stages));
  final_variants.emplace(stages, made);
  return made;
}

}  // namespace vz::graph
