#pragma once

#include "platform/DiagnosticName.hpp"
#include "platform/RawValue.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

struct TeskDiagnosticField;

enum class TeskErrorDomain { io, pdf, asn1, identity, trust, signing, timestamp, policy, cancellation, invariant };

constexpr auto teskRawValueTable(TeskErrorDomain) {
    using D = TeskErrorDomain;
    return std::to_array<RawValueEntry<D>>({
        {D::io, "io"},
        {D::pdf, "pdf"},
        {D::asn1, "asn1"},
        {D::identity, "identity"},
        {D::trust, "trust"},
        {D::signing, "signing"},
        {D::timestamp, "timestamp"},
        {D::policy, "policy"},
        {D::cancellation, "cancellation"},
        {D::invariant, "invariant"},
    });
}

// A stable support code: a domain and a name that satisfies the diagnostic name rule.
class TeskDiagnosticCode {
public:
    // Stops the program when the name breaks the rule: names are fixed texts of the program.
    TeskDiagnosticCode(TeskErrorDomain domain, std::string_view name);

    TeskErrorDomain domain() const noexcept { return domain_; }
    const std::string& name() const noexcept { return name_; }

    // The support code, for example "io.range-out-of-bounds".
    std::string description() const;

    friend bool operator==(const TeskDiagnosticCode&, const TeskDiagnosticCode&) = default;

private:
    TeskErrorDomain domain_;
    std::string name_;
};

// The interface of every error value the program throws.
class TeskDiagnosableError : public std::exception {
public:
    virtual TeskDiagnosticCode diagnosticCode() const = 0;
    // One localized sentence for the user.
    virtual std::string userMessage() const = 0;
    // Redacted fields; every error type of the program leaves them empty.
    virtual std::vector<TeskDiagnosticField> diagnosticFields() const;
};

// The shared implementation of the error convention: a record with one `reason` whose raw
// value, under the type's fixed domain, is the diagnostic code. `what()` gives the support
// code, never the user text. Derived types supply `userMessage()`.
template <RawValueEnum Reason, TeskErrorDomain Domain>
class TeskReasonError : public TeskDiagnosableError {
    static_assert(rawValueTableIsBijective<Reason>(), "raw values must be distinct");

public:
    using ReasonType = Reason;
    static constexpr TeskErrorDomain domain = Domain;

    explicit TeskReasonError(Reason r)
        : reason(r), supportCode_(std::string(rawValue(Domain)) + "." + std::string(rawValue(r))) {}

    TeskDiagnosticCode diagnosticCode() const override { return TeskDiagnosticCode(Domain, rawValue(reason)); }
    const char* what() const noexcept override { return supportCode_.c_str(); }

    friend bool operator==(const TeskReasonError& a, const TeskReasonError& b) { return a.reason == b.reason; }

    Reason reason;

private:
    std::string supportCode_;
};

class TeskCancellationError final : public TeskDiagnosableError {
public:
    enum class Origin { user, tokenConsent, qpinEntry, cardAuthorization, system };

    explicit TeskCancellationError(Origin o);

    TeskDiagnosticCode diagnosticCode() const override;
    std::string userMessage() const override;
    const char* what() const noexcept override { return supportCode_.c_str(); }

    friend bool operator==(const TeskCancellationError& a, const TeskCancellationError& b) {
        return a.origin == b.origin;
    }

    Origin origin;

private:
    std::string supportCode_;
};

constexpr auto teskRawValueTable(TeskCancellationError::Origin) {
    using O = TeskCancellationError::Origin;
    return std::to_array<RawValueEntry<O>>({
        {O::user, "user"},
        {O::tokenConsent, "token-consent"},
        {O::qpinEntry, "qpin-entry"},
        {O::cardAuthorization, "card-authorization"},
        {O::system, "system"},
    });
}

class TeskInvariantError final : public TeskDiagnosableError {
public:
    // The code is stored exactly as the raiser passes it, always in the domain invariant.
    explicit TeskInvariantError(TeskDiagnosticCode code);
    // Shorthand for TeskDiagnosticCode(invariant, name).
    explicit TeskInvariantError(std::string_view name);

    TeskDiagnosticCode diagnosticCode() const override { return code_; }
    std::string userMessage() const override;
    const char* what() const noexcept override { return supportCode_.c_str(); }

    friend bool operator==(const TeskInvariantError& a, const TeskInvariantError& b) { return a.code_ == b.code_; }

private:
    TeskDiagnosticCode code_;
    std::string supportCode_;
};

// The cancellation point of every byte-source read, inflate step and transfer: throws
// TeskCancellationError(system) when the current task has been cancelled.
void teskCheckCancellation();

} // namespace tesk

// The field types that diagnosticFields() returns, so that every user of an error has them.
#include "platform/TeskDiagnostics.hpp"
