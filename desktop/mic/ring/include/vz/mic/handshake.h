/*
 * The ring handshake between a client and the microphone broker: one 40-byte request and one
 * 56-byte reply on a SOCK_SEQPACKET Unix socket, so each message arrives whole. The byte layout
 * follows the message format the handshake has always used; the port fields of that format carry
 * 0 here, the connection being the reply path. A writer's request carries the writer's own ring,
 * sealed, in SCM_RIGHTS. A reply that gives a reader the ring carries its read-only memory file
 * descriptor in SCM_RIGHTS and port name 1; a writer's reply and a refusal carry none and 0.
 */
#ifndef VZ_MIC_HANDSHAKE_H
#define VZ_MIC_HANDSHAKE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_MIC_SERVICE "com.vesmor.desktop.mic.broker" /* socket name in $XDG_RUNTIME_DIR */

#define VZ_MIC_ROLE_READER 1
#define VZ_MIC_ROLE_WRITER 2

#define VZ_MIC_REQUEST_BITS 0x1513u /* copy-send remote, make-send-once local, not complex */
#define VZ_MIC_REQUEST_ID 0x767A6D01u
#define VZ_MIC_REPLY_ID 0x767A6D65u /* request id + 100 */
#define VZ_MIC_COMPLEX_BIT 0x80000000u
#define VZ_MIC_HANDSHAKE_VERSION 1u
#define VZ_MIC_DISPOSITION_COPY_SEND 0x13u
#define VZ_MIC_REFUSED (-2)

#pragma pack(push, 1)
typedef struct RingRequest {
  uint32_t bits;         /* VZ_MIC_REQUEST_BITS */
  uint32_t size;         /* 40 */
  uint32_t remote_port;  /* 0 */
  uint32_t local_port;   /* 0 */
  uint32_t voucher_port; /* 0 */
  uint32_t id;           /* VZ_MIC_REQUEST_ID */
  uint32_t magic;        /* VZ_MIC_MAGIC */
  uint32_t version;      /* VZ_MIC_HANDSHAKE_VERSION */
  uint32_t role;         /* 1 reader, 2 writer */
  uint32_t reserved;     /* 0 */
} RingRequest;

typedef struct RingReply {
  uint32_t bits;             /* complex bit | the low five bits of the request's bits */
  uint32_t size;             /* 56 */
  uint32_t remote_port;      /* 0 */
  uint32_t local_port;       /* 0 */
  uint32_t voucher_port;     /* 0 */
  uint32_t id;               /* VZ_MIC_REPLY_ID */
  uint32_t descriptor_count; /* 1 */
  uint32_t port_name;        /* 1 with a descriptor attached, 0 when refused */
  uint32_t reserved1;
  uint16_t reserved2;
  uint8_t disposition;     /* VZ_MIC_DISPOSITION_COPY_SEND */
  uint8_t descriptor_type; /* 0: a port descriptor */
  int32_t status;          /* 0 given, -2 refused */
  uint32_t broker_version; /* 1 */
  uint64_t region_size;    /* the broker's vz_mic_bytes() */
} RingReply;
#pragma pack(pop)

/* The checks each side makes of a message it received whole: its size, ids, magic and kind. */
bool vz_mic_request_well_formed(const RingRequest* request);
bool vz_mic_reply_well_formed(const RingReply* reply);

/* Sends one handshake message of `size` bytes on `sock`, with the descriptor `fd` attached in
 * SCM_RIGHTS when it is one (>= 0). `flags` are sendmsg's (MSG_NOSIGNAL is always added). True
 * when the whole message went; false with errno set otherwise. */
bool vz_mic_send_message(int sock, const void* message, size_t size, int fd, int flags);

#ifdef __cplusplus
}
static_assert(sizeof(RingRequest) == 40);
static_assert(sizeof(RingReply) == 56);
static_assert(__builtin_offsetof(RingReply, disposition) == 38);
static_assert(__builtin_offsetof(RingReply, status) == 40);
static_assert(__builtin_offsetof(RingReply, region_size) == 48);
#endif

#endif /* VZ_MIC_HANDSHAKE_H */
