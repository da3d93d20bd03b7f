/*
 * Runs a signature plan against fakes held in memory, so no card, time-stamp server or PDF parser
 * takes part. A Harness builds the plan together with one World, where the fakes find their faults
 * and hooks and leave counters. Preparing a job yields a request from FakePreparation; signing
 * passes it to FakeAct, then to FakeTimestamps if a time stamp is due, then to FakeAssembly, which
 * appends a fixed number of bytes, so that lengths show what was added. The hooks either throw, to
 * fail a step, or stop at a Gate while another thread calls the plan.
 */
#include "signing/executor/SignaturePlan.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include "signing/act/SignaturePublicationError.hpp"
#include "signing/SigningActError.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

namespace tesk {
namespace {

using R = SignaturePlanErrorReason;
using S = SignatureJobState;
using P = PadesSignatureProfile;
using Bytes = std::vector<std::uint8_t>;

// Counts 1, 2, 3 and so on instead of giving random numbers, so identifiers are repeatable and a
// test can tell from the next value how many were drawn. Atomic, because a preparation may draw on
// a worker thread while the test makes another job.
class CountingGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override { return ++next_; }

private:
    std::atomic<std::uint64_t> next_ = 0;
};

class RecordingSink final : public TeskDiagnosticSink {
public:
    // The hook runs before the lock is taken: a hook that waits at a gate then blocks its own
    // thread alone, and other threads can still record and read. The event joins the list only
    // after the hook returns. Since the method is noexcept, a hook that throws would end the
    // program.
    void record(TeskDiagnosticEvent event) noexcept override {
        if (onRecord) onRecord(event);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<TeskDiagnosticEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The "state" or "code" field of every event, as text.
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            for (const auto& field : event.fields) {
                // States and error codes land in one list in the order recorded, which lets a test
                // check how they interleave. Events with other fields, such as the counts of a
                // partial export, add nothing.
                if (field.name != "state" && field.name != "code") continue;
                out.push_back(std::get<TeskDiagnosticCode>(field.value.kind).description());
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Set before the plan is shared between threads.
    std::function<void(const TeskDiagnosticEvent&)> onRecord;

private:
    mutable std::mutex mutex_;
    std::vector<TeskDiagnosticEvent> events_;
};

class RecordingObserver final : public SigningProgressObserving {
public:
    void progressDidChange(const SigningProgressEvent& event) override {
        std::lock_guard lock(mutex_);
        stages_.push_back(event.stage);
    }
    // Empties the list as it reads it, so each call returns the stages reported since the last
    // one.
    std::vector<SigningProgressStage> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(stages_, {});
    }

private:
    std::mutex mutex_;
    std::vector<SigningProgressStage> stages_;
};

// A one-shot meeting point: the worker announces it arrived and waits to be let go.
struct Gate {
    // Each latch opens once. pass() may therefore run a single time per gate: a second count_down
    // would take the latch below zero, which the standard leaves undefined.
    std::latch entered{1};
    std::latch released{1};
    // Arrival is announced before the wait; otherwise the test, which waits for the arrival before
    // opening the gate, would never open it.
    void pass() {
        entered.count_down();
        tesk::waits::waitFor(released, "the test to open the gate");
    }
};

// The faults and counters the fakes below share.
struct World {
    Sha256Fingerprint certificate = Sha256Fingerprint::digest(Bytes{0xC1});
    std::atomic<int> preparations = 0;
    std::atomic<int> cardCalls = 0;
    std::atomic<int> validationDataRevisions = 0;
    // The hooks run inside the step, after its counter is raised, so a step that its hook fails
    // still counts.
    std::function<void()> onPrepare;
    std::function<void()> onCard;
    std::function<void()> onValidationData;
    // Coverage faults of the assembled document.
    bool tamperPrefix = false;
    std::int64_t signerInfos = 1;
    bool firstRangeNotAtZero = false;
    std::optional<SignatureJob> lastPreparedJob;
    // How many revisions each produced document holds, by its length; the original has one.
    std::map<std::size_t, std::int64_t> revisionsAtLength;
    std::int64_t revisionsIn(std::size_t length) const {
        const auto found = revisionsAtLength.find(length);
        // A length that no fake produced is taken for the original, with one revision. For a
        // long-term job over the 10-byte original, length 10 gives 1, 50 after the signature gives
        // 2, and 66 after the validation data gives 3. Documents grow with each step, so within
        // one chain a length names one document.
        return found == revisionsAtLength.end() ? 1 : found->second;
    }
};

struct FakeCompletedAct final : SignaturePlanCompletedAct {
    using SignaturePlanCompletedAct::SignaturePlanCompletedAct;
    ByteSource document = DataByteSource(Bytes{}, TeskInputLimits::standard);
};

// Each signature adds a 40-byte revision: 10 bytes, 20 reserved contents bytes, 10 bytes.
constexpr std::int64_t revisionLength = 40;

class FakeAct final : public SignaturePlanAct {
public:
    FakeAct(World& world, SignaturePlanRequest request, ByteSource document)
        : world_(world), request_(std::move(request)), document_(std::move(document)) {}

    const SignaturePlanRequest& request() const override { return request_; }
    std::shared_ptr<const SignaturePlanCompletedAct> consentAndSign(const SignaturePlanRequest& reviewed) override {
        // Checked before the card is counted or the hook runs, so a changed request leaves
        // cardCalls as it was.
        if (!(reviewed == request_)) throw SigningActError(SigningActErrorReason::reviewedSettingsChanged);
        ++world_.cardCalls;
        if (world_.onCard) world_.onCard();
        auto completed = std::make_shared<FakeCompletedAct>(request_);
        completed->signatureValue = {0x5A, 0x5B};
        completed->document = document_;
        // The ranges leave out the 20 contents bytes of the new revision. For a 10-byte source,
        // bytes 0 to 19 are covered, 20 to 39 are the contents, and 40 to 49 are covered again,
        // which together make the 50 bytes of the new document.
        const std::int64_t source = document_.byteCount().rawValue();
        completed->prepared.sourceByteCount = source;
        // The fault moves the start to 1 and shortens the length by 1, so the range still ends at
        // the same place and the missing first byte is the sole difference.
        completed->prepared.coveredByteRanges = {
            *ByteRange::fromStartLength(ByteOffset(world_.firstRangeNotAtZero ? 1 : 0),
                                        ByteLength(source + 10 - (world_.firstRangeNotAtZero ? 1 : 0))),
            *ByteRange::fromStartLength(ByteOffset(source + 30), ByteLength(10)),
        };
        completed->prepared.contentsRange = *ByteRange::fromStartLength(ByteOffset(source + 10), ByteLength(20));
        return completed;
    }
    // Just notes the call, so that a test can tell an act the plan cancelled from one that ended
    // by itself.
    void cancel() noexcept override { cancelled = true; }

