/*
 * Feeds a table of argument lists to launchModeFromArguments and compares the mode that comes
 * back. The table also fixes the precedence: help beats version, version beats a mode argument,
 * and a mode argument counts only when it stands alone.
 */
#include "app/model/kit/LaunchMode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tesk::app {
namespace {

TEST(LaunchModeTest, OnlyExactlyOneModeArgumentSelectsAMode) {
    using Arguments = std::vector<std::string_view>;
    struct Case {
        Arguments arguments;
        LaunchMode mode;
    };
    // An argument must match whole and in case, so "--m0-diagnostics=" and "--Help" fall back to
    // the document window, as does a mode argument given twice.
    const std::vector<Case> cases{
        {{}, LaunchMode::documentWindow},
        {{"--m0-diagnostics"}, LaunchMode::diagnosticsWindow},
        {{"--m0-local-control-stdio"}, LaunchMode::localControl},
        {{"--m0-diagnostics", "a.pdf"}, LaunchMode::documentWindow},
        {{"-platform", "offscreen", "--m0-diagnostics"}, LaunchMode::documentWindow},
        {{"--m0-local-control-stdio", "--m0-local-control-stdio"}, LaunchMode::documentWindow},
        {{"--m0-diagnostics="}, LaunchMode::documentWindow},
        {{"document.pdf"}, LaunchMode::documentWindow},
        {{"--help"}, LaunchMode::help},
        {{"-h"}, LaunchMode::help},
        {{"a.pdf", "--help"}, LaunchMode::help},
        {{"--version", "--help"}, LaunchMode::help},
        {{"--version"}, LaunchMode::version},
        {{"--m0-diagnostics", "--version"}, LaunchMode::version},
        {{"--Help"}, LaunchMode::documentWindow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launchModeFromArguments(c.arguments), c.mode) << c.arguments.size();
    }
}

} // namespace
} // namespace tesk::app
