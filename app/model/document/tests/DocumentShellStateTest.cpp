/*
 * Pins the raw text of the fatal reason in both directions, with other letter case and empty text
 * giving no reason.
 */
#include "app/model/document/DocumentShellState.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

TEST(DocumentShellStateTest, FatalReasonRawValues) {
    EXPECT_EQ(tesk::rawValue(DocumentShellFatalReason::workspaceUnavailable), "workspaceUnavailable");
    EXPECT_EQ(tesk::fromRawValue<DocumentShellFatalReason>("workspaceUnavailable"), DocumentShellFatalReason::workspaceUnavailable);
    for (const char* other : {"WorkspaceUnavailable", "workspaceunavailable", ""}) {
        EXPECT_EQ(tesk::fromRawValue<DocumentShellFatalReason>(other), std::nullopt) << other;
    }
    // A second reason fails this count until its spelling is covered here too.
    EXPECT_EQ(tesk::allCases<DocumentShellFatalReason>().size(), 1u);
}

} // namespace
} // namespace tesk::app
