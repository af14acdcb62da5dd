#include <sys/socket.h>

#include <cstring>

#include "vz/mic/handshake.h"

extern "C" {

bool vz_mic_send_message(int sock, const void* message, size_t size, int fd, int flags) {
  iovec iov{const_cast<void*>(message), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* h = CMSG_FIRSTHDR(&msg);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(h), &fd, sizeof fd);
  }
  return sendmsg(sock, &msg, flags | MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

}  // extern "C"
