#pragma once
// For tests of what a process does while it exits: detached threads meeting the static teardown.
#include <functional>
#include <string>

namespace vz::test {

// Runs `body` in a forked child with its standard error collected, then ends the child through
// std::exit(0), so the exit handlers and static destructors run as in a program that ends (the body
// may end the child itself). Answers what the child wrote, with a last line "child ended with status
// N" when it didn't exit with status 0.
std::string exit_in_child(const std::function<void()>& body);

}  // namespace vz::test
