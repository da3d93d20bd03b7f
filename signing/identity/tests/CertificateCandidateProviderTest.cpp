#include "signing/identity/CertificateCandidateProvider.hpp"

#include "platform/token/tests/support/TestTokens.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tesk {
namespace {

using testing::TestTokens;
using Provider = LocalCertificateCandidateProvider;
using Reason = SigningCertificateChainErrorReason;
using List = std::vector<CertificateDer>;

CertificateDer cert(const std::string& name) {
    std::ifstream in(TestTokens::fixture() / "certs" / (name + ".der"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CmsLimits withMembers(std::int64_t members) {
    CmsLimits limits = CmsLimits::standard;
    limits.maximumSetMemberCount = members;
    return limits;
}

Provider::Discover finding(List chain, int* calls = nullptr) {
    return [chain = std::move(chain), calls](const List&) -> std::optional<List> {
        if (calls != nullptr) {
            ++*calls;
        }
        return chain;
    };
}

std::optional<Reason> failureOf(const Provider& provider, const CertificateDer& signing) {
    try {
        provider.candidateCertificates(signing);
    } catch (const SigningCertificateChainError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TEST(CertificateCandidateProvider, CandidateSetRules) {
    const auto s = cert("frank");
    const auto a = cert("issuing");
    const auto b = cert("ca");
    const auto c1 = cert("alice");
    const auto c2 = cert("bob");
    const auto c3 = cert("gina");
    const Provider::Discover nothing = [](const List&) -> std::optional<List> { return std::nullopt; };

    EXPECT_EQ(Provider({}, CmsLimits::standard, nothing).candidateCertificates(s), List{s});
    EXPECT_EQ(Provider({s, a, a}, CmsLimits::standard, nothing).candidateCertificates(s), (List{s, a}));
    EXPECT_EQ(failureOf(Provider({a, b}, withMembers(2), nothing), s), Reason::tooManyCandidateCertificates);
    EXPECT_EQ(Provider({a}, withMembers(2), finding({s, c1, c2})).candidateCertificates(s), (List{s, a}));
    EXPECT_EQ(Provider({a}, withMembers(3), finding({s, c1, c2, c3})).candidateCertificates(s), (List{s, a, c1}));
    // The chain's order after the caller's certificates, without repeats.
    EXPECT_EQ(Provider({b}, CmsLimits::standard, finding({s, a, b})).candidateCertificates(s), (List{s, b, a}));

    // Element size: strict for the caller's certificates, a skip for the chain's.
    CmsLimits small = CmsLimits::standard;
    small.maximumElementBytes = static_cast<std::int64_t>(std::max(s.size(), a.size()));
    const CertificateDer big(static_cast<std::size_t>(small.maximumElementBytes) + 1, 0x30);
    EXPECT_EQ(failureOf(Provider({big}, small, nothing), s), Reason::unreadableCandidateCertificate);
    EXPECT_EQ(failureOf(Provider({}, small, nothing), big), Reason::unreadableCandidateCertificate);
    EXPECT_EQ(Provider({}, small, finding({s, big, a})).candidateCertificates(s), (List{s, a}));

    // Bytes that are no certificate are refused before anything is discovered.
    int calls = 0;
    const CertificateDer junk{0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_EQ(failureOf(Provider({junk}, CmsLimits::standard, finding({}, &calls)), s),
              Reason::unreadableCandidateCertificate);
    EXPECT_EQ(failureOf(Provider({}, CmsLimits::standard, finding({}, &calls)), junk),
              Reason::unreadableCandidateCertificate);
    EXPECT_EQ(calls, 0);
}

class LocalChain : public ::testing::Test {
protected:
    void SetUp() override {
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A", "Tesk F"});
        emptyStore_ = std::filesystem::temp_directory_path() / ("tesk-empty-store-" + std::to_string(::getpid()));
        std::filesystem::create_directories(emptyStore_);
    }
    void TearDown() override { std::filesystem::remove_all(emptyStore_); }

    std::filesystem::path emptyStore_;
};

TEST_F(LocalChain, CardCertificatesThenStores) {
    const auto card = TestTokens::card();
    const auto fromCard = Provider::localChain(
        {Provider::cardAuthorityCertificates(card), Provider::systemCertificates(emptyStore_)});
    // The token's intermediate gives the chain; the root is nowhere, and that is no error.
    EXPECT_EQ(Provider({}, CmsLimits::standard, fromCard).candidateCertificates(cert("frank")),
              (List{cert("frank"), cert("issuing")}));
    EXPECT_EQ(Provider({}, CmsLimits::standard, fromCard).candidateCertificates(cert("alice")),
              (List{cert("alice"), cert("ca")}));
    // A caller's root completes it.
    EXPECT_EQ(Provider({cert("ca")}, CmsLimits::standard, fromCard).candidateCertificates(cert("frank")),
              (List{cert("frank"), cert("ca"), cert("issuing")}));

    // A system store in PEM files, read only when nothing earlier issues.
    std::filesystem::copy_file(TestTokens::fixture() / "certs" / "ca.pem", emptyStore_ / "root.pem");
    std::filesystem::copy_file(TestTokens::fixture() / "certs" / "issuing.pem", emptyStore_ / "issuing.crt");
    const auto fromStore = Provider::localChain({Provider::systemCertificates(emptyStore_)});
    EXPECT_EQ(Provider({}, CmsLimits::standard, fromStore).candidateCertificates(cert("gina")),
              (List{cert("gina"), cert("issuing"), cert("ca")}));
    // A self-signed certificate ends its own chain.
    EXPECT_EQ(Provider({}, CmsLimits::standard, fromStore).candidateCertificates(cert("ca")), List{cert("ca")});

    // As composed: the card, the shipped certificates and /etc/ssl/certs, none of which holds the
    // test root.
    EXPECT_EQ(Provider({}, CmsLimits::standard, card).candidateCertificates(cert("frank")),
              (List{cert("frank"), cert("issuing")}));
}

// A certificate shipped with the trusted-list snapshot, by its SHA-256 in hexadecimal.
CertificateDer shipped(std::string_view sha256) {
    for (const auto& der : *trustBundledServiceCertificates()) {
        std::string hex;
        const auto fingerprint = Sha256Fingerprint::digest(der);
        for (const auto byte : fingerprint.rawBytes()) {
            constexpr char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0f];
        }
        if (hex == sha256) {
            return der;
        }
    }
    ADD_FAILURE() << "not shipped: " << sha256;
    return {};
}

TEST_F(LocalChain, ShippedCertificatesWithoutASystemStore) {
    // A qualified-signature CA listed in the snapshot and the listed root that issued it.
    const auto issuingCa = shipped("02287e94b50d1fda51a0b91bc3b2e9288b04d174be0be416c06a35bc2792f51c");
    const auto root = shipped("fad540811afae0dc767cdf6572a088fa3ce8493dd82b3b869a67d10aab4e8124");
    const auto card = TestTokens::card();
    const auto discover = Provider::localChain({Provider::cardAuthorityCertificates(card),
                                                Provider::bundledServiceCertificates(),
                                                Provider::systemCertificates(emptyStore_)});
    EXPECT_EQ(Provider({}, CmsLimits::standard, discover).candidateCertificates(issuingCa), (List{issuingCa, root}));
    // The card's own CA object comes first and is enough; the shipped list holds no test root.
    EXPECT_EQ(Provider({}, CmsLimits::standard, discover).candidateCertificates(cert("gina")),
              (List{cert("gina"), cert("issuing")}));
}

// Over a plan the card is asked once for a certificate it holds; a certificate it does not hold
// is asked about again, since the card may come later.
TEST_F(LocalChain, TheCardIsAskedOnceForWhatItHolds) {
    int asked = 0;
    const auto counted = [inner = Provider::cardAuthorityCertificates(TestTokens::card()), &asked](std::span<const std::uint8_t> der) {
        ++asked;
        return inner(der);
    };
    const Provider provider({}, CmsLimits::standard,
                            Provider::localChain({Provider::rememberedWhenFound(counted), Provider::systemCertificates(emptyStore_)}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(provider.candidateCertificates(cert("frank")), (List{cert("frank"), cert("issuing")}));
    }
    EXPECT_EQ(asked, 1);
    const auto elsewhere = shipped("02287e94b50d1fda51a0b91bc3b2e9288b04d174be0be416c06a35bc2792f51c");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(provider.candidateCertificates(elsewhere), List{elsewhere});
    }
    EXPECT_EQ(asked, 3);
}

} // namespace
} // namespace tesk
