// The credential store against a Secret Service on a private session bus: each suite runs in its
// own session (platform/secret/tests/secret_session.py), with a real gnome-keyring-daemon, a bus
// with no keyring at all, or the mock service playing a locked keyring, a dismissed or unanswered
// unlock prompt, or a keyring that cannot write.

#include "app/model/settings/TimestampCredentialStore.hpp"
#include "app/model/settings/TimestampCredentialsModel.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tesk::app {
namespace {

// The sentences compared here are the English ones, whatever the environment's language.
class EnglishTexts final : public ::testing::Environment {
public:
    // GoogleTest calls this once, before the first test runs, so the message texts compared below
    // do not depend on the order of the tests.
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
};
// GoogleTest takes ownership of the environment, which is why nothing here deletes it. The
// variable exists so that the registration runs during static initialisation, before the tests
// start.
const ::testing::Environment* const englishTexts = ::testing::AddGlobalTestEnvironment(new EnglishTexts);

using Failure = TimestampCredentialStore::Failure;
using Pair = TimestampBasicCredential;
constexpr const char* service = TimestampCredentialStore::service;

// Runs a shell command and returns its standard output; standard error is not captured. The status
// is the raw value from pclose, a wait status and not an exit code, so callers compare it with 0
// only. It is -1 if the pipe could not be opened.
std::string run(const std::string& command, int* status = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    std::size_t count = 0;
    while (pipe != nullptr && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appending by count keeps NUL bytes in the output, which appending as a C string would
        // cut off.
        out.append(buffer, count);
    }
    // pclose waits for the command to end, so whatever it changed in the keyring is done when this
    // returns.
    const int result = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != nullptr) {
        *status = result;
    }
    return out;
}

// Writes two lower-case digits per byte, so "\n" becomes "0a". This lets a secret with line feeds,
// NULs or invalid UTF-8 travel as one plain word on a shell command line.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: 0xff must shift to index 15, while a signed char could give a
    // negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// Another program's item: exactly the two attributes, any bytes.
void plant(const std::string& itemService, const std::string& account, std::string_view secret) {
    int status = 0;
    // The script stands in single quotes for the shell, so it may use only double quotes itself.
    // The service and account are not quoted and must be free of spaces and shell characters. With
    // -c, sys.argv[0] is "-c", so the first argument is sys.argv[1].
    run(std::string(TESK_SYSTEM_PYTHON) + " -c 'import secretstorage, sys\n"
        "b = secretstorage.dbus_init()\n"
        "c = secretstorage.get_default_collection(b)\n"
        "c.create_item(\"planted\", {\"service\": sys.argv[1], \"account\": sys.argv[2]}, bytes.fromhex(sys.argv[3]), "
        "replace=True)' " +
            itemService + " " + account + " " + hex(secret),
        &status);
    // A fatal assertion in a helper leaves only the helper: the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(status, 0);
}

// How many items have the two attributes, counted by another program.
int itemCount(const std::string& itemService, const std::string& account) {
    const std::string out = run(std::string(TESK_SYSTEM_PYTHON) + " -c 'import secretstorage, sys\n"
                                "b = secretstorage.dbus_init()\n"
                                "print(len(list(secretstorage.search_items(b, {\"service\": sys.argv[1], "
                                "\"account\": sys.argv[2]}))))' " +
                                itemService + " " + account);
    // Output that does not begin with a number counts as 0, so an expected count of 1 also shows
    // that the script ran.
    return std::atoi(out.c_str());
}

