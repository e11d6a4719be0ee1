#pragma once

// Starting another program of the installation directly (no shell, no search path).

#include <string>
#include <vector>

namespace qs::shell {

// Starts the program with the arguments (argv[0] is the program's path) in a session of its own,
// so that it outlives this process; it is not waited for. Answers whether it started.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments);

} // namespace qs::shell
