/*
 * Checks the rules for a user name and password pair, the wording and equality of store failures,
 * and how the credentials model turns a store's answers into states and sentences. No keyring is
 * involved: the rules are called directly, and the model runs over an in-memory store that can be
 * told to fail. Each model test shares that store with its model, so it can change the pairs
 * behind the model's back and then call refresh to see what the model makes of them. The chosen
 * language is global state, so tests that compare sentences set it first and clear it afterwards.
 */
#include "app/model/settings/TimestampCredentialStore.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace tesk::app {
namespace {

using Failure = TimestampCredentialStore::Failure;
using Refusal = TimestampCredentialStore::Refusal;
using State = TimestampCredentialsModel::State;
using Case = State::Case;

// Gives the rule that validate reports, or nullopt if the pair is accepted. The kind is checked
// before the refusal is read, as only a refused failure is expected here; other exception types
// pass through and fail the test.
std::optional<Refusal> refusalOf(const std::string& username, const std::string& password) {
    try {
        TimestampCredentialStore::validate(username, password);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Case::refused);
        return failure.refusal();
    }
    return std::nullopt;
}

// The count is in pieces, not bytes: 512 times "e\xcc\x81" is 1536 bytes and 1024 code points, but
// 512 characters. A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(TimestampCredentialStoreTest, TheFirstBrokenRuleRefusesThePair) {
    // Several rows break two rules at once to fix the order: a line break in the user name comes
    // before an empty password, and so does an empty user name. Line feeds are accepted in the
    // password but not in the user name. The limit of 512 is inclusive and applies to each part
    // separately, so two parts of 512 pass together.
    const struct {
        const char* name;
        std::string username;
        std::string password;
        std::optional<Refusal> expected;
    } cases[] = {
        {"plain", "user", "pass word\nwith lines", std::nullopt},
        {"line feed before empty password", "us\ner", "", Refusal::usernameHasNewline},
        {"carriage return is a line break", "user\r", "p", Refusal::usernameHasNewline},
        {"empty before empty password", "", "", Refusal::usernameIsEmpty},
        {"empty password", "user", "", Refusal::passwordIsEmpty},
        {"512 characters", repeated("a", 512), repeated("b", 512), std::nullopt},
        {"513 in the user name", repeated("a", 513), "p", Refusal::tooLong},
        {"513 in the password", "u", repeated("b", 513), Refusal::tooLong},
        // Characters, not bytes or code points: e + combining acute is one.
        {"512 combined characters", repeated("e\xcc\x81", 512), repeated("\xc5\xbe", 512), std::nullopt},
        {"513 combined characters", repeated("e\xcc\x81", 513), "p", Refusal::tooLong},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(refusalOf(testCase.username, testCase.password), testCase.expected);
    }
}

TEST(TimestampCredentialStoreTest, RefusalsAndFailuresHaveTheirSentences) {
    teskSetPreferredLanguages({"en"});
    // The raw value is the enumerator's exact name, and reading it back is strict: another
    // spelling such as "too-long" gives nullopt.
    EXPECT_EQ(rawValue(Refusal::usernameHasNewline), "usernameHasNewline");
    EXPECT_EQ(fromRawValue<Refusal>("tooLong"), Refusal::tooLong);
    EXPECT_EQ(fromRawValue<Refusal>("too-long"), std::nullopt);
    EXPECT_EQ(Failure::refused(Refusal::tooLong).message(),
              "A user name and a password are at most 512 characters each.");
    EXPECT_EQ(Failure::refused(Refusal::usernameHasNewline).message(), "A user name cannot contain a line break.");
    // The code is carried by the failure but does not appear in its sentence.
    EXPECT_EQ(Failure::unavailable(-25300).message(), "Your keyring could not be reached for the time-stamp credential.");
    EXPECT_EQ(Failure::denied().message(),
              "Tesk was not allowed to use your keyring. Try again and allow it, or unlock your keyring first.");
    EXPECT_EQ(Failure::locked().diagnosticCode().description(), "timestamp.credential-store-locked");
    // The code takes part in equality, so two unavailable failures are equal only if their codes
    // are.
    EXPECT_NE(Failure::unavailable(1), Failure::unavailable(2));
    EXPECT_EQ(Failure::refused(Refusal::tooLong), Failure::refused(Refusal::tooLong));

    // For Czech the test asks only that the sentence differs from the English one and that the
    // limit is still filled in, so rewording a translation does not break it.
    teskSetPreferredLanguages({"cs"});
    EXPECT_NE(Failure::locked().message(), "Your keyring is locked. Unlock it, then try again.");
    EXPECT_NE(Failure::refused(Refusal::tooLong).message().find("512"), std::string::npos);
    // Clears the choice, so that Czech does not carry over into later tests.
    teskSetPreferredLanguages({});
}