// Returns the failure that the call throws, or nullopt if it throws nothing, so comparing the
// result with an expected failure also catches a call that wrongly succeeds. Other exception types
// pass through and fail the test. The call's own result is dropped.
template <typename Call>
std::optional<Failure> failureOf(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(RealKeyring, APairRoundTripsAndSecretToolReadsIt) {
    const TimestampCredentialStore store;
    // The session's keyring must not hold tsa.one yet. An absent pair is an ordinary answer, false
    // or nullopt, and not a failure.
    EXPECT_FALSE(store.hasCredential("tsa.one"));
    EXPECT_EQ(store.credential("tsa.one"), std::nullopt);

    // The password holds a space, a line feed and a non-ASCII letter, so this shows that only the
    // first line feed separates the user name from the password.
    store.storeCredential("alice", "pa ss\nword ž", "tsa.one");
    EXPECT_TRUE(store.hasCredential("tsa.one"));
    EXPECT_FALSE(store.hasCredential("tsa.two"));
    EXPECT_EQ(store.credential("tsa.one"), (Pair{"alice", "pa ss\nword ž"}));
    int status = 0;
    // A separate program pins down the stored form: the user name, one line feed, then the
    // password, with nothing after it.
    EXPECT_EQ(run(std::string("secret-tool lookup service ") + service + " account tsa.one", &status),
              "alice\npa ss\nword ž");
    EXPECT_EQ(status, 0);

    // Storing again replaces the item: still one, with the new pair.
    store.storeCredential("bob", "second", "tsa.one");
    EXPECT_EQ(itemCount(service, "tsa.one"), 1);
    EXPECT_EQ(store.credential("tsa.one"), (Pair{"bob", "second"}));

    // A refused pair never reaches the keyring.
    EXPECT_EQ(failureOf([&] { store.storeCredential("bob", "", "tsa.one"); }),
              Failure::refused(TimestampCredentialStore::Refusal::passwordIsEmpty));
    EXPECT_EQ(store.credential("tsa.one"), (Pair{"bob", "second"}));
}

TEST(RealKeyring, ItemsWrittenByAnotherProgramReadAsStored) {
    // The secret splits at the first line feed that is not part of a carriage return and line feed
    // pair. So "user\r\npassword" has no separator and yields nothing, while "us\r\ner\npassword"
    // splits before "password". Each invalid byte in the table reads as the replacement character,
    // ef bf bd. The literal is broken before "er" because the hex escape would otherwise swallow
    // the "e". The NUL case passes the length 7, since construction from a C string would stop at
    // the first NUL. A lone line feed gives two empty parts, though storing such a pair is
    // refused.
    const struct {
        const char* account;
        std::string secret;
        std::optional<Pair> expected;
    } cases[] = {
        {"no-line-feed", "userpassword", std::nullopt},
        {"two-line-feeds", "user\npass\nword\n", Pair{"user", "pass\nword\n"}},
        {"carriage-return", "user\r\npassword", std::nullopt},
        {"carriage-return-then-line-feed-later", "us\r\ner\npassword", Pair{"us\r\ner", "password"}},
        {"invalid-utf-8", "us\xff" "er\npass\xc3", Pair{"us\xef\xbf\xbd" "er", "pass\xef\xbf\xbd"}},
        {"nul", std::string("u\0r\np\0w", 7), Pair{std::string("u\0r", 3), std::string("p\0w", 3)}},
        {"empty-parts", "\n", Pair{"", ""}},
    };
    const TimestampCredentialStore store;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.account);
        plant(service, testCase.account, testCase.secret);
        // Existence is judged without splitting the secret, so this holds even for the items whose
        // pair reads as nullopt.
        EXPECT_TRUE(store.hasCredential(testCase.account));
        EXPECT_EQ(store.credential(testCase.account), testCase.expected);
    }

    // Storing over another program's item replaces it rather than adding a second one.
    store.storeCredential("user", "password", "no-line-feed");
    EXPECT_EQ(itemCount(service, "no-line-feed"), 1);
    EXPECT_EQ(store.credential("no-line-feed"), (Pair{"user", "password"}));
}

TEST(RealKeyring, RemovingDeletesOnlyTheServicesItems) {
    const TimestampCredentialStore store;
    // Removing a pair that was never stored, or all pairs of an empty service, must pass quietly:
    // an exception here would fail the test.
    store.removeCredential("never-stored");
    store.removeAllCredentials();

    store.storeCredential("a", "1", "tsa.one");
    store.storeCredential("b", "2", "tsa.two");
    // This item shares its account with one of the store's own and differs only in the service, so
    // a removal that matched on the account alone would delete it.
    plant("another.program", "tsa.one", "keep\nme");

    store.removeCredential("tsa.one");
    EXPECT_FALSE(store.hasCredential("tsa.one"));
    EXPECT_TRUE(store.hasCredential("tsa.two"));
    store.removeAllCredentials();
    EXPECT_FALSE(store.hasCredential("tsa.two"));
    // Counted by the other program, so the deletion is confirmed in the keyring itself and not
    // just by the store that made it.
    EXPECT_EQ(itemCount(service, "tsa.two"), 0);
    EXPECT_EQ(itemCount("another.program", "tsa.one"), 1);
}

