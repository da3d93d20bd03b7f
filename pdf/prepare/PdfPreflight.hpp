#pragma once

// The preflight: whether a document may carry a qualified signature, only a generic one, or
// none, with the findings that say why. It opens its own resolver, runs the checks in a fixed
// order and never throws: every error of a lower layer becomes a finding.

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfPreflightFinding.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "support/ByteSource.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct PdfPreflight {
    // In the order found, at most one per code.
    std::vector<PdfPreflightFinding> findings;

    // Runs the whole preflight on `source` for a new signature field named `plannedFieldName`
    // (which reaches only the field-lock test). Never throws.
    static PdfPreflight init(const ByteSource& source, const PdfQualifiedFieldName& plannedFieldName,
                             TeskDiagnosticSink* diagnostics = nullptr,
                             std::optional<TeskCorrelationIdentifier> correlation = std::nullopt) noexcept;

    // The page tree and form the preflight read, and the resolver it read them through, for
    // the field append that runs it: the document is then opened and walked once for both.
    // Set only when both were read.
    struct Reading {
        std::optional<PdfPageTree> tree;
        std::optional<PdfAcroForm> form;
        std::optional<PdfObjectResolver> document;
        // How many pages of `tree` name each indirect /Annots array (the field append's count).
        std::optional<std::map<PdfReference, std::int64_t>> annotsArrayUsers;
    };
    // init, keeping what it read in `reading`.
    static PdfPreflight init(const ByteSource& source, const PdfQualifiedFieldName& plannedFieldName,
                             TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation,
                             Reading& reading) noexcept;

    PdfPreflightOutcome outcome() const noexcept { return pdfPreflightOutcome(findings); }

    // Whether any trailer of any revision declares a non-null /Encrypt; the writer asks the same.
    static bool declaresEncryption(const PdfRevisionChain& chain);

    // "ZudeDoz_" and 32 zeros: the name a later signature's field stands in for during review.
    static const PdfQualifiedFieldName& placeholderFieldNames();

    // The checks of a document that declares no encryption, in order; an error ends them.
    // `spans`, when given, are the ranges of every listed object, read already (see
    // checkOverlappingObjects).
    static void runChecks(PdfObjectResolver& document, const PdfQualifiedFieldName& plannedFieldName,
                          PdfPreflightFindingRecorder& state, std::optional<std::vector<ByteRange>> spans = std::nullopt);
    // The same on the page tree and form already read through `document`.
    static void runChecks(PdfObjectResolver& document, const PdfPageTree& tree, const PdfAcroForm& form,
                          const PdfQualifiedFieldName& plannedFieldName, PdfPreflightFindingRecorder& state,
                          std::optional<std::vector<ByteRange>> spans = std::nullopt);
    static void checkActiveContent(const PdfDictionary& catalog, const std::vector<PdfPage>& pages,
                                   const PdfAcroForm& form, PdfObjectResolver& document,
                                   PdfPreflightFindingRecorder& state);
    // The keys of the catalog's /Names dictionary as text, ascending.
    static std::vector<std::string> nameTreeKeys(const PdfDictionary& catalog, PdfObjectResolver& document);
    // The action dictionaries a dictionary triggers directly: /OpenAction, /A, then /AA by key.
    static std::vector<PdfDictionary> actionDictionaries(const PdfDictionary& dictionary, PdfObjectResolver& document);
    // The finding code of one action; absent for an inert one.
    static std::optional<PdfPreflightFindingCode> classifyAction(const PdfDictionary& action);
    static void checkOutlines(const PdfDictionary& catalog, PdfObjectResolver& document,
                              PdfPreflightFindingRecorder& state);
    // Whether the text of two listed in-use objects overlaps. `listedSpans`, when given, are the
    // ranges of every listed (number, generation) that resolves at an in-use entry, in any
    // order, as a reader that resolved them all through `document` found them; otherwise they
    // are taken from `document` here.
    static void checkOverlappingObjects(PdfObjectResolver& document, PdfPreflightFindingRecorder& state,
                                        std::optional<std::vector<ByteRange>> listedSpans = std::nullopt);
    static void checkPagesAndAnnotations(const std::vector<PdfPage>& pages,
                                         const std::vector<PdfAnnotation>& annotations,
                                         PdfPreflightFindingRecorder& state) noexcept;
    // Whether the object at the lowest offset is a linearization dictionary; never fails.
    static bool isLinearized(PdfObjectResolver& document) noexcept;

    friend bool operator==(const PdfPreflight&, const PdfPreflight&) = default;
};

} // namespace tesk
