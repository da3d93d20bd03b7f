/*
 * Loads test data from the folder named by TESK_LTV_FIXTURES and runs shell commands for the
 * tests.
 */
#include "signing/ltv/tests/LtvFixtures.hpp"
#include "TeskBuildPaths.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace tesk::ltvtest {

std::string fixturePath(const std::string& name) { return std::string(TESK_LTV_FIXTURES) + "/" + name; }

Bytes fixture(const std::string& name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    // Throws so that a missing file cannot pass for an empty one.
    if (!in) {
        throw std::runtime_error("missing fixture " + name);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit code; -1 lies outside the real ones.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tesk::ltvtest