    std::atomic<bool> cancelled = false;

private:
    World& world_;
    SignaturePlanRequest request_;
    ByteSource document_;
};

class FakePreparation final : public SignaturePlanPreparing {
public:
    explicit FakePreparation(World& world) : world_(world) {}

    std::shared_ptr<SignaturePlanAct> prepare(const SignatureJob& job, const ByteSource& document, const CmsLimits&,
                                              TeskRandomNumberGenerator& generator, SigningProgressReporter*,
                                              TeskDiagnosticSink*, const std::optional<TeskCorrelationIdentifier>&) override {
        ++world_.preparations;
        world_.lastPreparedJob = job;
        if (world_.onPrepare) world_.onPrepare();
        // Two draws per preparation, so that the generator's next value shows how often a
        // preparation ran.
        generator.nextUInt64();
        generator.nextUInt64();
        // Built from the job, the document and fixed values, with nothing from the draws above, so
        // preparing the same job over the same document again gives an equal request.
        SignaturePlanRequest request{
            .jobIdentifier = job.jobIdentifier,
            .profile = job.profile,
            .timestampAuthority = job.timestampAuthority,
            .claimedCapacity = job.claimedCapacity,
            .claimedSigningTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)),
            .signingCertificateFingerprint = world_.certificate,
            .documentSnapshotDigest = Sha256Fingerprint::digest(document.read(document.fullRange())),
            .reviewFingerprint = Sha256Fingerprint::digest(Bytes(job.jobIdentifier.text().begin(),
                                                                 job.jobIdentifier.text().end())),
        };
        // Shared with the test, which keeps the act, and the source document it holds, alive until
        // the next preparation or a reset.
        lastAct = std::make_shared<FakeAct>(world_, std::move(request), document);
        return lastAct;
    }

    std::shared_ptr<FakeAct> lastAct;

private:
    World& world_;
};

struct FakeDocument final : SignaturePlanSignedDocument {};

class FakeAssembly final : public SignaturePlanAssembling {
public:
    explicit FakeAssembly(World& world) : world_(world) {}

    std::shared_ptr<const SignaturePlanSignedDocument>
    assemble(std::shared_ptr<const SignaturePlanCompletedAct> completed,
             std::shared_ptr<const SignaturePlanTimestampEvidence> evidence, bool lowerToBaselineB, const CmsLimits&,
             TeskDiagnosticSink*, const std::optional<TeskCorrelationIdentifier>&) override {
        const auto& act = static_cast<const FakeCompletedAct&>(*completed);
        Bytes bytes = act.document.read(act.document.fullRange());
        const auto& name = act.request.jobIdentifier.text();
        // The revision repeats the job's identifier text, so two jobs add different bytes and a
        // mixed-up document would not compare equal.
        for (std::int64_t i = 0; i < revisionLength; ++i) bytes.push_back(static_cast<std::uint8_t>(name[i % name.size()]));
        // The first byte belongs to the source, so flipping a bit there breaks the prefix but not
        // the length.
        if (world_.tamperPrefix && act.prepared.sourceByteCount > 0) bytes[0] ^= 0x01;
        auto document = std::make_shared<FakeDocument>();
        document->signedRevisionByteCount = static_cast<std::int64_t>(bytes.size());
        // Looked up by the source's length and stored under the new one, so the next job can
        // continue the count: a 10-byte source gives revision 2 at length 50, and that one gives
        // revision 3 at length 90. Both lines must come before the buffer is moved away.
        document->signedRevisionNumber = world_.revisionsIn(static_cast<std::size_t>(act.document.byteCount().rawValue())) + 1;
        world_.revisionsAtLength[bytes.size()] = document->signedRevisionNumber;
        document->bytes = std::make_shared<const Bytes>(std::move(bytes));
        // As the real record, without the act's hold on the document it was prepared over.
        auto facts = std::make_shared<SignaturePlanCompletedAct>(completed->request);
        // The facts are copied into an object of the base type, which leaves out the source
        // document. If the act itself were passed on, the record would keep each earlier buffer
        // alive and the tests on released buffers would fail.
        facts->signatureValue = completed->signatureValue;
        facts->prepared = completed->prepared;
        document->completed = std::move(facts);
        document->usedContentsBytes = 12;
        document->reservedContentsBytes = 20;
        document->signerInfoCount = world_.signerInfos;
        // Two conditions lead to B: a confirmed downgrade, or no evidence at all, as for a plain B
        // job. Otherwise the profile asked for is taken as reached.
        document->verifiedProfile = (lowerToBaselineB || !evidence) ? P::baselineB : act.request.profile;
        if (evidence) document->signatureTimestamp = SignatureJobTimestamp{act.request.claimedSigningTime};
        return document;
    }

    std::shared_ptr<const SignaturePlanSignedDocument>
    addValidationData(std::shared_ptr<const SignaturePlanSignedDocument> document, const SignaturePlanValidationMaterial&,
                      std::shared_ptr<const SignaturePlanTimestampEvidence>, const CmsLimits&, TeskDiagnosticSink*,
                      const std::optional<TeskCorrelationIdentifier>&) override {
        ++world_.validationDataRevisions;
        if (world_.onValidationData) world_.onValidationData();
        auto extended = std::make_shared<FakeDocument>();
        // Copies the base part, so the signed revision's length and number, the act's facts and
        // the time stamp stay those of the signature; the bytes alone are replaced.
        static_cast<SignaturePlanSignedDocument&>(*extended) = *document;
        Bytes bytes = *document->bytes;
        bytes.insert(bytes.end(), 16, 'D');
        // The new length is registered one revision higher, so a later job continues the count
        // after the validation data, though signedRevisionNumber itself still names the signature.
        world_.revisionsAtLength[bytes.size()] = document->signedRevisionNumber + 1;
        extended->bytes = std::make_shared<const Bytes>(std::move(bytes));
        return extended;
    }

private:
    World& world_;
};

// A type of its own, so a test can tell a provider's failure, passed through by the plan, from a
// refusal by the plan.
struct TimestampUnavailable : std::runtime_error {
    TimestampUnavailable() : std::runtime_error("no time stamp") {}
};

class FakeTimestamps final : public SignaturePlanTimestampProviding {
public:
    void lookUpAuthority(const std::string&) override {
        ++lookups;
        if (onLookUp) onLookUp();
    }
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t>,
                                                                    const TimestampAuthorityHint&,
                                                                    const CmsLimits&) override {
        ++requests;
        if (onRequest) onRequest();
        // Counts down: with 2, the first two requests throw and the third succeeds.
        if (failures > 0) {
            --failures;
            throw TimestampUnavailable();
        }
        return std::make_shared<SignaturePlanTimestampEvidence>();
    }

    std::function<void()> onLookUp;
    std::function<void()> onRequest;
    std::atomic<int> failures = 0;
    std::atomic<int> lookups = 0;
    std::atomic<int> requests = 0;
};

