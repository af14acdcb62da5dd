/*
 * Obtaining a mapping of the microphone ring from the broker: one handshake, then a mapping of the
 * memory the broker hands out. Kept stateless so the app (a writer) and the device (a reader) can
 * share it. The "port" is the connection to the broker, kept open by both sides after the reply:
 * while it stays open the broker that made the ring is alive.
 */
#ifndef VZ_MIC_BROKER_CLIENT_H
#define VZ_MIC_BROKER_CLIENT_H

#include <stdbool.h>
#include <stdint.h>

#include "vz/mic/handshake.h"
#include "vz/mic/ring.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vz_mic_connect_to with VZ_MIC_SERVICE. */
int32_t vz_mic_connect(int32_t role, uint32_t timeout_ms, MicRing** out_ring, uint32_t* out_port);

/* Connects to the broker's socket `service` in $XDG_RUNTIME_DIR. A reader maps the ring the broker
 * gives, read-only. A writer (role 2) makes the ring itself, maps it read-write, seals it against
 * any further writable mapping and sends it with its request; given, that mapping is *out_ring. timeout_ms applies to
 * the send and to the receive. 0  connected: *out_ring is a valid mapping; *out_port (if given) owns the connection,
 * which is closed here when out_port is null; -1  no broker: no runtime folder, no socket, or nobody listening on it;
 *  -2  refused by the broker;
 *  -3  anything else: time-out, a malformed reply, a wrong region size or seals, a failed mapping.
 * On every result but 0, *out_ring is null, *out_port is 0 and nothing received is kept open. */
int32_t vz_mic_connect_to(const char* service, int32_t role, uint32_t timeout_ms, MicRing** out_ring,
                          uint32_t* out_port);

/* How the handshakes connect, for a process that keeps itself non-dumpable (the broker can't read
 * which program it runs): `connect_to` returns a SOCK_SEQPACKET socket connected to `path`
 * (close-on-exec) or -1 with errno set, and may leave in *hold what `release` gets once the reply is
 * in or the handshake failed. Null hooks (the default) connect directly. Set once, before the
 * first connection. */
typedef int (*vz_mic_connect_hook)(const char* path, uint32_t timeout_ms, void** hold);
void vz_mic_set_connect_hooks(vz_mic_connect_hook connect_to, void (*release)(void* hold));

/* True while the connection from a successful vz_mic_connect is still open at the broker's end. */
bool vz_mic_broker_alive(uint32_t port);

/* Unmaps the ring (if not null) and closes the connection (if not 0). */
void vz_mic_disconnect(MicRing* ring, uint32_t port);

#ifdef __cplusplus
}
#endif

#endif /* VZ_MIC_BROKER_CLIENT_H */
