#pragma once
// Every thread's stack of a process, for a test that found something stuck.
#include <sys/types.h>

#include <string_view>

namespace vz::test {

// Prints every thread's stack of `pid`, from gdb attached to it, to our standard output; `who`
// starts our own lines when gdb can't run or doesn't finish within two minutes. gdb writes
// straight to our streams: a process that prints its own stacks has every thread stopped while
// gdb holds it, and none of them could empty a pipe for it.
void print_stacks(pid_t pid, std::string_view who);

}  // namespace vz::test