// The model's own logic over a scripted store; the real keyring is in the keyring tests.
class ScriptedStore final : public TimestampCredentialStoring {
public:
    std::map<std::string, TimestampBasicCredential> pairs;
    // While this is set, each call that reaches fail() throws it; it stays in force until the test
    // clears it.
    std::optional<Failure> failing;
    // Makes calls throw an exception that is not a Failure, and takes precedence over failing.
    bool throwsOther = false;
    // Counts calls even if they then throw. It is mutable because hasCredential is const.
    mutable int hasCalls = 0;

    std::optional<TimestampBasicCredential> credential(const std::string&) const override {
        // Existence is all the model needs for its states, so a request for the pair itself is
        // recorded as a test failure.
        ADD_FAILURE() << "the model never reads a secret";
        return std::nullopt;
    }
    bool hasCredential(const std::string& identifier) const override {
        ++hasCalls;
        fail();
        return pairs.contains(identifier);
    }
    void removeCredential(const std::string& identifier) const override {
        fail();
        // The interface declares its changing methods const, so the cast is needed to edit the
        // map. It is well defined because the fixture creates the store as a non-const object.
        // Erasing an absent identifier does nothing.
        const_cast<ScriptedStore*>(this)->pairs.erase(identifier);
    }
    void storeCredential(const std::string& username, const std::string& password,
                         const std::string& identifier) const override {
        // Validation comes first, so a bad pair is refused with its own rule even while the store
        // is set to fail, and nothing is written.
        TimestampCredentialStore::validate(username, password);
        fail();
        const_cast<ScriptedStore*>(this)->pairs[identifier] = {username, password};
    }
    void removeAllCredentials() const override {
        fail();
        const_cast<ScriptedStore*>(this)->pairs.clear();
    }

private:
    void fail() const {
        if (throwsOther) {
            throw std::runtime_error("other");
        }
        if (failing) {
            throw *failing;
        }
    }
};

// Two authorities need a basic credential, so one can be stored while the other is missing in the
// same refresh.
std::vector<TimestampAuthorityOption> authorities() {
    return {
        {"open", "Open", std::nullopt, true, TimestampCredentialRequirement::none},
        {"basic", "Basic", std::nullopt, true, TimestampCredentialRequirement::basic},
        {"certificate", "Certificate", std::nullopt, true, TimestampCredentialRequirement::clientCertificate},
        {"second-basic", "Second", std::nullopt, true, TimestampCredentialRequirement::basic},
    };
}

class TimestampCredentialsModelTest : public testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }
    // The model receives this same object, so pairs and failures set here take effect at its next
    // call. Each test gets a new fixture and with it an empty store.
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
};

