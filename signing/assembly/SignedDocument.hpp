#pragma once

// A completed signing act turned into a signed file: the CMS built and written into the reserved
// /Contents, the written bytes read back against what was prepared, and the whole file
// self-verified. Nothing is written to disk.

#include "signing/assembly/PadesSelfVerifier.hpp"
#include "signing/ltv/SignatureValidationMaterial.hpp"

#include <memory>

namespace tesk {

struct SignedDocument {
    struct ReadBack {
        CmsContentInfo contentInfo;
        CmsSignerInfo signerInfo;
    };

    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::int64_t signedRevisionByteCount = 0;
    std::shared_ptr<const CompletedSigningAct> act;
    std::vector<std::uint8_t> cmsDerBytes;
    CmsContentInfo contentInfo;
    CmsSignerInfo signerInfo;
    std::int64_t reservedContentsBytes = 0;
    std::int64_t usedContentsBytes = 0;
    SelfVerifiedSignature verification;

    // B-B without evidence; B-T and B-LT with the validated time stamp of this act's value.
    // Throws SignaturePublicationError, the builders', the read-back's and the self-verifier's
    // errors.
    static SignedDocument assemble(const CompletedSigningAct& act,
                                   const std::optional<SignatureTimestampEvidence>& timestamp, const CmsLimits& limits,
                                   TeskDiagnosticSink* diagnostics = nullptr,
                                   std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);
    // Finishes a B-T or B-LT act at B-B, after the user confirmed it.
    static SignedDocument assembleAtBaselineB(const CompletedSigningAct& act, const CmsLimits& limits,
                                              TeskDiagnosticSink* diagnostics = nullptr,
                                              std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);

    // Checks the written bytes against the prepared revision and the assembled CMS.
    static ReadBack embedCms(const std::shared_ptr<const std::vector<std::uint8_t>>& published, const CompletedSigningAct& act,
                             const std::vector<std::uint8_t>& cmsDerBytes, const CmsLimits& limits);
    // A fresh PDF reading finds exactly the prepared signature under the job's field name.
    static void checkPublishedRevision(const std::shared_ptr<const std::vector<std::uint8_t>>& published,
                                       const CompletedSigningAct& act);
    // The same over a reading of the published bytes already made.
    static void checkPublishedRevision(const ReadDocument& reading, const CompletedSigningAct& act);

    // This document with one more revision holding the document security store of `material`,
    // read back and checked. Throws PdfDssAppendError, PadesSelfVerificationError (the three
    // validation-data reasons) and the readers' errors.
    SignedDocument addingValidationData(const SignatureValidationMaterial& material, const CmsLimits& limits,
                                        TeskDiagnosticSink* diagnostics = nullptr,
                                        std::optional<TeskCorrelationIdentifier> correlation = std::nullopt) const;
    // Upper-case hexadecimal SHA-1 of the whole /Contents value (the CMS and its zero padding).
    std::string vriKey() const;

    std::int64_t spareContentsBytes() const { return reservedContentsBytes - usedContentsBytes; }
    std::vector<TeskDiagnosticField> diagnosticFields() const;
    // "SignedDocument(bytes: N, cms: used/reserved, CompletedSigningAct(...))".
    std::string description() const;

    static const TeskDiagnosticCategory& signaturePublishedCategory();
};

} // namespace tesk