class FakeMaterial final : public SignaturePlanValidationMaterialProviding {
public:
    std::shared_ptr<const SignaturePlanValidationMaterial> material(const SignaturePlanAct&) override {
        if (onMaterial) onMaterial();
        return std::make_shared<SignaturePlanValidationMaterial>();
    }
    std::function<void()> onMaterial;
};

// Turns a plan refusal into a value. No value means that the call went through; exceptions of
// other types pass on and fail the test.
template <typename Call>
std::optional<R> refusal(Call call) {
    try {
        call();
        return std::nullopt;
    } catch (const SignaturePlanError& error) {
        return error.reason;
    }
}

// Ten bytes, the base of the lengths checked below: each fake signature adds 40 and validation
// data adds 16.
const Bytes original = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'x'};

// Everything one plan needs, with a job per given profile (time-stamped ones name "tsa-1").
struct Harness {
    // Order matters here: the fakes keep references to the world, and the plan is given the
    // generator, the assembly, the reporter and the sink. The plan comes last, so it is destroyed
    // before them.
    CountingGenerator generator;
    World world;
    FakePreparation preparation{world};
    FakeAssembly assembly{world};
    RecordingSink sink;
    RecordingObserver observer;
    SigningProgressReporter reporter{observer};
    std::shared_ptr<FakeTimestamps> timestamps = std::make_shared<FakeTimestamps>();
    std::shared_ptr<FakeMaterial> material = std::make_shared<FakeMaterial>();
    std::vector<SignatureJob> jobs;
    std::unique_ptr<SignaturePlan> plan;

    explicit Harness(std::vector<P> profiles) {
        for (auto profile : profiles) jobs.push_back(job(profile));
        plan = std::make_unique<SignaturePlan>(jobs, DataByteSource(original, TeskInputLimits::standard),
                                               CmsLimits::standard, generator, assembly, &reporter, &sink);
    }

    // Draws an identifier from the shared counter, two numbers each time. The profiles above B
    // include a time stamp, so they get an authority; B has to go without one, or the plan refuses
    // to prepare it.
    SignatureJob job(P profile) {
        std::optional<TimestampAuthorityHint> authority;
        if (profile != P::baselineB) authority = TimestampAuthorityHint{"tsa-1"};
        return SignatureJob{SigningJobIdentifier(generator), std::nullopt, std::nullopt, profile, authority, 0,
                            std::nullopt, 65536};
    }
    SignaturePlanRequest prepare() { return plan->prepareNextJob(preparation, timestamps, material); }
    SignatureJobResult signNext() { return plan->signCurrentJob(prepare()); }
    std::vector<S> states() const {
        std::vector<S> out;
        for (const auto& entry : plan->entries()) out.push_back(entry.state);
        return out;
    }
};

// Copies the bytes, so the caller holds no share of the plan's buffer. The tests that watch a
// buffer being released depend on this.
Bytes bytesOf(const SignaturePlan::Bytes& bytes) { return *bytes; }

TEST(SignaturePlanTest, InitAndEditing) {
    CountingGenerator generator;
    World world;
    FakeAssembly assembly(world);
    const DataByteSource source(original, TeskInputLimits::standard);
    const SignatureJob a{SigningJobIdentifier(generator), std::nullopt, std::nullopt, P::baselineB, std::nullopt, 0,
                         std::nullopt, 65536};
    const struct {
        std::vector<SignatureJob> jobs;
        R reason;
    } refused[] = {{{}, R::emptyPlan}, {{a, a}, R::duplicateJobIdentifier}};
    for (const auto& c : refused) {
        RecordingSink sink;
        EXPECT_EQ(refusal([&] { SignaturePlan(c.jobs, source, CmsLimits::standard, generator, assembly, nullptr, &sink); }),
                  c.reason);
        EXPECT_TRUE(sink.events().empty());
    }

    Harness h({P::baselineB});
    const auto first = h.jobs[0];
    const auto b = h.job(P::baselineB), c = h.job(P::baselineB), d = h.job(P::baselineB);
    // Positions out of range are brought back to the nearest end: -5 puts b first and 100 puts c
    // last. Without a position, d goes to the end.
    h.plan->addJob(b, -5);
    h.plan->addJob(c, 100);
    h.plan->addJob(d);
    auto order = [&] {
        std::vector<SigningJobIdentifier> out;
        for (const auto& entry : h.plan->entries()) out.push_back(entry.job.jobIdentifier);
        return out;
    };
    EXPECT_EQ(order(), (std::vector{b.jobIdentifier, first.jobIdentifier, c.jobIdentifier, d.jobIdentifier}));
    EXPECT_EQ(refusal([&] { h.plan->addJob(c); }), R::duplicateJobIdentifier);
    // The position is the one in the list after the move: b leaves place 0 and ends at 1, behind
    // the first job. The two moves after that are clamped to where the jobs already are.
    h.plan->moveJob(b.jobIdentifier, 1);
    EXPECT_EQ(order(), (std::vector{first.jobIdentifier, b.jobIdentifier, c.jobIdentifier, d.jobIdentifier}));
    h.plan->moveJob(first.jobIdentifier, -3);
    h.plan->moveJob(d.jobIdentifier, 99);
    EXPECT_EQ(order(), (std::vector{first.jobIdentifier, b.jobIdentifier, c.jobIdentifier, d.jobIdentifier}));
    const SigningJobIdentifier unknown(h.generator);
    EXPECT_EQ(refusal([&] { h.plan->removeJob(unknown); }), R::jobNotInPlan);
    EXPECT_EQ(refusal([&] { h.plan->moveJob(unknown, 0); }), R::jobNotInPlan);
    for (const auto& job : {b, c, d}) h.plan->removeJob(job.jobIdentifier);
    // With a single job left, an unknown identifier is still reported as unknown: the search comes
    // before the check that the plan would be empty.
    EXPECT_EQ(refusal([&] { h.plan->removeJob(unknown); }), R::jobNotInPlan);
    EXPECT_EQ(refusal([&] { h.plan->removeJob(first.jobIdentifier); }), R::emptyPlan);
    EXPECT_EQ(order(), std::vector{first.jobIdentifier});
    EXPECT_EQ(h.sink.codes(), (std::vector<std::string>{"signing.duplicate-job-identifier", "signing.job-not-in-plan",
                                                        "signing.job-not-in-plan", "signing.job-not-in-plan",
                                                        "signing.empty-signature-plan"}));
    EXPECT_FALSE(h.plan->isOrderFrozen());
}

