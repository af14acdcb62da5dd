#include "vz/mic/handshake.h"

#include "vz/mic/ring.h"

extern "C" {

bool vz_mic_request_well_formed(const RingRequest* r) {
  return r->size == sizeof(RingRequest) && r->id == VZ_MIC_REQUEST_ID && r->magic == VZ_MIC_MAGIC &&
         (r->bits & VZ_MIC_COMPLEX_BIT) == 0;
}

bool vz_mic_reply_well_formed(const RingReply* r) {
  return r->id == VZ_MIC_REPLY_ID && (r->bits & VZ_MIC_COMPLEX_BIT) != 0 && r->size == sizeof(RingReply) &&
         r->descriptor_count == 1 && r->descriptor_type == 0;
}

}  // extern "C"