TEST(RealKeyring, TheModelStoresTrimmedAndRefreshes) {
    std::vector<TimestampAuthorityOption> authorities{
        {"tsa.basic", "Basic", std::nullopt, true, TimestampCredentialRequirement::basic},
        {"tsa.open", "Open", std::nullopt, false, TimestampCredentialRequirement::none},
    };
    TimestampCredentialsModel model(authorities, std::make_shared<TimestampCredentialStore>());
    model.refresh();
    EXPECT_EQ(model.states->at("tsa.basic"), TimestampCredentialsModel::State::of(TimestampCredentialsModel::State::Case::missing));
    EXPECT_FALSE(model.canUseAuthority("tsa.basic"));

    // The user name is trimmed at both ends before it is checked, or its trailing line feed would
    // be refused. The password keeps its spaces, because they may belong to it.
    EXPECT_TRUE(model.storeCredential(" \tcarol\n", " pw ", "tsa.basic"));
    EXPECT_EQ(model.states->at("tsa.basic"), TimestampCredentialsModel::State::of(TimestampCredentialsModel::State::Case::stored));
    EXPECT_TRUE(model.canUseAuthority("tsa.basic"));
    // A new store object reads the pair back, so the value comes from the keyring and not from
    // anything the model holds.
    EXPECT_EQ(TimestampCredentialStore().credential("tsa.basic"), (Pair{"carol", " pw "}));

    EXPECT_TRUE(model.removeAllCredentials());
    EXPECT_EQ(model.states->at("tsa.basic"), TimestampCredentialsModel::State::of(TimestampCredentialsModel::State::Case::missing));
}

// The login collection locked by another program, and no prompter on the bus to ask for its
// password: the real daemon answers the unlock as a dismissed prompt.
TEST(LockedRealKeyring, AskingNeverPromptsAndReadingIsRefused) {
    const TimestampCredentialStore store(PlatformSecretStore(service, std::chrono::seconds(10)));
    // The pair must be stored before the collection is locked, so that the calls below meet an
    // existing item in a locked keyring.
    store.storeCredential("user", "password", "tsa.one");
    int status = 0;
    run(std::string(TESK_SYSTEM_PYTHON) + " -c 'import secretstorage\n"
        "secretstorage.get_default_collection(secretstorage.dbus_init()).lock()'",
        &status);
    ASSERT_EQ(status, 0);

    // Asking does not try to unlock, so an existing item in a locked collection is reported as
    // locked. The next line shows that an account without an item still gets a plain false.
    EXPECT_EQ(failureOf([&] { store.hasCredential("tsa.one"); }), Failure::locked());
    EXPECT_FALSE(store.hasCredential("tsa.two"));
    // Reading needs the secret and so asks for an unlock. That request comes back as dismissed,
    // which makes the failure denied and not locked.
    EXPECT_EQ(failureOf([&] { store.credential("tsa.one"); }), Failure::denied());
    EXPECT_EQ(failureOf([&] { store.storeCredential("user", "new password", "tsa.one"); }), Failure::denied());
    EXPECT_EQ(failureOf([&] { store.removeAllCredentials(); }), Failure::denied());
}

TEST(NoService, EveryCallIsUnavailableAndNothingIsWrittenElsewhere) {
    const TimestampCredentialStore store;
    // The calls run in this order while the array is filled; the loop below only looks at the
    // results.
    const std::optional<Failure> failures[] = {
        failureOf([&] { store.hasCredential("tsa.one"); }),
        failureOf([&] { store.credential("tsa.one"); }),
        failureOf([&] { store.storeCredential("user", "secret-password", "tsa.one"); }),
        failureOf([&] { store.removeCredential("tsa.one"); }),
        failureOf([&] { store.removeAllCredentials(); }),
    };
    for (const auto& failure : failures) {
        ASSERT_TRUE(failure);
        // Kind and sentence are compared instead of the whole failure, because unavailable
        // failures with different codes are not equal.
        EXPECT_EQ(failure->kind(), Failure::Case::unavailable);
        EXPECT_EQ(failure->message(), "Your keyring could not be reached for the time-stamp credential.");
    }
    // No file anywhere under the session's home holds the password.
    const char* home = std::getenv("HOME");
    // The pointer is added to a string below, which must not happen with null, so the test stops
    // here.
    ASSERT_NE(home, nullptr);
    // grep prints the names of files that contain the password given to storeCredential above, so
    // empty output means no match.
    EXPECT_EQ(run(std::string("grep -rl secret-password ") + home + " 2>/dev/null"), "");
}

