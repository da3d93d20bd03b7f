/*
 * Checks the value type that holds certificates and revocation evidence for a signature: how it
 * drops duplicates, in which order it lists what remains, and how two materials merge. Short byte
 * strings stand in for DER documents, since only their bytes are compared here. The last test pins
 * the raw values and texts of the error type.
 */
#include "signing/ltv/SignatureValidationMaterial.hpp"

#include "platform/RawValue.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// C is B with a zero byte added, so a comparison that stopped at the shorter length would take
// them for the same document.
const Bytes A{0x30, 0x01}, B{0x30, 0x02}, C{0x30, 0x02, 0x00}, D{0x30, 0x03};

// The issuer is D in every record, so records differ only in the arguments given here. The instant
// counts seconds from the clock's epoch.
CertificateRevocationEvidence evidence(Bytes certificate, std::optional<Bytes> ocsp, std::optional<Bytes> crl,
                                       int checkedAtSeconds = 0) {
    return {std::move(certificate), D, std::move(ocsp), std::move(crl),
            std::chrono::system_clock::time_point(std::chrono::seconds(checkedAtSeconds))};
}

TEST(ValidationMaterial, UniqueBlobsKeepTheFirstOccurrenceAndCompareLengths) {
    EXPECT_EQ(uniqueDerBlobs({A, B, A, C, B}), (std::vector<Bytes>{A, B, C}));
    EXPECT_TRUE(uniqueDerBlobs({}).empty());
}

// Absent documents are skipped, and one shared by several records is listed once: B answers for
// two certificates, and so does C as a CRL.
TEST(ValidationMaterial, DistinctDocumentsFollowEvidenceOrder) {
    const SignatureValidationMaterial material({A, B, A},
                                               {evidence(A, B, std::nullopt), evidence(C, B, std::nullopt),
                                                evidence(D, std::nullopt, C), evidence(B, std::nullopt, C)});
    EXPECT_EQ(material.certificatesDerBytes(), (std::vector<Bytes>{A, B}));
    EXPECT_EQ(material.distinctOcspResponses(), (std::vector<Bytes>{B}));
    EXPECT_EQ(material.distinctCrls(), (std::vector<Bytes>{C}));
    EXPECT_TRUE(SignatureValidationMaterial::empty().certificatesDerBytes().empty());
    EXPECT_TRUE(SignatureValidationMaterial::empty().revocationEvidence().empty());
}

// Of the stamp's entries, certificate B and the record with instant 1 are already present. Added
// behind the receiver's own are D, the record with instant 2 and the CRL record, making three
// certificates and three records.
TEST(ValidationMaterial, MergingKeepsTheReceiverFirstAndAddsOnlyNewEntries) {
    const SignatureValidationMaterial signature({A, B}, {evidence(A, C, std::nullopt, 1)});
    const SignatureValidationMaterial stamp({D, B}, {evidence(A, C, std::nullopt, 1), evidence(A, C, std::nullopt, 2),
                                                     evidence(D, std::nullopt, C)});

    EXPECT_EQ(signature.merging(std::nullopt), signature);
    EXPECT_EQ(signature.merging(signature), signature);

    const auto merged = signature.merging(stamp);
    EXPECT_EQ(merged.certificatesDerBytes(), (std::vector<Bytes>{A, B, D}));
    // Records that differ only in their instant are both kept.
    ASSERT_EQ(merged.revocationEvidence().size(), 3u);
    EXPECT_EQ(merged.revocationEvidence()[0], evidence(A, C, std::nullopt, 1));
    EXPECT_EQ(merged.revocationEvidence()[1], evidence(A, C, std::nullopt, 2));
    EXPECT_EQ(merged.revocationEvidence()[2], evidence(D, std::nullopt, C));
}

// Raw values must match exactly: a capital first letter or an empty text gives no reason at all.
TEST(ValidationMaterial, ErrorRawValuesAndCodes) {
    using R = ValidationMaterialError::Reason;
    EXPECT_EQ(fromRawValue<R>("validation-material-issuer-not-established"), R::issuerNotEstablished);
    EXPECT_EQ(fromRawValue<R>("Validation-material-issuer-not-established"), std::nullopt);
    EXPECT_EQ(fromRawValue<R>(""), std::nullopt);
    const ValidationMaterialError error(R::revocationNotAffirmed);
    EXPECT_STREQ(error.what(), "signing.validation-material-revocation-not-affirmed");
    EXPECT_EQ(error.userMessage(), "The certificate-validity evidence a long-term signature embeds could not be "
                                   "gathered. The signature was not completed.");
}

} // namespace
} // namespace tesk
