// The service's answers: the first byte picks the reader of one cloud call, the rest is the body
// as the cloud client would parse it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/coverage.h"
#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/cloud/moments.h"
#include "vz/collect/cloud/needs.h"
#include "vz/collect/cloud/transfer.h"

namespace c = vz::collect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: (void)c::read_needs(body); return 0;
    case 1: (void)c::read_coverage(body); return 0;
    default: break;
  }
  auto json = vz::core::parse_json(body);
  if (!json) return 0;
  switch (data[0] % 10) {
    case 2: (void)c::read_saved(*json); break;
    case 3: (void)c::read_upload_slot(*json); break;
    case 4: (void)c::read_installed(*json); break;
    case 5: (void)c::read_moments(*json); break;
    case 6: (void)c::read_model_info(*json); break;
    case 7: (void)c::read_account(*json); break;
    case 8: (void)c::read_job(*json); break;
    default: (void)c::read_moment(*json); break;
  }
  return 0;
}