// A job and the providers passed with it must fit together before anything is touched: no
// authority lookup, no preparation, no frozen order. The first row shows that a B job with an
// authority is refused too, not just a job that lacks what it needs.
TEST(SignaturePlanTest, PreparationChecksComeBeforeAnything) {
    struct Case {
        P profile;
        bool authority;
        bool timestamps;
        bool material;
        R reason;
    };
    for (const auto& c : std::vector<Case>{
             {P::baselineB, true, true, true, R::timestampProfileNotAvailable},
             {P::baselineT, false, true, true, R::timestampProfileNotAvailable},
             {P::baselineT, true, false, true, R::timestampProfileNotAvailable},
             {P::baselineLT, true, true, false, R::validationMaterialNotAvailable},
         }) {
        Harness h({c.profile});
        auto job = h.jobs[0];
        job.timestampAuthority = c.authority ? std::optional(TimestampAuthorityHint{"tsa-1"}) : std::nullopt;
        h.plan = std::make_unique<SignaturePlan>(std::vector{job}, DataByteSource(original, TeskInputLimits::standard),
                                                 CmsLimits::standard, h.generator, h.assembly, nullptr, &h.sink);
        EXPECT_EQ(refusal([&] {
                      h.plan->prepareNextJob(h.preparation, c.timestamps ? h.timestamps : nullptr,
                                             c.material ? h.material : nullptr);
                  }),
                  c.reason);
        EXPECT_EQ(h.world.preparations, 0);
        EXPECT_EQ(h.timestamps->lookups, 0);
        EXPECT_FALSE(h.plan->isOrderFrozen());
        EXPECT_EQ(h.states(), std::vector{S::pending});
    }
}

TEST(SignaturePlanTest, FailedPreparationsStopThePlan) {
    {   // A failed authority lookup leaves the plan as it was, still editable.
        Harness h({P::baselineT});
        // The lookup runs before the order is frozen, so its failure changes no state and records
        // nothing; adding a job afterwards has to work.
        h.timestamps->onLookUp = [] { throw TimestampUnavailable(); };
        EXPECT_THROW(h.prepare(), TimestampUnavailable);
        EXPECT_FALSE(h.plan->isOrderFrozen());
        EXPECT_EQ(h.states(), std::vector{S::pending});
        EXPECT_TRUE(h.sink.events().empty());
        h.plan->addJob(h.job(P::baselineB));
    }
    {   // A failed preparation freezes the order and fails the job until it is reset.
        Harness h({P::baselineB, P::baselineB});
        // Thrown inside the preparation, when the order is already frozen. The failed job then
        // blocks the whole plan, job two included, until it is reset.
        h.world.onPrepare = [] { throw SigningActError(SigningActErrorReason::appearanceFontUnavailable); };
        EXPECT_THROW(h.prepare(), SigningActError);
        EXPECT_TRUE(h.plan->isOrderFrozen());
        EXPECT_EQ(h.states(), (std::vector{S::failed, S::pending}));
        EXPECT_EQ(refusal([&] { h.plan->addJob(h.job(P::baselineB)); }), R::planOrderFrozen);
        EXPECT_EQ(refusal([&] { h.plan->removeJob(h.jobs[1].jobIdentifier); }), R::planOrderFrozen);
        EXPECT_EQ(refusal([&] { h.plan->moveJob(h.jobs[1].jobIdentifier, 0); }), R::planOrderFrozen);
        EXPECT_EQ(refusal([&] { h.prepare(); }), R::planInterrupted);
        // The reset may give more room for the contents: 65536 becomes 131072. The next signature
        // then takes up the same job, not the one after it.
        h.plan->resetJobForRetry(131072);
        EXPECT_EQ(h.plan->entries()[0].job.contentsCapacityBytes, 131072);
        h.world.onPrepare = nullptr;
        h.signNext();
        EXPECT_EQ(h.states(), (std::vector{S::verified, S::pending}));
    }
    {   // The certificate must be the planned one; the preparation never sees the hint.
        Harness h({P::baselineB});
        auto job = h.jobs[0];
        // The world's signer is the digest of 0xC1, so this hint cannot match. The plan takes the
        // hint out before preparing and makes the comparison itself on the request that comes
        // back, then cancels the act it does not want.
        job.certificateHint = Sha256Fingerprint::digest(Bytes{0xC2});
        h.plan = std::make_unique<SignaturePlan>(std::vector{job}, DataByteSource(original, TeskInputLimits::standard),
                                                 CmsLimits::standard, h.generator, h.assembly, &h.reporter, &h.sink);
        EXPECT_EQ(refusal([&] { h.prepare(); }), R::certificateNotThePlannedOne);
        EXPECT_FALSE(h.world.lastPreparedJob->certificateHint.has_value());
        EXPECT_TRUE(h.preparation.lastAct->cancelled);
        EXPECT_EQ(h.states(), std::vector{S::failed});
        EXPECT_EQ(refusal([&] { h.prepare(); }), R::planInterrupted);
        EXPECT_EQ(h.sink.codes(), (std::vector<std::string>{"signing.failed", "signing.certificate-not-the-planned-one",
                                                            "signing.plan-interrupted"}));
    }
    {   // Evidence that cannot be gathered fails a long-term job and cancels its act.
        Harness h({P::baselineLT});
        // The evidence is asked for once the act exists, so the plan has an act to cancel when the
        // evidence fails.
        h.material->onMaterial = [] { throw TimestampUnavailable(); };
        EXPECT_THROW(h.prepare(), TimestampUnavailable);
        EXPECT_TRUE(h.preparation.lastAct->cancelled);
        EXPECT_EQ(h.states(), std::vector{S::failed});
        EXPECT_EQ(refusal([&] { h.plan->signCurrentJob(h.preparation.lastAct->request()); }), R::noJobInProgress);
    }
}

