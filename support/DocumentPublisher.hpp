#pragma once

#include "support/ByteRange.hpp"
#include "support/DocumentFileName.hpp"
#include "support/DocumentPublicationError.hpp"
#include "support/DocumentStorage.hpp"
#include "support/DocumentWorkspace.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <compare>
#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tesk {

// The saved file.
struct PublishedDocument {
    std::filesystem::path url;
    std::string fileName; // the chosen name or a numbered variant
    ByteLength byteCount;
    Sha256Fingerprint fingerprint;
    bool usedCollisionFreeName = false;

    // "published-size" and "used-collision-free-name".
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    friend bool operator==(const PublishedDocument&, const PublishedDocument&) = default;
};

struct DocumentRevisionIdentifier {
    std::int64_t sequence = 0;

    static const DocumentRevisionIdentifier initial;
    // Nothing when the sequence cannot grow.
    std::optional<DocumentRevisionIdentifier> next() const noexcept {
        std::int64_t following = 0;
        if (__builtin_add_overflow(sequence, 1, &following) || following < 0) {
            return std::nullopt;
        }
        return DocumentRevisionIdentifier{following};
    }

    friend auto operator<=>(const DocumentRevisionIdentifier&, const DocumentRevisionIdentifier&) = default;
};

inline constexpr DocumentRevisionIdentifier DocumentRevisionIdentifier::initial{};

// Who besides its owner may read the opened document: its permission bits and the group they
// give access to.
struct DocumentAccess {
    mode_t permissions = 0;
    gid_t group = 0;

    friend bool operator==(const DocumentAccess&, const DocumentAccess&) = default;
};

// Where the copies under way in the process note their temporary names: a note of the process's
// own in `folder` (private, in the application's folder), which its process holds locked as long as
// it runs. A copy whose writes wait on a folder that does not answer cannot have its name removed
// (the kernel holds the file while the write waits), and the process may end without it: its note
// stays, and the next start removes the names noted there (sweepCopiesLeftBehind).
void noteCopiesUnderWayIn(const std::filesystem::path& folder);
// Removes each temporary copy noted by a process that has ended (no one holds its note's lock),
// and then the note. Only what the account's own copies made: from a notes' folder that is the
// account's own private folder (not a link), a note of the account's own (0600, of the name a note
// is made with), each name one a copy gives its temporary file and its file the very one the copy
// made (device and inode, the account's own, not a link). Its names' folders may not answer: for
// a thread that may wait.
void sweepCopiesLeftBehind(const std::filesystem::path& folder);

// Saves a staged signed document into the folder the user chose: an exclusive rename (a
// replacing one only over a regular file the user confirmed replacing), or, on another file
// system, a copy that never leaves a partial file and never removes the old file before the
// new one is complete. Never writes over the opened document, also not through a hard link
// or a symbolic link to it. The published file gets the opened document's permission bits,
// never more than the user's default permissions (0666 less the umask), and the opened
// document's group where the user may give it; where not, its group may read and write no more
// than everyone else. Holds no state.
class DocumentPublisher {
public:
    static constexpr int maximumCollisionFreeVariants = 999;

    explicit DocumentPublisher(std::shared_ptr<DocumentStorageFaults> faults,
                               std::shared_ptr<TeskDiagnosticSink> diagnostics = nullptr,
                               std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);

    // Throws TeskCancellationError(user) when there is no destination (the user cancelled),
    // TeskCancellationError(system) when `stop` ended a copy under way, else only
    // DocumentPublicationError; after a failure the destination folder holds what it held
    // before and the staged file is where it was. `inputAccess`: the opened document's
    // permission bits and group, when known.
    PublishedDocument publish(const StagedDocument& staged, const std::optional<DocumentPublicationDestination>& destination,
                              const std::optional<DocumentFileIdentity>& inputIdentity,
                              const std::optional<DocumentAccess>& inputAccess = std::nullopt,
                              std::stop_token stop = {}) const;

    // The name to offer for a save into `folder`: `name`, or else the first of its numbered
    // variants, as collisionFreeVariant numbers them, that names nothing there (no file, folder
    // or link, a dangling one included). `name` when the folder cannot be looked into or every
    // variant is taken; the save still replaces nothing unconfirmed.
    static std::string freeFileName(const std::filesystem::path& folder, const std::string& name);

    static const TeskDiagnosticCategory& diagnosticCategory();

private:
    PublishedDocument publishChecked(const StagedDocument& staged, const DocumentPublicationDestination& destination,
                                     const std::optional<DocumentFileIdentity>& inputIdentity,
                                     const std::optional<DocumentAccess>& inputAccess, std::stop_token stop) const;

    std::shared_ptr<DocumentStorageFaults> faults_;
    std::shared_ptr<TeskDiagnosticSink> diagnostics_;
    std::optional<TeskCorrelationIdentifier> correlation_;
};

} // namespace tesk
