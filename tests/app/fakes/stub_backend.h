#pragma once
// The product backend over a cloud client of the stub service, with the model stores and the
// recorder in one data folder.
#include <filesystem>
#include <memory>

#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/recorder/recorder.h"

namespace vz::app::test {

// Without `cloud_on` no uploader is given, so the cloud is off for the run.
inline std::shared_ptr<vz::backend::Backend> stub_product_backend(const std::shared_ptr<vz::collect::Cloud>& cloud,
                                                                  const std::filesystem::path& data,
                                                                  std::shared_ptr<vz::collect::Recorder> recorder,
                                                                  bool cloud_on) {
  BackendInputs inputs;
  inputs.cloud = cloud;
  if (cloud_on) inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(cloud);
  inputs.hair_models = vz::collect::look_models_dir(false, cloud, data);
  inputs.look_models = vz::collect::look_models_dir(true, cloud, data);
  inputs.data_dir = data;
  inputs.recorder = std::move(recorder);
  return make_product_backend(inputs);
}

}  // namespace vz::app::test
