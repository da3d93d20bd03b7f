#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::ltvtest {

using Bytes = std::vector<std::uint8_t>;

// A file of the fixture folder made by fixtures/make-ltv-fixtures.py.
Bytes fixture(const std::string& name);
std::string fixturePath(const std::string& name);
// Runs a shell command; its exit status.
int runCommand(const std::string& command);

} // namespace tesk::ltvtest
