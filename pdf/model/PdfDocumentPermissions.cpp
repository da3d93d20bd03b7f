/*
 * Decides whether a new signature field of a given name may be added, from the signatures and form
 * fields already present. PdfDocumentPermissions::evaluate drives the work: it reads the
 * certification, compares its level with the required one, gathers the field locks and tests the
 * name against each. The helpers report a refusal by throwing PdfPermissionError, which evaluate
 * turns into a blocked result. Other errors, such as PdfObjectError for a value of the wrong kind,
 * pass through to the caller. The order matters, since the first refusal met is the one reported
 * and ends the evaluation.
 */
#include "pdf/model/PdfDocumentPermissions.hpp"

#include "support/RepairedUtf8String.hpp"
#include "platform/TeskLocalization.hpp"

namespace tesk {
namespace {

using Reason = PdfPermissionError::Reason;

[[noreturn]] void refuse(Reason reason) { throw PdfPermissionError(reason); }
// Not a PdfPermissionError, so the handlers in evaluate do not catch it and the caller sees an
// exception instead of a blocked permission.
[[noreturn]] void wrongKind() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }

bool bytesEqual(std::span<const std::uint8_t> bytes, std::string_view text) {
    // The sizes are compared first because this form of std::equal takes no end for the text and
    // would read past it if the bytes were longer.
    return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

// The dictionary behind transform parameters or a /Lock: a direct dictionary, or a reference
// that must resolve to one (else wrong-object-type); any other kind is `otherwise`.
PdfDictionary parameterDictionary(const PdfObject& value, PdfObjectResolver& document, Reason otherwise) {
    if (const PdfReference* reference = value.reference()) {
        // The resolved object is held in a local because the dictionary pointer below points into
        // it; the function then returns a copy that outlives it.
        auto resolved = document.resolve(*reference);
        const PdfDictionary* dictionary = resolved.object.object.dictionary();
        if (dictionary == nullptr) {
            wrongKind();
        }
        return *dictionary;
    }
    if (const PdfDictionary* dictionary = value.dictionary()) {
        return *dictionary;
    }
    refuse(otherwise);
}

void checkTransformVersion(const PdfDictionary& parameters) {
    // A missing /V is accepted; only a version that is present and differs from 1.2 is refused.
    if (const auto version = parameters.optionalName("V")) {
        if (!bytesEqual(*version, "1.2")) {
            refuse(Reason::unsupportedTransformVersion);
        }
    }
}

// Returns the reference that /Perms gives for /DocMDP, without resolving it, because
// readCertification compares it with the references of the signatures. An absent /Perms or /DocMDP
// is not an error here.
std::optional<PdfReference> certificationReference(PdfObjectResolver& document) {
    const auto catalog = document.resolve(document.rootReference());
    const PdfDictionary* catalogDictionary = catalog.object.object.dictionary();
    if (catalogDictionary == nullptr) {
        wrongKind();
    }
    const auto perms = document.resolvedValue("Perms", *catalogDictionary);
    if (!perms) {
        return std::nullopt;
    }
    const PdfDictionary* permsDictionary = perms->dictionary();
    if (permsDictionary == nullptr) {
        wrongKind();
    }
    const PdfObject* docMdp = permsDictionary->nonNullObject("DocMDP");
    if (docMdp == nullptr) {
        return std::nullopt;
    }
    if (const PdfReference* reference = docMdp->reference()) {
        return *reference;
    }
    // A /DocMDP entry that is not a reference cannot be matched to any signature's reference, so
    // it is refused.
    refuse(Reason::certificationSignatureNotInDocument);
}

// Builds a lock from a dictionary holding /Action and /Fields. Both FieldMDP parameters and a
// field's /Lock pass through here, so the two sources follow the same rules.
PdfFieldLock readFieldLock(const PdfDictionary& dictionary, PdfObjectResolver& document) {
    const PdfObject* actionEntry = dictionary.nonNullObject("Action");
    if (actionEntry == nullptr) {
        refuse(Reason::malformedFieldLock);
    }
    const PdfName* actionName = actionEntry->name();
    if (actionName == nullptr) {
        wrongKind();
    }
    const auto action = fromRawValue<PdfFieldLock::Action>(repairedUtf8String(actionName->bytes).text);
    if (!action) {
        refuse(Reason::malformedFieldLock);
    }
    PdfFieldLock lock{*action, {}};
    // The fields list has no meaning for this action, so the function returns before reading
    // /Fields, and a missing or malformed one causes no refusal.
    if (*action == PdfFieldLock::Action::all) {
        return lock;
    }
    // Include and exclude both require /Fields, but the array may be empty. An empty include then
    // covers no name, while an empty exclude covers every name.
    const auto fields = document.resolvedValue("Fields", dictionary);
    if (!fields) {
        refuse(Reason::malformedFieldLock);
    }
    const PdfArray* array = fields->array();
    if (array == nullptr) {
        refuse(Reason::malformedFieldLock);
    }
    for (const PdfObject& element : *array) {
        std::optional<PdfQualifiedFieldName> name;
        if (const auto* literal = element.literalString()) {
            name = PdfAcroForm::fieldNamePath(literal->bytes);
        } else if (const auto* hex = element.hexString()) {
            name = PdfAcroForm::fieldNamePath(hex->bytes);
        } else {
            wrongKind();
        }
        // A string that fieldNamePath cannot turn into a name refuses the whole lock; skipping it
        // would make an include lock narrower than written.
        if (!name) {
            refuse(Reason::malformedFieldLock);
        }
        lock.fields.push_back(std::move(*name));
    }
    return lock;
}

// Gathers locks from two places: FieldMDP transforms of the signatures, then /Lock entries of
// signed signature fields. Nothing removes duplicates, so a lock stated in both places is counted
// twice in fieldLocksInForce.
std::vector<PdfFieldLock> collectFieldLocks(const std::vector<PdfExistingSignature>& signatures,
                                            const std::vector<PdfFormField>& fields, PdfObjectResolver& document) {
    std::vector<PdfFieldLock> locks;
    for (const auto& signature : signatures) {
        for (const auto& transform : signature.transforms) {
            // DocMDP transforms are passed over here because readCertification has already handled
            // them, and it has refused any method other than these two.
            if (!bytesEqual(transform.method, "FieldMDP")) {
                continue;
            }
            if (!transform.parameters) {
                refuse(Reason::malformedFieldLock);
            }
            const PdfDictionary parameters = parameterDictionary(*transform.parameters, document, Reason::malformedFieldLock);
            checkTransformVersion(parameters);
            locks.push_back(readFieldLock(parameters, document));
        }
    }
    for (const auto& field : fields) {
        // A /Lock on a signature field without a value is ignored, since the lock takes effect
        // only once that field is signed.
        if (!field.isSignature() || !field.hasValue() || !field.lock) {
            continue;
        }
        const PdfDictionary lock = parameterDictionary(*field.lock, document, Reason::malformedFieldLock);
        locks.push_back(readFieldLock(lock, document));
    }
    return locks;
}

// M reaches N when M is N or one of its ancestors.
bool reaches(const PdfQualifiedFieldName& m, const PdfQualifiedFieldName& n) {
    // The size test keeps std::equal inside n. Whole components are compared: {a} reaches {a, b},
    // but {a, b} does not reach {a}, and {a} does not reach {ab}.
    return m.size() <= n.size() && std::equal(m.begin(), m.end(), n.begin());
}

} // namespace

// Searches the known cases instead of casting, so a value such as 4 gives an absent result and not
// an enum value outside its cases.
std::optional<PdfCertificationLevel> pdfCertificationLevelFromRawValue(std::int64_t value) noexcept {
    for (const auto level : pdfCertificationLevelAllCases) {
        if (rawValue(level) == value) {
            return level;
        }
    }
    return std::nullopt;
}

std::string pdfCertificationLevelSummary(PdfCertificationLevel level) {
    switch (level) {
    case PdfCertificationLevel::noChangesAllowed:
        return teskLocalizedString("The author certified this document and permitted no further changes.");
    case PdfCertificationLevel::formFillingAndSigningAllowed:
        return teskLocalizedString("The author certified this document and permitted form filling and signing.");
    case PdfCertificationLevel::formFillingSigningAndAnnotationAllowed:
        return teskLocalizedString(
            "The author certified this document and permitted form filling, signing and annotation.");
    }
    teskFatal("certification level outside its cases");
}

TeskDiagnosticCode pdfCertificationLevelDiagnosticCode(PdfCertificationLevel level) {
    // Level 2, for example, gives the code "certification-level-2".
    return TeskDiagnosticCode(TeskErrorDomain::pdf, "certification-level-" + std::to_string(rawValue(level)));
}

bool PdfFieldLock::covers(const PdfQualifiedFieldName& name) const {
    const auto anyReaches = [&] {
        // A listed name also covers its descendants. With {a} listed, include covers {a, b} and
        // exclude leaves it uncovered.
        return std::any_of(fields.begin(), fields.end(), [&](const auto& listed) { return reaches(listed, name); });
    };
    switch (action) {
    case Action::all: return true;
    case Action::include: return anyReaches();
    case Action::exclude: return !anyReaches();
    }
    teskFatal("field lock action outside its cases");
}

std::optional<PdfPermissionError> PdfAppendPermission::refusal() const {
    if (!blockedReason) {
        return std::nullopt;
    }
    return PdfPermissionError(*blockedReason);
}

PdfAppendPermission PdfAppendPermission::init(const PdfQualifiedFieldName& name, const PdfSignatureInventory& inventory,
                                              const PdfAcroForm& form, PdfObjectResolver& document) {
    // Runs the full evaluation and keeps only the verdict, so the two init functions cannot
    // disagree.
    return PdfDocumentPermissions::init(name, inventory, form, document).appendPermission;
}

PdfDocumentPermissions PdfDocumentPermissions::init(const PdfQualifiedFieldName& name,
                                                    const PdfSignatureInventory& inventory, const PdfAcroForm& form,
                                                    PdfObjectResolver& document) {
    return evaluate(name, inventory.signatures, form.fields, document);
}

// Each blocked return reports 0 locks, even when locks were read. The certification level is kept
// once it is known, so a caller can still show it beside the refusal.
PdfDocumentPermissions PdfDocumentPermissions::evaluate(const PdfQualifiedFieldName& name,
                                                        const std::vector<PdfExistingSignature>& signatures,
                                                        const std::vector<PdfFormField>& fields,
                                                        PdfObjectResolver& document) {
    std::optional<std::int64_t> level;
    try {
        level = readCertification(signatures, document);
    } catch (const PdfPermissionError& refusal) {
        return {std::nullopt, 0, PdfAppendPermission::blocked(refusal.reason)};
    }
    const auto certification = level ? pdfCertificationLevelFromRawValue(*level) : std::nullopt;
    // Level 1 is below the required 2 and blocks at once, before any lock is read. Levels 2 and 3
    // go on to the locks, as does a document with no certification.
    if (level && *level < pdfApprovalChangeRequiredDocMdpLevel) {
        return {certification, 0, PdfAppendPermission::blocked(Reason::docmdpForbidsFurtherChange)};
    }
    std::vector<PdfFieldLock> locks;
    try {
        locks = collectFieldLocks(signatures, fields, document);
    } catch (const PdfPermissionError& refusal) {
        return {certification, 0, PdfAppendPermission::blocked(refusal.reason)};
    }
    for (const auto& lock : locks) {
        if (lock.covers(name)) {
            return {certification, 0, PdfAppendPermission::blocked(Reason::fieldLockForbidsNewSignatureField)};
        }
    }
    return {certification, static_cast<std::int64_t>(locks.size()), PdfAppendPermission::allowed()};
}

// Finds the single DocMDP transform, checks that its signature is the oldest and the one /Perms
// names, and only then reads its parameters.
std::optional<std::int64_t> PdfDocumentPermissions::readCertification(const std::vector<PdfExistingSignature>& signatures,
                                                                      PdfObjectResolver& document) {
    const auto perms = certificationReference(document);
    const PdfExistingSignature* certifying = nullptr;
    const PdfSignatureTransform* docMdp = nullptr;
    for (const auto& signature : signatures) {
        for (const auto& transform : signature.transforms) {
            if (bytesEqual(transform.method, "DocMDP")) {
                // The pointer is kept across all signatures, so a second DocMDP is refused whether
                // it sits in the same signature or in another.
                if (docMdp != nullptr) {
                    refuse(Reason::duplicateCertificationTransform);
                }
                certifying = &signature;
                docMdp = &transform;
            } else if (!bytesEqual(transform.method, "FieldMDP")) {
                // An unrecognized method refuses the addition, because its restrictions cannot be
                // evaluated.
                refuse(Reason::unknownTransformMethod);
            }
        }
    }
    if (docMdp == nullptr) {
        if (!perms) {
            return std::nullopt;
        }
        const bool namesASignature = std::any_of(signatures.begin(), signatures.end(),
                                                 [&](const auto& signature) { return signature.reference == *perms; });
        // /Perms names a certification but no transform carries one. The reason tells whether the
        // named signature exists without a DocMDP transform or is not among the signatures at all.
        refuse(namesASignature ? Reason::missingCertificationTransform : Reason::certificationSignatureNotInDocument);
    }
    // Revision indices count from the newest, so the largest is the oldest signature.
    std::int64_t oldest = 0;
    for (const auto& signature : signatures) {
        oldest = std::max(oldest, signature.coveredRevision);
    }
    // With covered revisions 2, 1 and 0, the certifying signature must be the one with 2.
    if (certifying->coveredRevision != oldest) {
        refuse(Reason::certificationSignatureNotFirst);
    }
    // The link must hold both ways: a DocMDP transform counts only if /Perms refers to the very
    // signature that carries it.
    if (!perms || *perms != certifying->reference) {
        refuse(Reason::certificationTransformNotInPerms);
    }
    if (!docMdp->parameters) {
        refuse(Reason::malformedCertificationTransform);
    }
    const PdfDictionary parameters =
        parameterDictionary(*docMdp->parameters, document, Reason::malformedCertificationTransform);
    checkTransformVersion(parameters);
    // An absent /P means level 2, the default in the PDF standard. A value such as 0 or 4 is
    // refused, so a returned level always matches a PdfCertificationLevel case.
    const auto p = parameters.optionalInteger("P").value_or(2);
    if (p < 1 || p > 3) {
        refuse(Reason::malformedCertificationTransform);
    }
    return p;
}

} // namespace tesk
