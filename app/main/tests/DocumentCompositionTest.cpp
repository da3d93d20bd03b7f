// The program's own composition of the document window, made as main() makes it, over a private
// application folder: what it wires is what a person's program does.
#include "app/main/DocumentComposition.hpp"

#include "app/model/kit/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tesk::app {
namespace {

class DocumentCompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-composition-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root;
    ManualExecutor executor;
};

// Leaving asks the card's ending whether the program stays (a signature being finished), in the
// one step with the card's last stop point: while it stays, the card is not ended and still signs
// for a person who stays; once it does not, the card's signing ends.
TEST_F(DocumentCompositionTest, LeavingEndsTheCardOnlyOnceTheProgramDoesNotStay) {
    LiveDocumentSide side(executor, nullptr);
    ASSERT_TRUE(side.hasWorkspace());
    const auto& end = side.model().services().endCardSigning;
    ASSERT_TRUE(end) << "the program leaves without ending the card";
    int asked = 0;
    EXPECT_FALSE(end([&] {
        ++asked;
        return true;
    })) << "the card was ended while a signature is being finished";
    EXPECT_EQ(asked, 1) << "the ending did not ask whether the program stays";
    EXPECT_TRUE(end([&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(side.closeWorkspace());
}

} // namespace
} // namespace tesk::app