TEST_F(TimestampCredentialsModelTest, RefreshGivesEachAuthorityItsStateAndNotifiesOnlyOnChange) {
    TimestampCredentialsModel model(authorities(), store);
    EXPECT_TRUE(model.states->empty());
    int told = 0;
    const auto subscription = model.states.observe([&] { ++told; });
    // Added directly to the store, so the model learns of it only through refresh.
    store->pairs["second-basic"] = {"u", "p"};
    model.refresh();
    EXPECT_EQ(model.states.get(), (TimestampCredentialsModel::States{{"open", State::of(Case::notNeeded)},
                                                                      {"basic", State::of(Case::missing)},
                                                                      {"certificate", State::of(Case::notSupported)},
                                                                      {"second-basic", State::of(Case::stored)}}));
    model.refresh();
    // Only the first refresh changed the states; the second found the same ones and told nobody.
    // Subscribing alone does not call the observer either, or the count would be 2.
    EXPECT_EQ(told, 1);
    // Two basic authorities times two refreshes make 4.
    EXPECT_EQ(store->hasCalls, 4) << "only basic authorities ask the store";

    // No chosen authority, or one that the model does not know, blocks nothing: both count as
    // needing no credential.
    EXPECT_TRUE(model.canUseAuthority(std::nullopt));
    EXPECT_TRUE(model.canUseAuthority("not-offered"));
    EXPECT_TRUE(model.canUseAuthority("open"));
    EXPECT_TRUE(model.canUseAuthority("second-basic"));
    EXPECT_FALSE(model.canUseAuthority("basic"));
    EXPECT_FALSE(model.canUseAuthority("certificate"));
    EXPECT_EQ(model.stateText("not-offered"), "This authority needs no credential.");
    EXPECT_EQ(model.stateText("second-basic"), "A user name and password are stored in your keyring.");
    EXPECT_EQ(model.stateText("basic"), "No user name and password stored yet.");
    EXPECT_EQ(model.stateText("certificate"),
              "This version of Tesk cannot ask this authority: it wants a client certificate.");

    // A keyring that cannot be read makes the basic ones unreadable, with its sentence.
    store->failing = Failure::locked();
    model.refresh();
    EXPECT_EQ(model.states->at("basic"), State::unreadable("Your keyring is locked. Unlock it, then try again."));
    EXPECT_EQ(model.states->at("open"), State::of(Case::notNeeded));
    EXPECT_EQ(model.stateText("basic"), "Your keyring is locked. Unlock it, then try again.");
    EXPECT_FALSE(model.canUseAuthority("basic"));

    TimestampCredentialsModel empty({}, store);
    // The store is still set to fail here, but with no authorities there is nothing to ask it.
    empty.refresh();
    EXPECT_TRUE(empty.states->empty());
    EXPECT_TRUE(empty.canUseAuthority("anything"));
}

TEST_F(TimestampCredentialsModelTest, AFailedActionLeavesItsSentenceUntilOneSucceeds) {
    TimestampCredentialsModel model(authorities(), store);
    model.refresh();
    const auto before = model.states.get();

    // Trimming does not reach a line feed inside the name, so the pair is refused and the states
    // stay as they were.
    EXPECT_FALSE(model.storeCredential("us\ner", "p", "basic"));
    EXPECT_EQ(model.refusal.get(), "A user name cannot contain a line break.");
    EXPECT_EQ(model.states.get(), before);

    // Here the line feed is at the end and is trimmed away. Success clears the earlier refusal and
    // updates the state without a separate refresh.
    EXPECT_TRUE(model.storeCredential("  user \n", "  pass  ", "basic"));
    EXPECT_EQ(model.refusal.get(), std::nullopt);
    EXPECT_EQ(store->pairs.at("basic"), (TimestampBasicCredential{"user", "  pass  "}));
    EXPECT_EQ(model.states->at("basic"), State::of(Case::stored));

    store->throwsOther = true;
    EXPECT_FALSE(model.removeAllCredentials());
    // An exception that is not a Failure brings no sentence of its own, so the model falls back to
    // this general one, for removals too.
    EXPECT_EQ(model.refusal.get(), "The time-stamp credential could not be stored.");
    store->throwsOther = false;
    // Removing an absent pair counts as success, and so it also clears the refusal.
    EXPECT_TRUE(model.removeCredential("never-stored"));
    EXPECT_EQ(model.refusal.get(), std::nullopt);
    EXPECT_TRUE(model.removeCredential("basic"));
    EXPECT_EQ(model.states->at("basic"), State::of(Case::missing));
}

} // namespace
} // namespace tesk::app
