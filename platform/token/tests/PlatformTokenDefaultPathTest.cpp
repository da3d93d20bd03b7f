// The card layer on the path a Debian desktop has by default: p11-kit-proxy.so with SoftHSM2
// registered the Debian way (/usr/share/p11-kit/modules/softhsm2.module), SOFTHSM2_CONF
// pointing at this process's own copy of the test tokens. No test module stands in between.

#include "platform/token/PlatformTokenModule.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tesk {
namespace {

using testing::TestTokens;

class DefaultPathTokens {
public:
    // Once per process, before the proxy initialises SoftHSM2: cards A, B, C and E.
    // Again on every call: the test helpers point SoftHSM2 at their own tokens, and the proxy
    // reads the setting anew whenever it initialises SoftHSM2 again.
    static const DefaultPathTokens& instance() {
        static const DefaultPathTokens tokens;
        ::setenv("SOFTHSM2_CONF", (tokens.root_ / "softhsm2.conf").c_str(), 1);
        return tokens;
    }

    std::filesystem::path folderOf(const std::string& label) const { return root_ / "tokens" / folders_.at(label); }

    static PlatformTokenConfiguration configuration() {
        PlatformTokenConfiguration configuration; // the default module
        configuration.pinentryProgram = TestTokens::pinentryPath();
        configuration.pinentryTimeout = std::chrono::seconds(10);
        return configuration;
    }

private:
    DefaultPathTokens() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-default-path-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        std::ifstream map(TestTokens::fixture() / "token-folders");
        for (std::string line; std::getline(map, line);) {
            const auto tab = line.find('\t');
            folders_[line.substr(0, tab)] = line.substr(tab + 1);
        }
        std::filesystem::create_directories(root_ / "tokens");
        for (const char* label : {"Tesk A", "Tesk B", "Tesk C", "Tesk E"}) {
            std::filesystem::copy(TestTokens::fixture() / "tokens" / folders_.at(label), folderOf(label),
                                  std::filesystem::copy_options::recursive);
        }
        std::ofstream(root_ / "softhsm2.conf") << "directories.tokendir = " << (root_ / "tokens").string() << "\n"
                                               << "objectstore.backend = file\nlog.level = ERROR\n";
        ::setenv("SOFTHSM2_CONF", (root_ / "softhsm2.conf").c_str(), 1);
        ::setenv("TESK_TEST_PINENTRY", "answer", 1);
        ::setenv("TESK_TEST_PIN", testing::testTokenPin, 1);
    }

    std::filesystem::path root_;
    std::map<std::string, std::string> folders_;
};

std::string subjectOf(const PlatformTokenIdentity& identity) {
    return platformReadCertificate(identity.certificateDer).fields->subjectSummary.value_or("");
}

std::shared_ptr<const PlatformTokenPrivateKey> keyOf(const PlatformTokenModule& card, const std::string& subject,
                                                     const std::string& tokenSerial = "") {
    for (const auto& identity : card.listIdentities()) {
        if (subjectOf(identity) == subject && (tokenSerial.empty() || identity.tokenIdentifier == tokenSerial)) {
            return identity.privateKey;
        }
    }
    return nullptr;
}

std::optional<PlatformTokenErrorReason> failureOf(const auto& call) {
    try {
        call();
    } catch (const PlatformTokenError& error) {
        return error.reason;
    }
    return std::nullopt;
}

const std::vector<std::uint8_t> digest256 =
    PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{'d', 'e', 'b'});