// Follows two jobs from start to end, including a declined first try. After a reset the same job
// prepared again gives the same request, so the one kept from the first try is still accepted.
TEST(SignaturePlanTest, JobsAreSignedInOrderEachOverThePreviousOutput) {
    Harness h({P::baselineB, P::baselineT});
    const auto firstRequest = h.prepare();
    h.plan->declineCurrentJob();
    EXPECT_EQ(refusal([&] { h.plan->signCurrentJob(firstRequest); }), R::noJobInProgress);
    h.plan->resetJobForRetry();
    h.observer.take();
    EXPECT_EQ(h.prepare(), firstRequest);
    EXPECT_EQ(h.plan->entries()[0].state, S::awaitingConsent);
    EXPECT_EQ(refusal([&] { h.prepare(); }), R::jobAlreadyInProgress);
    // While a job waits for consent this is the reason; once it is signed and another job is still
    // open, the reason becomes planNotComplete.
    EXPECT_EQ(refusal([&] { (void)h.plan->completedDocument(); }), R::jobAlreadyInProgress);
    QesEligibilityResult eligibility{};
    eligibility.state = QesEligibilityState::genericOnly;
    const auto first = h.plan->signCurrentJob(firstRequest, eligibility);
    EXPECT_EQ(h.observer.take(), (std::vector{SigningProgressStage::awaitingConfirmation,
                                              SigningProgressStage::verifyingDocument}));
    EXPECT_EQ(refusal([&] { (void)h.plan->completedDocument(); }), R::planNotComplete);
    const auto firstDocument = h.plan->currentSnapshot().read(h.plan->currentSnapshot().fullRange());

    const auto second = h.signNext();
    EXPECT_EQ(h.observer.take(), (std::vector{SigningProgressStage::awaitingConfirmation,
                                              SigningProgressStage::requestingTimestamp,
                                              SigningProgressStage::verifyingTimestamp,
                                              SigningProgressStage::verifyingDocument}));
    EXPECT_EQ(refusal([&] { h.prepare(); }), R::planComplete);
    const auto output = bytesOf(h.plan->completedDocument());
    // 10 + 2 * 40 = 90. This assertion stops the test on failure, since the comparison below reads
    // the output over the full length of the first document.
    ASSERT_EQ(output.size(), original.size() + 2 * revisionLength);
    EXPECT_TRUE(std::equal(firstDocument.begin(), firstDocument.end(), output.begin()));
    EXPECT_TRUE(std::equal(original.begin(), original.end(), firstDocument.begin()));
    EXPECT_EQ(h.plan->currentSnapshot().read(h.plan->currentSnapshot().fullRange()), output);

    EXPECT_EQ(first.revisionIndex, 2);
    EXPECT_EQ(second.revisionIndex, 3);
    EXPECT_EQ(first.partialFieldName, h.jobs[0].jobIdentifier.text());
    EXPECT_EQ(second.documentByteCount, static_cast<std::int64_t>(output.size()));
    EXPECT_EQ(first.profile, P::baselineB);
    EXPECT_FALSE(first.signatureTimestamp.has_value());
    EXPECT_EQ(second.profile, P::baselineT);
    EXPECT_EQ(second.requestedProfile, P::baselineT);
    EXPECT_TRUE(second.signatureTimestamp.has_value());
    EXPECT_EQ(second.signingCertificateFingerprint, h.world.certificate);
    EXPECT_EQ(h.plan->verifiedResults(), (std::vector{first, second}));
    EXPECT_EQ(first.eligibility, eligibility);
    EXPECT_FALSE(second.eligibility.has_value());
    EXPECT_EQ(h.world.cardCalls, 2);
    // Ten draws: two identifiers and three preparations, the declined one included, at two each.
    // The next value is 11, so the plan itself drew nothing.
    EXPECT_EQ(h.generator.nextUInt64(), 2u * 2u + 3u * 2u + 1u); // two draws per identifier and per preparation
    EXPECT_EQ(h.sink.codes(),
              (std::vector<std::string>{"signing.awaiting-consent", "signing.cancelled", "signing.no-job-in-progress",
                                        "signing.pending", "signing.awaiting-consent",
                                        "signing.job-already-in-progress",
                                        "signing.job-already-in-progress", "signing.signing", "signing.verified",
                                        "signing.plan-not-complete", "signing.awaiting-consent", "signing.signing",
                                        "signing.verified", "signing.plan-complete"}));
}

TEST(SignaturePlanTest, LongTermJobAddsValidationData) {
    Harness h({P::baselineLT});
    const auto result = h.signNext();
    EXPECT_EQ(result.profile, P::baselineLT);
    EXPECT_EQ(result.requestedProfile, P::baselineLT);
    EXPECT_EQ(h.world.validationDataRevisions, 1);
    // 10 + 40 + 16 = 66: the reported length covers the validation data as well as the signature.
    EXPECT_EQ(result.documentByteCount, static_cast<std::int64_t>(original.size()) + revisionLength + 16);
}

// The assembled document begins with the verified one: from then on the plan holds that within
// the new buffer, and the older buffer is gone before the validation-data revision is written.
TEST(SignaturePlanTest, TheVerifiedDocumentIsHeldWithinTheNextOne) {
    // Both outcomes are run because the older buffer is gone in either case; after a failure the
    // plan has to give the verified document back out of the longer buffer.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "validation data fails" : "validation data written");
        Harness h({P::baselineB, P::baselineLT});
        h.signNext();
        const auto firstBytes = bytesOf(h.plan->exportPartialResult(true));
        // Watches the plan's own buffer without holding it; the strong pointer returned by the
        // call is gone at the end of the statement.
        std::weak_ptr<const Bytes> first = h.plan->exportPartialResult(true);
        bool released = false;
        h.world.onValidationData = [&] {
            // The act kept by FakePreparation holds the source document, so it would keep the
            // first buffer alive and hide whether the plan let it go.
            h.preparation.lastAct.reset(); // the test's own hold on the act
            released = first.expired();
            if (fails) throw TimestampUnavailable();
        };
        if (fails) {
            EXPECT_THROW(h.signNext(), TimestampUnavailable);
            EXPECT_EQ(h.states(), (std::vector{S::verified, S::failed}));
            // Nothing of the failed job shows: the snapshot and the export still give the first
            // document, 50 bytes long, and not the 90 bytes that begin with it.
            EXPECT_EQ(h.plan->currentSnapshot().read(h.plan->currentSnapshot().fullRange()), firstBytes);
            EXPECT_EQ(bytesOf(h.plan->exportPartialResult(true)), firstBytes);
            h.world.onValidationData = nullptr;
            h.plan->resetJobForRetry();
        }
        const auto second = h.signNext();
        EXPECT_TRUE(released);
        const auto output = bytesOf(h.plan->completedDocument());
        EXPECT_EQ(second.documentByteCount, static_cast<std::int64_t>(output.size()));
        EXPECT_EQ(output.size(), firstBytes.size() + revisionLength + 16);
        EXPECT_TRUE(std::equal(firstBytes.begin(), firstBytes.end(), output.begin()));
    }
}

TEST(SignaturePlanTest, OnlyTheLatestDocumentIsKept) {
    // Each document begins with the one before it: the plan must not keep the earlier ones.
    Harness h({P::baselineB, P::baselineT, P::baselineLT});
    h.signNext();
    const std::weak_ptr<const Bytes> first = h.plan->exportPartialResult(true);
    h.signNext();
    const auto second = bytesOf(h.plan->exportPartialResult(true));
    const auto third = h.signNext();
    EXPECT_TRUE(first.expired());
    const auto output = bytesOf(h.plan->completedDocument());
    // Revision 1 is the original and the three signatures are 2 to 4. The validation data added to
    // the last job does not raise its index.
    EXPECT_EQ(third.revisionIndex, 4);
    EXPECT_EQ(third.documentByteCount, static_cast<std::int64_t>(output.size()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), output.begin()));
    EXPECT_EQ(h.plan->verifiedResults().size(), 3u);
}

