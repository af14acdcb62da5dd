#pragma once
// Included by the main file of a program that keeps itself private (private_process.h), and by no
// other file: the process is made non-dumpable before any library's initialisation and any static
// constructor runs, the first moment a program's own code gets after exec (only the dynamic
// loader runs before it). main still calls keep_process_private, which also checks for a tracer.
#include <sys/prctl.h>

namespace vz::core::start {

inline void make_private(int, char**, char**) { (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// A program's own pre-initialisation entry: run by the loader before every shared library's
// constructors and the program's own.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const kMakePrivate)(int, char**, char**) = make_private;

}  // namespace vz::core::start
