#pragma once
// For tests of what a process does while it exits: detached threads meeting the static teardown.
#include <functional>
#include <string>

namespace vz::test {

// Runs `body` in a child with its standard error collected, then ends the child through
// std::exit(0), so the exit handlers and static destructors run as in a program that ends (the body
// may end the child itself). The child is the test binary run again on the calling test only, up to
// this call, so nothing the process ran before (other tests, their threads) is in it. Answers what
// the child wrote, with a last line "child ended with status N" when it didn't exit with status 0.
std::string exit_in_child(const std::function<void()>& body);

}  // namespace vz::test