TEST(SignaturePlanTest, SigningFailuresEndTheJob) {
    {   // A cancelled card operation cancels the job; the plan does not cancel the act again.
        Harness h({P::baselineB});
        h.world.onCard = [] { throw TeskCancellationError(TeskCancellationError::Origin::qpinEntry); };
        EXPECT_THROW(h.signNext(), TeskCancellationError);
        EXPECT_EQ(h.states(), std::vector{S::cancelled});
        EXPECT_FALSE(h.preparation.lastAct->cancelled);
        h.plan->declineCurrentJob();
        EXPECT_EQ(refusal([&] { h.plan->signCurrentJob(h.preparation.lastAct->request()); }), R::noJobInProgress);
    }
    {   // Any other error fails it; a request other than the reviewed one is the act's refusal.
        Harness h({P::baselineB});
        auto request = h.prepare();
        request.claimedSigningTime += std::chrono::seconds(1);
        EXPECT_THROW(h.plan->signCurrentJob(request), SigningActError);
        EXPECT_EQ(h.states(), std::vector{S::failed});
        EXPECT_EQ(h.world.cardCalls, 0);
    }
    // A document that does not cover every earlier revision is never recorded.
    const std::function<void(World&)> faults[] = {
        [](World& w) { w.tamperPrefix = true; },
        [](World& w) { w.signerInfos = 2; },
        [](World& w) { w.firstRangeNotAtZero = true; },
    };
    // The first job is signed without the fault, so the plan has a verified document to keep when
    // the second is refused. The card has signed by then, yet the job fails and the first result
    // and document stay.
    for (const auto& fault : faults) {
        Harness h({P::baselineB, P::baselineB});
        h.signNext();
        const auto snapshot = h.plan->currentSnapshot();
        fault(h.world);
        try {
            h.signNext();
            ADD_FAILURE() << "recorded a document that does not cover the earlier revisions";
        } catch (const TeskInvariantError& error) {
            EXPECT_EQ(error.diagnosticCode().description(), "invariant.later-signature-not-over-every-earlier-revision");
        }
        EXPECT_EQ(h.states(), (std::vector{S::verified, S::failed}));
        EXPECT_EQ(h.plan->verifiedResults().size(), 1u);
        EXPECT_EQ(h.plan->currentSnapshot().byteCount(), snapshot.byteCount());
    }
}

TEST(SignaturePlanTest, DeclineAndDiscard) {
    Harness h({P::baselineB, P::baselineB, P::baselineB});
    h.plan->declineCurrentJob(); // nothing current: nothing happens
    h.signNext();
    h.prepare();
    h.plan->declineCurrentJob();
    EXPECT_TRUE(h.preparation.lastAct->cancelled);
    EXPECT_EQ(h.states(), (std::vector{S::verified, S::cancelled, S::pending}));
    h.plan->resetJobForRetry();
    h.prepare();
    h.sink.clear();
    h.plan->discard();
    EXPECT_TRUE(h.preparation.lastAct->cancelled);
    // The states keep the history, the verified one included, while the results and the bytes are
    // dropped.
    EXPECT_EQ(h.states(), (std::vector{S::verified, S::cancelled, S::cancelled}));
    EXPECT_TRUE(h.plan->verifiedResults().empty());
    // Two jobs turn to cancelled here, but one event is recorded for them.
    EXPECT_EQ(h.sink.codes(), (std::vector<std::string>{"signing.cancelled", "signing.plan-discarded"}));
    const auto request = h.preparation.lastAct->request();
    // A discarded plan turns these away with one reason, which comes before the checks on order,
    // state or current job; discarding twice is refused as well.
    const std::function<void()> calls[] = {
        [&] { h.plan->addJob(h.job(P::baselineB)); },
        [&] { h.prepare(); },
        [&] { h.plan->signCurrentJob(request); },
        [&] { (void)h.plan->completedDocument(); },
        [&] { h.plan->discard(); },
        [&] { h.plan->resetJobForRetry(); },
        [&] { h.plan->retryTimestamp(); },
        [&] { (void)h.plan->exportPartialResult(true); },
    };
    for (const auto& call : calls) EXPECT_EQ(refusal(call), R::planDiscarded);
    // The snapshot can still be asked for, but it is an empty source: reading nothing works, and
    // reading one byte is out of range.
    const auto snapshot = h.plan->currentSnapshot();
    EXPECT_EQ(snapshot.byteCount().rawValue(), 0);
    EXPECT_TRUE(snapshot.read(ByteRange()).empty());
    EXPECT_THROW(snapshot.read(ByteRange(ByteLength(1))), ByteSourceError);
}

