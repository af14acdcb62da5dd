# A stand-in at servers' sockets that accepts every connection and never answers.
#   silent_server.py SOCKET-PATH...
# Prints "ready" once it listens on every path.
import select
import socket
import sys

listeners = []
for path in sys.argv[1:]:
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    listener.listen(64)
    listeners.append(listener)
print("ready", flush=True)
held = []
while True:
    ready, _, _ = select.select(listeners, [], [])
    for listener in ready:
        held.append(listener.accept()[0])
