// The microphone broker: keeps the ring of the user's session and hands it out. Readers of the
// user's own account get a read-only descriptor of a ring sealed against writing; a writer must
// also run the allowed executable, and brings a fresh ring of its own, already mapped by it and
// sealed, that readers move to.
#pragma once

namespace vz::mic {

// Runs the broker: "--test NAME" listens on $XDG_RUNTIME_DIR/NAME; without it the listening socket
// must come from socket activation. Returns only on a start-up failure, with status 1.
// allowed_writer is the executable whose processes may write the ring; "--writer PATH" (absolute)
// replaces it, which is how the installed broker learns the program it serves.
int broker_main(int argc, char** argv, const char* allowed_writer);

}  // namespace vz::mic