TEST(SignaturePlanTest, TimestampInterruption) {
    {   // Without an interruption there is nothing to decide.
        Harness h({P::baselineT});
        EXPECT_EQ(refusal([&] { h.plan->retryTimestamp(); }), R::jobNotAwaitingRetry);
        EXPECT_EQ(refusal([&] { h.plan->completeAtBaselineB(BaselineBDowngradeConfirmation(true)); }),
                  R::jobNotAwaitingRetry);
        EXPECT_EQ(refusal([&] { h.plan->abandonInterruptedJob(); }), R::jobNotAwaitingRetry);
        EXPECT_FALSE(h.plan->timestampInterruption().has_value());
        // A downgrade cannot be requested without consent: the confirmation object cannot be made
        // from false.
        EXPECT_THROW(BaselineBDowngradeConfirmation(false), SignaturePublicationError);
    }
    {   // A failed time stamp keeps the card signature; retries make no second card call.
        Harness h({P::baselineB, P::baselineT});
        h.signNext();
        // Two failures: one for the first try, one for the first retry. The second retry succeeds,
        // which makes three requests but still one card call for this job, two with the first
        // job's.
        h.timestamps->failures = 2;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        EXPECT_EQ(h.plan->timestampInterruption(), h.jobs[1].jobIdentifier);
        // The state stays at signing because the card signature is kept. That is why a reset is
        // refused too: the job first needs a retry, a downgrade or to be abandoned.
        EXPECT_EQ(h.states(), (std::vector{S::verified, S::signing}));
        EXPECT_EQ(refusal([&] { h.prepare(); }), R::planInterrupted);
        EXPECT_EQ(refusal([&] { h.plan->resetJobForRetry(); }), R::jobNotAwaitingRetry);
        // The export leaves the interrupted job out: 10 + 40 = 50 bytes, the first job's document.
        EXPECT_EQ(bytesOf(h.plan->exportPartialResult(true)).size(), original.size() + revisionLength);
        EXPECT_THROW(h.plan->retryTimestamp(), TimestampUnavailable);
        EXPECT_EQ(h.plan->timestampInterruption(), h.jobs[1].jobIdentifier);
        const auto result = h.plan->retryTimestamp();
        EXPECT_EQ(result.profile, P::baselineT);
        EXPECT_EQ(result.revisionIndex, 3);
        EXPECT_EQ(h.world.cardCalls, 2);
        EXPECT_EQ(h.timestamps->requests, 3);
        EXPECT_FALSE(h.plan->timestampInterruption().has_value());
        EXPECT_EQ(h.states(), (std::vector{S::verified, S::verified}));
        EXPECT_EQ(h.sink.codes().back(), "signing.verified");
    }
    {   // Finishing a long-term job at B-B adds no validation data.
        Harness h({P::baselineLT});
        h.timestamps->failures = 1;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        QesEligibilityResult eligibility{};
        eligibility.state = QesEligibilityState::qesEligible;
        // The downgrade finishes with the kept card signature and skips the validation data, which
        // leaves 10 + 40 = 50 bytes. The eligibility can be given with this decision, as the first
        // attempt returned no result.
        const auto result = h.plan->completeAtBaselineB(BaselineBDowngradeConfirmation(true), eligibility);
        EXPECT_EQ(result.eligibility, eligibility);
        EXPECT_EQ(result.profile, P::baselineB);
        EXPECT_EQ(result.requestedProfile, P::baselineLT);
        EXPECT_FALSE(result.signatureTimestamp.has_value());
        EXPECT_EQ(h.world.validationDataRevisions, 0);
        EXPECT_EQ(result.documentByteCount, static_cast<std::int64_t>(original.size()) + revisionLength);
        EXPECT_EQ(h.world.cardCalls, 1);
    }
    {   // Abandoned: the job fails and waits for a reset; a retry of a long-term job adds the evidence.
        Harness h({P::baselineLT});
        h.timestamps->failures = 1;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        h.plan->abandonInterruptedJob();
        EXPECT_EQ(h.states(), std::vector{S::failed});
        EXPECT_EQ(refusal([&] { h.prepare(); }), R::planInterrupted);
        // No refusal: abandoning turned the job from interrupted to failed, and a failed job may
        // be reset. Without an argument the contents capacity stays at 65536.
        EXPECT_EQ(refusal([&] { h.plan->resetJobForRetry(); }), std::nullopt);
        EXPECT_EQ(h.states(), std::vector{S::pending});
        EXPECT_EQ(h.plan->entries()[0].job.contentsCapacityBytes, 65536);
        h.timestamps->failures = 1;
        // A second interruption, now ended by a retry, shows that the rest of a long-term job
        // follows: the evidence is added once, and the profile is LT.
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        EXPECT_EQ(h.plan->retryTimestamp().profile, P::baselineLT);
        EXPECT_EQ(h.world.validationDataRevisions, 1);
    }
    {   // A retry whose document fails its checks loses the card signature: the job fails.
        Harness h({P::baselineT});
        h.timestamps->failures = 1;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        // Set after the interruption, so the card signature is already held when the retried
        // document fails its check. The plan then drops the interruption, which leaves nothing to
        // retry.
        h.world.signerInfos = 2;
        EXPECT_THROW(h.plan->retryTimestamp(), TeskInvariantError);
        EXPECT_EQ(h.states(), std::vector{S::failed});
        EXPECT_FALSE(h.plan->timestampInterruption().has_value());
    }
    {   // Discarding an interrupted plan drops the card signature.
        Harness h({P::baselineT});
        h.timestamps->failures = 1;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        h.plan->discard();
        EXPECT_FALSE(h.plan->timestampInterruption().has_value());
        EXPECT_EQ(h.states(), std::vector{S::cancelled});
    }
}

TEST(SignaturePlanTest, PartialResultExport) {
    Harness h({P::baselineB, P::baselineB, P::baselineB});
    EXPECT_EQ(refusal([&] { (void)h.plan->exportPartialResult(true); }), R::noVerifiedSignatureToExport);
    h.signNext();
    h.signNext();
    h.world.onPrepare = [] { throw std::runtime_error("card gone"); };
    EXPECT_THROW(h.prepare(), std::runtime_error);
    // The caller has to acknowledge that the file lacks planned signatures; false is refused
    // before anything is handed out.
    EXPECT_EQ(refusal([&] { (void)h.plan->exportPartialResult(false); }), R::partialResultWarningNotAcknowledged);
    h.sink.clear();
    const auto partial = bytesOf(h.plan->exportPartialResult(true));
    EXPECT_EQ(partial.size(), original.size() + 2 * revisionLength);
    EXPECT_EQ(partial, h.plan->currentSnapshot().read(h.plan->currentSnapshot().fullRange()));
    const auto events = h.sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields, (std::vector{TeskDiagnosticField("verified-count", TeskDiagnosticValue::count(2)),
                                             TeskDiagnosticField("job-count", TeskDiagnosticValue::count(3))}));
    h.world.onPrepare = nullptr;
    h.plan->resetJobForRetry();
    h.signNext();
    EXPECT_EQ(refusal([&] { (void)h.plan->exportPartialResult(true); }), R::planComplete);
}

TEST(SignaturePlanTest, ErrorTexts) {
    const struct {
        R reason;
        const char* english;
        const char* czech;
    } cases[] = {
        {R::planOrderFrozen, "The signature plan cannot be changed this way. Nothing was signed.",
         "Plán podpisů nelze tímto způsobem změnit. Nic nebylo podepsáno."},
        {R::jobAlreadyInProgress, "Signatures are made one at a time, in order. Nothing was signed.",
         "Podpisy se vytvářejí jeden po druhém, v pořadí. Nic nebylo podepsáno."},
        {R::noVerifiedSignatureToExport, "This signature plan needs a decision before it can continue.",
         "Tento plán podpisů vyžaduje rozhodnutí, než bude moci pokračovat."},
        {R::certificateNotThePlannedOne,
         "The available certificate is not the one planned for this signature. Nothing was signed.",
         "Dostupný certifikát není ten, který byl pro tento podpis naplánován. Nic nebylo podepsáno."},
    };
    for (const auto& c : cases) {
        const SignaturePlanError error(c.reason);
        // One error object gives both texts, so the language is looked up when the message is
        // asked for and not when the error is made.
        teskSetPreferredLanguages({"en"});
        EXPECT_EQ(error.userMessage(), c.english);
        teskSetPreferredLanguages({"cs"});
        EXPECT_EQ(error.userMessage(), c.czech);
        EXPECT_EQ(error.diagnosticCode().domain(), TeskErrorDomain::signing);
    }
    // The preference outlives this test, so it is emptied again for the tests that run later in
    // the same process.
    teskSetPreferredLanguages({});
}

