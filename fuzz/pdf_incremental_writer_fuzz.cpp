// An update appended to any document our reader accepts must read back: the output opens,
// has one revision more, and gives the staged values back.

#include "pdf/write/PdfIncrementalWriter.hpp"

#include <cstdio>
#include <cstdlib>

using namespace tesk;

namespace {

// Prints the reason before aborting, so that a crash report tells which check failed.
[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

// Works in two phases. Inside the try block the input is opened and an update staged, and a
// refusal there just ends the run. After it the output is reopened with no handler, so an
// exception from our own bytes is itself a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TeskInputLimits limits{.maximumTotalBytes = 1 << 20,
                                 .maximumAllocationBytes = 1 << 20,
                                 .maximumNestingDepth = 32,
                                 .maximumCollectionCount = 4096,
                                 .maximumTokenCount = 200000,
                                 .maximumObjectCount = 10000,
                                 .maximumRevisionCount = 64};
    // Declared outside the try block because the second phase compares the reread document with
    // these values.
    std::optional<PdfIncrementalUpdate> update;
    std::optional<PdfWritableValue> root;
    PdfReference added;
    std::int64_t revisions = 0;
    try {
        PdfObjectResolver document(DataByteSource(PdfBytes(data, data + size), limits));
        revisions = document.chain().revisionCount();
        PdfIncrementalWriter writer(document);
        root = writer.writableValue(document.rootReference());
        // The root is replaced by a copy of itself, so the expected value after rereading is known
        // for any input document.
        writer.replaceObject(document.rootReference(), *root);
        // The new object mixes a reference with a fractional number, so both forms must survive
        // writing and parsing.
        added = writer.appendObject(PdfWritableValue::array({PdfWritableValue::reference(document.rootReference()),
                                                             PdfWritableValue::real(0.1)}));
        update = writer.finish();
        // A second finish must give the same appended bytes, so the call may not use up or alter
        // what was staged.
        if (writer.finish().appendedBytes != update->appendedBytes) failure("finish is not repeatable");
    } catch (const TeskDiagnosableError&) {
        return 0;
    }

    // From here on nothing may fail: the appended revision is ours.
    PdfObjectResolver after(DataByteSource(update->outputBytes(), limits));
    // Both staged objects belong to a single update, so the count rises by one and not by two.
    if (after.chain().revisionCount() != revisions + 1) failure("the update is not one more revision");
    const auto rootReference = after.rootReference();
    const auto reread = after.resolve(rootReference);
    if (PdfWritableValue::fromParsedObject(reread.object.object, after.source()) != *root) {
        failure("the replaced root reads back differently");
    }
    const auto appended = after.resolve(added);
    // The expected array is built from the reread root reference, so this also fails if the root
    // reference changed in the update.
    if (PdfWritableValue::fromParsedObject(appended.object.object, std::nullopt) !=
        PdfWritableValue::array({PdfWritableValue::reference(rootReference), PdfWritableValue::real(0.1)})) {
        failure("the appended object reads back differently");
    }
    return 0;
}