TEST(PlatformTokenDefaultPath, ListsOnlySigningIdentitiesAndSignsEachScheme) {
    DefaultPathTokens::instance();
    const PlatformTokenModule card(DefaultPathTokens::configuration());
    std::set<std::string> subjects;
    for (const auto& identity : card.listIdentities()) {
        subjects.insert(subjectOf(identity));
    }
    // The CA certificate on "Tesk A" and the certificate-signing one on "Tesk E" are left out.
    EXPECT_EQ(subjects, (std::set<std::string>{"Alice RSA", "Bob EC", "Erin EC", "carol@example.test"}));

    const auto digest384 = PlatformDigest::digest(PlatformDigestAlgorithm::sha384, std::vector<std::uint8_t>{1});
    const struct {
        std::string subject;
        std::string certificate;
        PlatformTokenSignatureScheme scheme;
        PlatformDigestAlgorithm algorithm;
        std::vector<std::uint8_t> digest;
        std::string options;
    } cases[] = {
        {"Bob EC", "bob", PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest256, ""},
        {"Alice RSA", "alice", PlatformTokenSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha256, digest256,
         "-pkeyopt digest:sha256"},
        {"Alice RSA", "alice", PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha384, digest384,
         "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest -pkeyopt digest:sha384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        const auto key = keyOf(card, c.subject);
        ASSERT_NE(key, nullptr);
        const auto signature = key->signDigest(c.scheme, c.algorithm, c.digest);
        EXPECT_TRUE(TestTokens::opensslVerifies(c.certificate, c.digest, signature, c.options));
    }
}

TEST(PlatformTokenDefaultPath, ATokenDeletedAfterListingIsAbsentAndTheOtherCardsGoOn) {
    const auto& tokens = DefaultPathTokens::instance();
    const PlatformTokenModule card(DefaultPathTokens::configuration());
    const auto before = card.presentTokens();
    std::string serialOfB;
    for (const auto& identity : card.listIdentities()) {
        if (subjectOf(identity) == "Alice RSA" && !keyOf(card, "Bob EC", identity.tokenIdentifier)) {
            serialOfB = identity.tokenIdentifier;
        }
    }
    ASSERT_FALSE(serialOfB.empty());
    const auto onB = keyOf(card, "Alice RSA", serialOfB);

    // Pulled uncleanly: SoftHSM2 keeps the slot and answers CKR_GENERAL_ERROR for it.
    std::filesystem::remove_all(tokens.folderOf("Tesk B"));
    EXPECT_EQ(failureOf([&] {
                  onB->signDigest(PlatformTokenSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha256,
                                  digest256);
              }),
              PlatformTokenErrorReason::tokenAbsent);

    // The same process goes on listing, polling and signing with the cards still there.
    std::set<std::string> serials;
    for (const auto& identity : card.listIdentities()) {
        serials.insert(identity.tokenIdentifier);
    }
    EXPECT_EQ(serials.count(serialOfB), 0U);
    EXPECT_EQ(serials.size(), 3U); // A, C and E
    const auto after = card.presentTokens();
    EXPECT_EQ(after.size() + 1, before.size());
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const auto& p) { return p.tokenSerial == serialOfB; }), 0);
    const auto signature = keyOf(card, "Bob EC")->signDigest(PlatformTokenSignatureScheme::ecdsa,
                                                             PlatformDigestAlgorithm::sha256, digest256);
    EXPECT_TRUE(TestTokens::opensslVerifies("bob", digest256, signature, ""));
}

// The process's standard input made a pseudo-terminal for the life of the object, with TERM
// set and no display, as in a terminal session.
class PseudoTerminalSession {
public:
    PseudoTerminalSession() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        savedInput_ = ::dup(STDIN_FILENO);
        ::dup2(slave, STDIN_FILENO);
        ::close(slave);
        ::setenv("TERM", "xterm", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~PseudoTerminalSession() {
        ::dup2(savedInput_, STDIN_FILENO);
        ::close(savedInput_);
        ::close(master_);
    }

    // Reads what the terminal shows until `text` appears (or five seconds pass), then types.
    bool typeWhenShown(const std::string& text, const std::string& typed) {
        std::string shown;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (shown.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd poller{master_, POLLIN, 0};
            if (::poll(&poller, 1, 100) == 1) {
                char buffer[512];
                const auto n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    shown.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return ::write(master_, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }

private:
    int master_ = -1;
    int savedInput_ = -1;
};

TEST(PlatformTokenDefaultPath, TheTerminalPinDialogAsksOnThePseudoTerminal) {
    DefaultPathTokens::instance();
    auto configuration = DefaultPathTokens::configuration();
    configuration.pinentryProgram.clear(); // chosen by the session: a terminal one here
    const PlatformTokenModule card(configuration);
    const auto key = keyOf(card, "Bob EC");
    ASSERT_NE(key, nullptr);

    PseudoTerminalSession terminal;
    bool typed = false;
    std::jthread user([&] { typed = terminal.typeWhenShown("Tesk A", std::string(testing::testTokenPin) + "\r"); });
    const auto signature =
        key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest256);
    user.join();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(TestTokens::opensslVerifies("bob", digest256, signature, ""));
}

// No display and no terminal: no PIN dialog can show, which is said as such, never as a
// cancellation.
TEST(PlatformTokenDefaultPath, WithoutDisplayOrTerminalNoDialogCanShowNotACancellation) {
    DefaultPathTokens::instance();
    auto configuration = DefaultPathTokens::configuration();
    configuration.pinentryProgram.clear();
    const PlatformTokenModule card(configuration);
    const auto key = keyOf(card, "Bob EC");
    ASSERT_NE(key, nullptr);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Standard input, output and error away from any terminal while the key is used.
    int saved[3];
    const int nowhere = ::open("/dev/null", O_RDWR);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        saved[descriptor] = ::dup(descriptor);
        ::dup2(nowhere, descriptor);
    }
    const auto failure = failureOf([&] {
        key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest256);
    });
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        ::dup2(saved[descriptor], descriptor);
        ::close(saved[descriptor]);
    }
    ::close(nowhere);
    EXPECT_EQ(failure, PlatformTokenErrorReason::pinEntryNotShown);
}

} // namespace
} // namespace tesk