// The plan turns every call away while another thread holds one of its waits open.
TEST(SignaturePlanTest, CallsRaceAgainstWaits) {
    // Each call has to be refused at once: the gate is opened after this returns, so a call that
    // waited for the worker would hold the test up.
    const auto raceRefusals = [](Harness&, const std::vector<std::function<void()>>& calls) {
        for (const auto& call : calls) EXPECT_EQ(refusal(call), R::jobAlreadyInProgress);
    };
    {   // While the authority lookup runs, nothing is current yet; the plan is already taken.
        Harness h({P::baselineT, P::baselineB});
        auto gate = std::make_shared<Gate>();
        h.timestamps->onLookUp = [gate] { gate->pass(); };
        // std::launch::async forces a thread of its own; a deferred call would run only when its
        // result is asked for, and the gate would not be reached.
        auto preparing = std::async(std::launch::async, [&] { return h.prepare(); });
        tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
        raceRefusals(h, {
                            [&] { h.plan->addJob(h.job(P::baselineB)); },
                            [&] { h.plan->removeJob(h.jobs[1].jobIdentifier); },
                            [&] { h.plan->moveJob(h.jobs[1].jobIdentifier, 0); },
                            [&] { h.prepare(); },
                            [&] { h.plan->discard(); },
                            [&] { h.plan->resetJobForRetry(); },
                        });
        gate->released.count_down();
        tesk::waits::waitFor(preparing, "the preparation to end");
        const auto request = preparing.get();
        EXPECT_EQ(request.jobIdentifier, h.jobs[0].jobIdentifier);
        EXPECT_EQ(h.states(), (std::vector{S::awaitingConsent, S::pending}));
        EXPECT_EQ(h.plan->signCurrentJob(request).revisionIndex, 2);
        EXPECT_EQ(h.states(), (std::vector{S::verified, S::pending}));
    }
    {   // A lookup that fails after the race leaves the plan editable and unchanged.
        Harness h({P::baselineT});
        auto gate = std::make_shared<Gate>();
        h.timestamps->onLookUp = [gate] {
            gate->pass();
            // Thrown after the gate, so the plan is first seen to be taken and then released by
            // the failure; the edit at the end shows that it is free again.
            throw TimestampUnavailable();
        };
        auto preparing = std::async(std::launch::async, [&] { return h.prepare(); });
        tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
        raceRefusals(h, {[&] { h.plan->addJob(h.job(P::baselineB)); }, [&] { h.prepare(); }});
        gate->released.count_down();
        tesk::waits::waitFor(preparing, "the preparation to end");
        EXPECT_THROW(preparing.get(), TimestampUnavailable);
        EXPECT_FALSE(h.plan->isOrderFrozen());
        EXPECT_EQ(h.states(), std::vector{S::pending});
        h.plan->addJob(h.job(P::baselineB));
    }
    {   // While the evidence is gathered, the job is current but not yet awaiting consent.
        Harness h({P::baselineLT});
        auto gate = std::make_shared<Gate>();
        h.material->onMaterial = [gate] { gate->pass(); };
        auto preparing = std::async(std::launch::async, [&] { return h.prepare(); });
        tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
        // The preparation has not returned yet, so the request is read from the act. The fake sets
        // lastAct before the evidence is asked for, and the latch orders that write before this
        // read.
        const auto request = h.preparation.lastAct->request();
        raceRefusals(h, {[&] { h.plan->signCurrentJob(request); }, [&] { h.prepare(); }, [&] { h.plan->discard(); }});
        // Declining throws nothing and changes nothing at this moment, in contrast to the calls
        // above: the job still goes on to wait for consent.
        h.plan->declineCurrentJob();
        gate->released.count_down();
        tesk::waits::waitFor(preparing, "the preparation to end");
        EXPECT_EQ(preparing.get(), request);
        EXPECT_EQ(h.states(), std::vector{S::awaitingConsent});
    }
    {   // While the time stamp is requested the job is signing.
        Harness h({P::baselineT, P::baselineB});
        auto gate = std::make_shared<Gate>();
        h.timestamps->onRequest = [gate] { gate->pass(); };
        const auto request = h.prepare();
        auto signing = std::async(std::launch::async, [&] { return h.plan->signCurrentJob(request); });
        tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
        raceRefusals(h, {
                            [&] { h.plan->signCurrentJob(request); },
                            [&] { h.prepare(); },
                            [&] { h.plan->discard(); },
                            [&] { (void)h.plan->completedDocument(); },
                            [&] { h.plan->resetJobForRetry(); },
                            [&] { (void)h.plan->exportPartialResult(true); },
                        });
        // Again without effect: the card has already signed, and the job ends with a single card
        // call.
        h.plan->declineCurrentJob();
        gate->released.count_down();
        tesk::waits::waitFor(signing, "the signature to end");
        EXPECT_EQ(signing.get().revisionIndex, 2);
        EXPECT_EQ(h.world.cardCalls, 1);
    }
    {   // While a retry runs, no other decision and no discard.
        Harness h({P::baselineT});
        h.timestamps->failures = 1;
        EXPECT_THROW(h.signNext(), TimestampUnavailable);
        auto gate = std::make_shared<Gate>();
        h.timestamps->onRequest = [gate] { gate->pass(); };
        auto retrying = std::async(std::launch::async, [&] { return h.plan->retryTimestamp(); });
        tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
        raceRefusals(h, {
                            [&] { h.plan->retryTimestamp(); },
                            [&] { h.plan->completeAtBaselineB(BaselineBDowngradeConfirmation(true)); },
                            [&] { h.plan->abandonInterruptedJob(); },
                            [&] { h.plan->discard(); },
                        });
        gate->released.count_down();
        tesk::waits::waitFor(retrying, "the retry to end");
        EXPECT_EQ(retrying.get().profile, P::baselineT);
        EXPECT_EQ(h.states(), std::vector{S::verified});
    }
}

// The finished job lets the next one start and then delivers its events: the next job, begun on
// another thread in between, keeps its progress.
TEST(SignaturePlanTest, AJobEndingLateKeepsTheNextJobsProgress) {
    Harness h({P::baselineB, P::baselineB});
    auto gate = std::make_shared<Gate>();
    // Makes the first verified event alone stop at the gate: the second job records the same
    // state, and a gate can be passed once.
    auto held = std::make_shared<std::atomic<bool>>(false);
    h.sink.onRecord = [gate, held](const TeskDiagnosticEvent& event) {
        for (const auto& field : event.fields) {
            // The order of the conditions matters: exchange sets the flag and returns its old
            // value, so it must come last, or an earlier event would use up the single stop.
            if (field.name == "state" &&
                std::get<TeskDiagnosticCode>(field.value.kind).description() == "signing.verified" &&
                !held->exchange(true))
                gate->pass();
        }
    };
    const auto first = h.prepare();
    auto signing = std::async(std::launch::async, [&] { return h.plan->signCurrentJob(first); });
    tesk::waits::waitFor(gate->entered, "the worker to reach the gate");
    h.observer.take();
    // Succeeds while the first signCurrentJob is still stopped in the sink, which shows that the
    // plan is free before its events are delivered.
    const auto second = h.prepare();
    gate->released.count_down();
    tesk::waits::waitFor(signing, "the first signature to end");
    EXPECT_EQ(signing.get().revisionIndex, 2);
    EXPECT_EQ(h.plan->signCurrentJob(second).revisionIndex, 3);
    // Had the late end of the first job closed the progress of the second, a stage would be
    // missing here.
    EXPECT_EQ(h.observer.take(), (std::vector{SigningProgressStage::awaitingConfirmation,
                                              SigningProgressStage::verifyingDocument}));
}

} // namespace
} // namespace tesk