TEST(LockedKeyring, EveryCallOnTheItemIsLocked) {
    const TimestampCredentialStore store(PlatformSecretStore(service, std::chrono::seconds(10)));
    const std::optional<Failure> failures[] = {
        failureOf([&] { store.hasCredential("tsa.example"); }),
        failureOf([&] { store.credential("tsa.example"); }),
        failureOf([&] { store.storeCredential("user", "password", "tsa.example"); }),
        failureOf([&] { store.removeCredential("tsa.example"); }),
        failureOf([&] { store.removeAllCredentials(); }),
    };
    for (const auto& failure : failures) {
        // An empty optional never equals a failure, so a call that did not throw is caught here
        // too.
        EXPECT_EQ(failure, Failure::locked());
    }

    TimestampCredentialsModel model(
        {{"tsa.example", "Basic", std::nullopt, true, TimestampCredentialRequirement::basic},
         {"tsa.open", "Open", std::nullopt, false, TimestampCredentialRequirement::none}},
        std::make_shared<TimestampCredentialStore>(PlatformSecretStore(service, std::chrono::seconds(10))));
    // The store's failure does not escape from refresh: it becomes the state of the authority that
    // needs a credential, while the open one stays usable.
    model.refresh();
    EXPECT_EQ(model.stateText("tsa.example"), "Your keyring is locked. Unlock it, then try again.");
    EXPECT_FALSE(model.canUseAuthority("tsa.example"));
    EXPECT_TRUE(model.canUseAuthority("tsa.open"));
    // A failed action returns false and leaves the failure's sentence in refusal, separate from
    // the states.
    EXPECT_FALSE(model.storeCredential("user", "password", "tsa.example"));
    EXPECT_EQ(model.refusal.get(), "Your keyring is locked. Unlock it, then try again.");
}

TEST(DeniedKeyring, ADismissedPromptIsDenied) {
    const TimestampCredentialStore store(PlatformSecretStore(service, std::chrono::seconds(10)));
    EXPECT_EQ(failureOf([&] { store.credential("tsa.example"); }), Failure::denied());
    EXPECT_EQ(failureOf([&] { store.storeCredential("user", "password", "tsa.example"); }), Failure::denied());
    EXPECT_EQ(failureOf([&] { store.removeCredential("tsa.example"); }), Failure::denied());
    EXPECT_EQ(failureOf([&] { store.removeAllCredentials(); }), Failure::denied());
    // Asking whether a pair exists never prompts.
    EXPECT_EQ(failureOf([&] { store.hasCredential("tsa.example"); }), Failure::locked());
    // The lock matters only for an account that has an item: without one the answer is false, as
    // with the real daemon.
    EXPECT_FALSE(store.hasCredential("tsa.other"));
}

TEST(SilentKeyring, AnUnansweredPromptEndsAsLockedAtTheDeadline) {
    // The call waits for the whole deadline here, so a short one keeps the test quick.
    const TimestampCredentialStore store(PlatformSecretStore(service, std::chrono::milliseconds(500)));
    // No answer by the deadline counts as locked, whereas a prompt that was dismissed counts as
    // denied.
    EXPECT_EQ(failureOf([&] { store.credential("tsa.example"); }), Failure::locked());
}

TEST(FailingKeyring, AFailedStoreKeepsTheOldPairReadable) {
    const TimestampCredentialStore store;
    // The session must already offer this pair, since the mock cannot write one. Without it the
    // checks below would mean nothing, hence the fatal assertion.
    ASSERT_EQ(store.credential("tsa.example"), (Pair{"olduser", "old password"}));
    const auto failure = failureOf([&] { store.storeCredential("newuser", "new password", "tsa.example"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Failure::Case::unavailable);
    // This would fail if storing deleted the old item before the new one was written.
    EXPECT_EQ(store.credential("tsa.example"), (Pair{"olduser", "old password"}));
}

} // namespace
} // namespace tesk::app
