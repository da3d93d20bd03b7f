/*
 * Compares signature verification under a certificate's key with a fixed expectation and with the
 * openssl command line as a second judge. A table of nine algorithms drives the main test: its
 * rows name the fixtures, and small helpers derive a wrong digest or a wrong key family from a
 * row's position. The code under test takes bytes while the peer reads files, so a case carries
 * its message and signature in both forms, and the two must hold the same data. The remaining
 * tests cover RSA signatures offered as ECDSA and certificates that yield no usable key. An
 * openssl executable must be on the shell's path.
 */
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "signing/ltv/tests/LtvFixtures.hpp"

#include "signing/SigningActError.hpp"
#include "platform/RawValue.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

namespace tesk {
namespace {

using ltvtest::Bytes;
using ltvtest::fixture;
using ltvtest::fixturePath;
using A = DerSignatureAlgorithm;
using S = SignatureVerificationStatus;

struct Algorithm {
    A algorithm;
    // Has to begin with three letters before the size, because digest + 3 skips them to build
    // fixture names: "sha384" gives "384".
    const char* digest;   // openssl dgst option
    const char* family;   // "ecdsa", "pkcs1", "pss"
    const char* signer;   // fixture certificate
    const char* signature; // fixture signature
};

// The row order is a contract: a row's index must equal the numeric value of its algorithm, since
// entry() indexes by it. The rows also form three families of three, with the digests in the same
// order in each, which otherDigest and otherFamily rely on.
const Algorithm algorithms[] = {
    {A::ecdsaWithSha256, "sha256", "ecdsa", "sig-p256", "sig-ecdsa-256.bin"},
    {A::ecdsaWithSha384, "sha384", "ecdsa", "sig-p384", "sig-ecdsa-384.bin"},
    {A::ecdsaWithSha512, "sha512", "ecdsa", "sig-p521", "sig-ecdsa-512.bin"},
    {A::rsaPkcs1WithSha256, "sha256", "pkcs1", "sig-rsa", "sig-pkcs1-256.bin"},
    {A::rsaPkcs1WithSha384, "sha384", "pkcs1", "sig-rsa", "sig-pkcs1-384.bin"},
    {A::rsaPkcs1WithSha512, "sha512", "pkcs1", "sig-rsa", "sig-pkcs1-512.bin"},
    {A::rsaPssWithSha256, "sha256", "pss", "sig-rsa", "sig-pss-256.bin"},
    {A::rsaPssWithSha384, "sha384", "pss", "sig-rsa", "sig-pss-384.bin"},
    {A::rsaPssWithSha512, "sha512", "pss", "sig-rsa", "sig-pss-512.bin"},
};

const Algorithm& entry(A algorithm) { return algorithms[static_cast<std::size_t>(algorithm)]; }

std::string writeTemporary(const std::string& name, const Bytes& bytes) {
    const std::string path = testing::TempDir() + name;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before its path is returned and openssl opens it. Empty bytes still
    // create a file of length zero.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// `openssl dgst -verify` as a peer, told the scheme of `algorithm` (OpenSSL itself would take it
// from the key); nullopt when the peer cannot express the combination.
std::optional<bool> opensslVerifies(A algorithm, const std::string& signer, const std::string& signaturePath,
                                    const std::string& messagePath) {
    const Algorithm& a = entry(algorithm);
    const bool rsaKey = signer == "sig-rsa";
    // dgst would check an RSA key with PKCS #1 here and so answer another question than the one
    // asked. The opposite mix, RSA options with an EC key, needs no exception: openssl rejects the
    // option and its nonzero exit counts as not verified.
    if (std::string(a.family) == "ecdsa" && rsaKey) {
        return std::nullopt;
    }
    std::string command = std::string("openssl dgst -") + a.digest + " -verify " + fixturePath(signer + ".pub.pem");
    if (std::string(a.family) == "pkcs1") {
        command += " -sigopt rsa_padding_mode:pkcs1";
    } else if (std::string(a.family) == "pss") {
        // The salt length is pinned to the digest length, 32 bytes for SHA-256, and MGF1 to the
        // same digest. Without the pin the peer could accept the signature with a 20-byte salt
        // that the test expects to be refused.
        command += std::string(" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sigopt rsa_mgf1_md:") +
                   a.digest;
    }
    command += " -signature " + signaturePath + " " + messagePath + " >/dev/null 2>&1";
    // A command that could not run also reads as not verified. The valid cases reveal this,
    // because there the peer has to agree with a verified status.
    return ltvtest::runCommand(command) == 0;
}

// Steps to the next digest inside the same family and wraps after the third. Position 5, PKCS #1
// with SHA-512, gives 5 - 2 + 0 = 3, PKCS #1 with SHA-256.
A otherDigest(A algorithm) {
    const auto position = static_cast<int>(algorithm);
    return static_cast<A>(position - position % 3 + (position % 3 + 1) % 3);
}

// Steps one family on and keeps the digest: position 7, PSS with SHA-384, gives 10 % 9 = 1, ECDSA
// with SHA-384.
A otherFamily(A algorithm) { return static_cast<A>((static_cast<int>(algorithm) + 3) % 9); }

TEST(CertificateSignatureVerification, NineAlgorithmsAgreeWithOpenssl) {
    const Bytes message = fixture("message.bin");
    Bytes altered = message;
    // One flipped bit is enough to change the digest; the message must have at least six bytes.
    altered[5] ^= 0x01;
    const std::string messagePath = fixturePath("message.bin");
    const std::string alteredPath = writeTemporary("ltv-altered.bin", altered);
    const std::string emptyPath = writeTemporary("ltv-empty.bin", {});

    for (const Algorithm& a : algorithms) {
        SCOPED_TRACE(rawValue(a.algorithm));
        const Bytes certificate = fixture(std::string(a.signer) + ".der");
        const Bytes signature = fixture(a.signature);
        const std::string signaturePath = fixturePath(a.signature);
        struct Case {
            const char* name;
            A algorithm;
            // A reference is enough, because message and altered outlive the list of cases.
            const Bytes& message;
            const std::string& messagePath;
            // Held by value, since the empty signature and the one with the 20-byte salt come from
            // temporaries.
            Bytes signature;
            std::string signaturePath;
            S expected;
        };
        std::vector<Case> cases = {
            {"valid", a.algorithm, message, messagePath, signature, signaturePath, S::verified},
            {"altered", a.algorithm, altered, alteredPath, signature, signaturePath, S::signatureNotVerified},
            {"wrong algorithm", otherDigest(a.algorithm), message, messagePath, signature, signaturePath,
             S::signatureNotVerified},
            {"wrong key family", otherFamily(a.algorithm), message, messagePath, signature, signaturePath,
             S::signatureNotVerified},
            {"empty", a.algorithm, message, messagePath, {}, emptyPath, S::signatureNotVerified},
        };
        if (std::string(a.family) == "pss") {
            // A correct PSS signature apart from its salt length, which shows that the length is
            // checked and not read from the signature.
            const std::string salt20 = std::string("sig-pss-salt20-") + (a.digest + 3) + ".bin";
            cases.push_back({"salt 20", a.algorithm, message, messagePath, fixture(salt20), fixturePath(salt20),
                             S::signatureNotVerified});
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const S status = signatureVerificationStatus(c.signature, c.message, c.algorithm, certificate);
            EXPECT_EQ(status, c.expected);
            if (const auto peer = opensslVerifies(c.algorithm, a.signer, c.signaturePath, c.messagePath)) {
                EXPECT_EQ(*peer, status == S::verified);
            }
            // The throwing form agrees.
            try {
                // Returning means success, so exactly one of the two branches below states what
                // the status must have been.
                verifySignatureWithCertificate(c.signature, c.message, c.algorithm, certificate);
                EXPECT_EQ(status, S::verified);
            } catch (const SigningActError& error) {
                EXPECT_EQ(error.reason, SigningActErrorReason::signatureValueNotVerified);
                EXPECT_EQ(status, S::signatureNotVerified);
            }
        }
    }
}

TEST(CertificateSignatureVerification, RsaSignatureNeverVerifiesAsEcdsa) {
    // OpenSSL would pick PKCS #1 from the RSA key alone; the family check refuses it.
    const Bytes message = fixture("message.bin");
    for (A ecdsa : {A::ecdsaWithSha256, A::ecdsaWithSha384, A::ecdsaWithSha512}) {
        // Picks the PKCS #1 signature made with the same digest as the ECDSA algorithm, so the
        // digest cannot be the cause of the refusal.
        const std::string bits = entry(ecdsa).digest + 3;
        EXPECT_EQ(signatureVerificationStatus(fixture("sig-pkcs1-" + bits + ".bin"), message, ecdsa,
                                              fixture("sig-rsa.der")),
                  S::signatureNotVerified);
    }
}

TEST(CertificateSignatureVerification, UnusableCertificateIsPublicKeyUnavailable) {
    const Bytes message = fixture("message.bin");
    // Message, signature and algorithm fit together, which leaves the certificate as the cause of
    // the result.
    const Bytes signature = fixture("sig-ecdsa-256.bin");
    Bytes trailing = fixture("sig-p256.der");
    // The certificate before this byte is intact, so a reader that stopped at its end and ignored
    // the rest would wrongly accept it.
    trailing.push_back(0x00);
    // Empty bytes, a time-stamp token (not a certificate), trailing bytes, an Ed25519 key.
    for (const Bytes& certificate : {Bytes{}, fixture("token-v2.der"), trailing, fixture("tsu-ed25519.der")}) {
        EXPECT_EQ(signatureVerificationStatus(signature, message, A::ecdsaWithSha256, certificate),
                  S::publicKeyUnavailable);
        try {
            verifySignatureWithCertificate(signature, message, A::ecdsaWithSha256, certificate);
            // Without this line a call that returns normally would let the test pass.
            ADD_FAILURE() << "verified";
        } catch (const SigningActError& error) {
            EXPECT_EQ(error.reason, SigningActErrorReason::leafPublicKeyUnavailable);
            EXPECT_EQ(std::string(error.what()), "signing.leaf-public-key-unavailable");
        }
    }
}

} // namespace
} // namespace tesk
