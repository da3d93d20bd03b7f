// The OCSP response reader over handmade responses: every refusal with its reason, and the
// values read.

#include "der/revocation/OcspResponse.hpp"
#include "der/revocation/tests/RevocationTestSupport.hpp"

#include <functional>

namespace tesk {
namespace {

using namespace tesk::test;

// This constant and the others like it are built at start-up in the order they stand in the file;
// nonceOid and the default arguments below rely on oid() and seq() alone, not on a fixture.
const Bytes sha1Algorithm = seq({oid({1, 3, 14, 3, 2, 26}), hex("05 00")});
const Bytes someTime = generalizedTime("20250101120000Z");

// The serial is a complete element, not a magnitude, so a test can pass a negative or zero
// INTEGER. hashBytes must fit the algorithm for a valid CertID: 20 goes with SHA-1, 32 with
// SHA-256.
Bytes certId(const Bytes& algorithm = sha1Algorithm, const Bytes& serial = integer(hex("05")), std::size_t hashBytes = 20) {
    return seq({algorithm, octets(filled(hashBytes, 1)), octets(filled(hashBytes, 2)), serial});
}
// Elements in `more` follow thisUpdate as raw bytes in the given order, which lets tests repeat
// nextUpdate or append something foreign. By default the status is good, written as 80 00.
Bytes single(const Bytes& status = ctxPrimitive(0, {}), std::initializer_list<Bytes> more = {}) {
    return seq({certId(), status, someTime, concat(more)});
}
Bytes byKey() { return ctx(2, {octets(filled(20, 9))}); }
// `critical` is the whole BOOLEAN element, so a test can give a malformed one. Left out, the flag
// takes its DER default, FALSE.
Bytes extension(const Bytes& id, const Bytes& value, std::optional<Bytes> critical = std::nullopt) {
    return critical ? seq({id, *critical, octets(value)}) : seq({id, octets(value)});
}
const Bytes nonceOid = oid({1, 3, 6, 1, 5, 5, 7, 48, 1, 2});
// Two OCTET STRINGs: extension() adds the one every extension value has, and the inner one belongs
// to the nonce itself.
Bytes nonceExtension(const Bytes& nonce) { return extension(nonceOid, octets(nonce)); }

// Takes the fields unchecked, for broken ResponseData; standardData() is the valid start to which
// a test appends one thing.
Bytes responseData(std::initializer_list<Bytes> fields) { return seq(fields); }
Bytes standardData(std::initializer_list<Bytes> after = {}) {
    return seq({byKey(), someTime, seq({single()}), concat(after)});
}
// The signature is a fixed filler that does not match the data. Decoding accepts it all the same,
// since OcspResponse::decode reads a signature and does not verify it.
Bytes basic(const Bytes& data, const Bytes& algorithm = sha256WithRsa(), const Bytes& signature = signatureBits(),
            std::optional<Bytes> certs = std::nullopt) {
    return certs ? seq({data, algorithm, signature, *certs}) : seq({data, algorithm, signature});
}
// The basic response travels as DER inside an OCTET STRING, under the type's OID and the explicit
// [0]. The leading ENUMERATED 00 is the successful status.
Bytes wrap(const Bytes& basicResponse, const Bytes& type = oid({1, 3, 6, 1, 5, 5, 7, 48, 1, 1})) {
    return seq({enumerated(hex("00")), ctx(0, {seq({type, octets(basicResponse)})})});
}
// A stand-in certificate of exactly `size` bytes: the reader copies certificates unexamined.
Bytes certificateOfSize(std::size_t size) {
    // A SEQUENCE of OCTET STRINGs; a second, empty one bridges the sizes a length form skips.
    for (const Bytes& extra : {Bytes{}, hex("04 00")}) {
        // Tries contents from 12 bytes below the target upwards, since the headers and the extra
        // element take at least 4 bytes and fewer than 12. For example, 133 cannot be reached with
        // one string: 127 content bytes give 132 and 128 give 134, because the inner length grows
        // a byte. With the extra 04 00, 126 content bytes give exactly 133.
        for (std::size_t content = size > 12 ? size - 12 : 0; content + 4 <= size; ++content) {
            Bytes out = seq({octets(filled(content, 0)), extra});
            if (out.size() == size) {
                return out;
            }
        }
    }
    // A few totals do not exist in DER at all: a SEQUENCE of 127 content bytes takes 129 and one
    // of 128 takes 131, so 130 ends here. Tests must pick other sizes.
    ADD_FAILURE() << "no stand-in of " << size << " bytes";
    return {};
}
// Forty bytes keep 33 certificates at 1320 bytes of list, so a refusal comes from the count and
// not from a size bound.
Bytes certs(std::size_t count, std::size_t size = 40) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, certificateOfSize(size)});
    }
    return ctx(0, {tlv(0x30, all)});
}
// One default single response takes 81 bytes, so 33 of them make 2673, far below the 16384-byte
// element bound. The 33rd is therefore refused for the count alone.
Bytes manySingles(std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, single()});
    }
    return tlv(0x30, all);
}
// Each extension gets its own OID, 1.2.3.i, so the count is tested without repeated identifiers.
// None is critical.
Bytes manyExtensions(std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all = concat({all, extension(oid({1, 2, 3, i}), hex("05 00"))});
    }
    return ctx(1, {tlv(0x30, all)});
}

OcspResponse read(const Bytes& bytes) { return OcspResponse::decode(bytes, CmsLimits::standard); }

// Each row changes one thing in an otherwise valid response, so its reason belongs to that change.
// An empty outcome means the input is accepted; such rows sit beside the refused ones to fix both
// sides of a limit, for instance 32 and 33 elements or 16384 and 16385 bytes.
TEST(OcspResponse, RefusalsTable) {
    using O = OcspError::Reason;
    using D = DerCanonicalError::Reason;
    // This code comes from the element limit in CmsLimits, not from the OCSP reasons, so it is
    // written out as text.
    const std::string elementTooLarge = "asn1.der-element-too-large";
    // Status 4 is unassigned in OCSP and 7 lies past the last value, 6. A status other than
    // successful must come without responseBytes, and successful must have them. As a pattern, a
    // wrong tag on a SEQUENCE, BIT STRING or time gives the DER layer's unexpectedTag, while a
    // wrong shape or choice gives malformedResponse. The nonce rows show the same split: an
    // INTEGER inside is well-formed but wrong, a lone byte 01 is not DER and reports
    // truncatedValue.
    const struct {
        const char* name;
        Bytes input;
        std::optional<std::string> outcome;
    } cases[] = {
        {"plain response", wrap(basic(standardData())), std::nullopt},
        {"status 4", seq({enumerated(hex("04"))}), code(O::malformedResponse)},
        {"status 7", seq({enumerated(hex("07"))}), code(O::malformedResponse)},
        {"two-byte status", seq({enumerated(hex("00 00"))}), code(O::malformedResponse)},
        {"status as INTEGER", seq({integer(hex("03"))}), code(O::malformedResponse)},
        {"tryLater with responseBytes", seq({enumerated(hex("03")), ctx(0, {seq({})})}), code(O::malformedResponse)},
        {"successful without responseBytes", seq({enumerated(hex("00"))}), code(O::malformedResponse)},
        {"three root elements", seq({enumerated(hex("03")), hex("05 00"), hex("05 00")}), code(O::malformedResponse)},
        {"root a SET", tlv(0x31, enumerated(hex("03"))), code(D::unexpectedTag)},
        {"responseBytes under [1]", seq({enumerated(hex("00")), ctx(1, {seq({})})}), code(O::malformedResponse)},
        {"empty [0]", seq({enumerated(hex("00")), ctx(0, {})}), code(O::malformedResponse)},
        {"ResponseBytes a SET", seq({enumerated(hex("00")), ctx(0, {tlv(0x31, {})})}), code(D::unexpectedTag)},
        {"id-pkix-ocsp type", wrap(basic(standardData()), oid({1, 3, 6, 1, 5, 5, 7, 48, 1})), code(O::unsupportedResponseType)},
        {"response not an OCTET STRING", seq({enumerated(hex("00")), ctx(0, {seq({oid({1, 3, 6, 1, 5, 5, 7, 48, 1, 1}), seq({})})})}),
         code(O::malformedResponse)},
        // BasicOCSPResponse and ResponseData
        {"basic of two elements", wrap(seq({standardData(), sha256WithRsa()})), code(O::malformedResponse)},
        {"version alone", wrap(basic(responseData({ctx(0, {integer(hex("00"))})}))), code(O::malformedResponse)},
        {"empty ResponseData", wrap(basic(responseData({}))), code(O::malformedResponse)},
        {"primitive byName", wrap(basic(responseData({ctxPrimitive(1, hex("01")), someTime, seq({})}))), code(O::malformedResponse)},
        {"empty byKey", wrap(basic(responseData({ctx(2, {}), someTime, seq({})}))), code(O::malformedResponse)},
        {"byKey holding an INTEGER", wrap(basic(responseData({ctx(2, {integer(hex("01"))}), someTime, seq({})}))), code(O::malformedResponse)},
        {"responder [3]", wrap(basic(responseData({ctx(3, {octets(hex("01"))}), someTime, seq({})}))), code(O::malformedResponse)},
        {"byName above the element bound", wrap(basic(responseData({ctx(1, {certificateOfSize(16385)}), someTime, seq({})}))),
         elementTooLarge},
        {"producedAt missing", wrap(basic(responseData({byKey()}))), code(O::malformedResponse)},
        {"producedAt as UTCTime", wrap(basic(responseData({byKey(), utcTime("250101120000Z"), seq({})}))), code(D::unexpectedTag)},
        {"producedAt with a fraction", wrap(basic(responseData({byKey(), generalizedTime("20250101120000.5Z"), seq({})}))),
         code(O::malformedResponse)},
        {"responses missing", wrap(basic(responseData({byKey(), someTime}))), code(O::malformedResponse)},
        {"responses a SET", wrap(basic(responseData({byKey(), someTime, tlv(0x31, {})}))), code(D::unexpectedTag)},
        {"32 single responses", wrap(basic(responseData({byKey(), someTime, manySingles(32)}))), std::nullopt},
        {"33 single responses", wrap(basic(responseData({byKey(), someTime, manySingles(33)}))), code(O::limitExceeded)},
        {"[2] after responses", wrap(basic(standardData({ctx(2, {seq({})})}))), code(O::malformedResponse)},
        {"element after the extensions", wrap(basic(standardData({ctx(1, {seq({nonceExtension(hex("01"))})}), hex("05 00")}))),
         code(O::malformedResponse)},
        {"ResponseData above the element bound",
         wrap(basic(standardData({ctx(1, {seq({extension(oid({1, 2, 3}), filled(16400, 0))})})}))), elementTooLarge},
        // response extensions
        {"32 extensions", wrap(basic(standardData({manyExtensions(32)}))), std::nullopt},
        {"33 extensions", wrap(basic(standardData({manyExtensions(33)}))), code(O::limitExceeded)},
        {"primitive [1]", wrap(basic(standardData({ctxPrimitive(1, hex("01"))}))), code(O::malformedResponse)},
        {"Extensions a SET", wrap(basic(standardData({ctx(1, {tlv(0x31, {})})}))), code(D::unexpectedTag)},
        {"extension of one element", wrap(basic(standardData({ctx(1, {seq({seq({nonceOid})})})}))), code(O::malformedResponse)},
        {"extension a SET", wrap(basic(standardData({ctx(1, {seq({tlv(0x31, nonceOid)})})}))), code(D::unexpectedTag)},
        {"critical flag not a BOOLEAN", wrap(basic(standardData({ctx(1, {seq({extension(oid({1, 2, 3}), {}, hex("01 01 01"))})})}))),
         code(O::malformedResponse)},
        {"nonce without inner OCTET STRING, DER", wrap(basic(standardData({ctx(1, {seq({extension(nonceOid, integer(hex("05")))})})}))),
         code(O::malformedResponse)},
        {"nonce without inner OCTET STRING, not DER", wrap(basic(standardData({ctx(1, {seq({extension(nonceOid, hex("01"))})})}))),
         code(D::truncatedValue)},
        {"nonce value not an OCTET STRING", wrap(basic(standardData({ctx(1, {seq({seq({nonceOid, integer(hex("01"))})})})}))),
         code(O::malformedResponse)},
        // signature
        {"digest as signature algorithm", wrap(basic(standardData(), seq({oid({2, 16, 840, 1, 101, 3, 4, 2, 1})}))),
         code(O::malformedResponse)},
        {"unknown signature algorithm", wrap(basic(standardData(), seq({oid({1, 2, 840, 113549, 1, 1, 4}), hex("05 00")}))),
         "asn1.unsupported-algorithm"},
        {"signature with unused bits", wrap(basic(standardData(), sha256WithRsa(), tlv(0x03, hex("01 FE")))), code(O::malformedResponse)},
        {"signature an OCTET STRING", wrap(basic(standardData(), sha256WithRsa(), octets(hex("01")))), code(D::unexpectedTag)},
        // certs
        {"certs under [1]", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), ctx(1, {seq({})}))), code(O::malformedResponse)},
        {"primitive certs", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), ctxPrimitive(0, {}))), code(O::malformedResponse)},
        {"empty certs", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), ctx(0, {}))), code(O::malformedResponse)},
        {"certs a SET", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), ctx(0, {tlv(0x31, {})}))), code(D::unexpectedTag)},
        {"32 certificates", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), certs(32))), std::nullopt},
        {"33 certificates", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), certs(33))), code(O::limitExceeded)},
        {"certificate of 16384 bytes", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), certs(1, 16384))), std::nullopt},
        {"certificate of 16385 bytes", wrap(basic(standardData(), sha256WithRsa(), signatureBits(), certs(1, 16385))), elementTooLarge},
        {"trailing byte", concat({wrap(basic(standardData())), hex("00")}), code(D::malformedValue)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals catches three failures at once: an unexpected refusal, an unexpected
        // success and a refusal for another reason.
        EXPECT_EQ(anyOutcome([&] { read(c.input); }), c.outcome);
    }
}

TEST(OcspResponse, SizeBoundIsFixedAt65536Bytes) {
    // Certificates fill the response up to the exact size; the limits do not move the bound.
    const auto sized = [](std::size_t total) {
        // Measures the fixed overhead with four certificates of 10000 bytes; the difference to the
        // target is then put into the last certificate as a first guess.
        const std::size_t base = wrap(basic(standardData(), sha256WithRsa(), signatureBits(), certs(4, 10000))).size();
        std::size_t last = 10000 + (total - base);
        Bytes out;
        // The guess is too large, since three certificates are now 16000 bytes instead of 10000,
        // and it also pushes the enclosing lengths into a longer form. So the size is measured and
        // corrected again: one round removes the excess, and the next gives back the header bytes
        // that removal saved.
        do {
            const Bytes list = concat({certificateOfSize(16000), certificateOfSize(16000), certificateOfSize(16000), certificateOfSize(last)});
            out = wrap(basic(standardData(), sha256WithRsa(), signatureBits(), ctx(0, {tlv(0x30, list)})));
            // One of these two corrections is zero in each round. std::min keeps the unsigned
            // subtractions from wrapping: if out is 7 bytes short, the first adds 7 and the second
            // subtracts 0.
            last += total - std::min(total, out.size());
            last -= out.size() - std::min(total, out.size());
        } while (out.size() != total);
        return out;
    };
    // The last certificate comes out above the standard 16384 bytes, so the element limit is
    // raised to 1048576; otherwise that limit would refuse the input before the total size
    // mattered.
    const CmsLimits roomy{.maximumElementBytes = 1 << 20};
    // 65536 bytes is accepted and one more is refused with limitExceeded, although the element
    // limit would allow far more.
    EXPECT_EQ(anyOutcome([&] { OcspResponse::decode(sized(65536), roomy); }), std::nullopt);
    EXPECT_EQ(anyOutcome([&] { OcspResponse::decode(sized(65537), roomy); }), code(OcspError::Reason::limitExceeded));
}

TEST(OcspResponse, ValuesRead) {
    // An error status is a complete response with a single element; basicResponse then stays
    // empty, so callers must look at the status first.
    const OcspResponse late = read(seq({enumerated(hex("03"))}));
    EXPECT_EQ(late.status, OcspResponse::Status::tryLater);
    EXPECT_FALSE(late.basicResponse);
    EXPECT_EQ(read(seq({enumerated(hex("06"))})).status, OcspResponse::Status::unauthorized);

    // Several tolerances in one input. The version [0] holds a NULL and is skipped unexamined, and
    // the key hash has three bytes because its length is not checked. There are two nonces, one
    // extension marked critical, and one with FALSE written out, which counts as not critical.
    const Bytes data = responseData({ctx(0, {hex("05 00")}), ctx(2, {octets(hex("0A 0B 0C"))}), generalizedTime("20250102030405Z"),
                                     seq({single(), single(ctxPrimitive(2, {}))}),
                                     ctx(1, {seq({extension(oid({1, 2, 3}), {}, hex("01 01 FF")), nonceExtension(hex("AA BB")),
                                                  nonceExtension(hex("CC")), extension(oid({1, 2, 4}), {}, hex("01 01 00"))})})});
    const Bytes certificate = certificateOfSize(50);
    const OcspResponse response = read(wrap(basic(data, sha256WithRsa(), signatureBits(), ctx(0, {seq({certificate})}))));
    ASSERT_TRUE(response.basicResponse);
    const OcspBasicResponse& b = *response.basicResponse;
    EXPECT_EQ(b.tbsResponseDataDerBytes, data); // the signed bytes exactly as received
    EXPECT_EQ(b.responderId, (OcspResponderId{OcspResponderId::KeyHash{hex("0A 0B 0C")}}));
    EXPECT_EQ(b.producedAt, utc(2025, 1, 2, 3, 4, 5));
    ASSERT_EQ(b.responses.size(), 2u);
    EXPECT_EQ(b.responses[1].certStatus, OcspCertStatus{OcspCertStatus::Unknown{}});
    EXPECT_EQ(b.nonce, hex("AA BB")); // the first nonce
    // 1.2.4 is missing from the list because its flag is FALSE: unknown extensions are reported
    // only when they are critical.
    EXPECT_EQ(b.unknownCriticalExtensionOids, std::vector<std::string>{"1.2.3"});
    EXPECT_EQ(b.signatureAlgorithm, DerSignatureAlgorithm::rsaPkcs1WithSha256);
    EXPECT_EQ(b.signatureBytes, filled(8, 0x5A));
    EXPECT_EQ(b.certificateDerBytes, std::vector<Bytes>{certificate});

    // A minimal Name with one common name. The reader must return it byte for byte, including the
    // outer SEQUENCE inside the explicit [1].
    const Bytes name = seq({tlv(0x31, seq({oid({2, 5, 4, 3}), tlv(0x0C, text("R"))}))});
    const auto byName = read(wrap(basic(responseData({ctx(1, {name}), someTime, seq({})}))));
    EXPECT_EQ(byName.basicResponse->responderId, (OcspResponderId{OcspResponderId::Name{name}}));
    // An empty list of responses is valid to the reader, so code that takes responses[0] must
    // check the size itself.
    EXPECT_TRUE(byName.basicResponse->responses.empty());
    EXPECT_FALSE(byName.basicResponse->nonce);

    const auto emptyNonce = read(wrap(basic(standardData({ctx(1, {seq({nonceExtension({})})})}))));
    // A nonce of zero bytes is present but empty, which differs from the absent nonce above. The
    // writer refuses to send such a nonce, yet the reader accepts it.
    EXPECT_EQ(emptyNonce.basicResponse->nonce, Bytes{});
    // The same input is decoded twice, so the hashes must depend on the values and not on
    // addresses.
    EXPECT_EQ(std::hash<OcspResponse>{}(emptyNonce), std::hash<OcspResponse>{}(read(wrap(basic(standardData({ctx(1, {seq({nonceExtension({})})})}))))));
}

// Skips the outer layers: the bytes are parsed as one DER element and handed straight to the
// single-response decoder. Its errors and those of the DER parser both reach the caller.
OcspSingleResponse readSingle(const Bytes& bytes) { return OcspSingleResponse::decode(derParseRoot(bytes)); }

TEST(OcspSingleResponse, StatusesTimesAndExtensions) {
    using S = OcspCertStatus;
    // 0xA1 is constructed [1] with implicit tagging: the time and the reason stand directly inside
    // it, with no SEQUENCE around them. The reason has an explicit [0] of its own.
    const auto revoked = [](std::initializer_list<Bytes> parts) { return tlv(0xA1, concat(parts)); };
    const auto reason = [](const Bytes& value) { return ctx(0, {value}); };
    const auto at = utc(2024, 1, 2, 3, 4, 5);
    const Bytes when = generalizedTime("20240102030405Z");
    // Good and unknown are told by class and tag number alone: the primitive and constructed forms
    // pass, and content is ignored. Revoked is strict, since its content is read. The reason must
    // be one octet and is unsigned, so FF reads as 255 and not as -1, and a value without an
    // assigned meaning is kept.
    const struct {
        const char* name;
        Bytes status;
        std::optional<S> expected; // none: malformed response
    } statuses[] = {
        {"good as NULL", hex("80 00"), S{S::Good{}}},
        {"good constructed", hex("A0 00"), S{S::Good{}}},
        {"good with content", hex("80 01 FF"), S{S::Good{}}},
        {"unknown as NULL", hex("82 00"), S{S::Unknown{}}},
        {"unknown constructed with content", hex("A2 02 05 00"), S{S::Unknown{}}},
        {"revoked without reason", revoked({when}), S{S::Revoked{at, std::nullopt}}},
        {"revoked keyCompromise", revoked({when, reason(enumerated(hex("01")))}), S{S::Revoked{at, 1}}},
        {"revoked reason 255", revoked({when, reason(enumerated(hex("FF")))}), S{S::Revoked{at, 255}}},
        {"reason of two octets", revoked({when, reason(enumerated(hex("00 01")))}), std::nullopt},
        {"reason primitive [0]", revoked({when, ctxPrimitive(0, hex("01"))}), std::nullopt},
        {"reason [0] empty", revoked({when, ctx(0, {})}), std::nullopt},
        {"reason an INTEGER", revoked({when, reason(integer(hex("01")))}), std::nullopt},
        {"three RevokedInfo elements", revoked({when, reason(enumerated(hex("01"))), hex("05 00")}), std::nullopt},
        {"empty RevokedInfo", revoked({}), std::nullopt},
        {"primitive revoked", ctxPrimitive(1, when), std::nullopt},
        {"universal tag 0 class", hex("05 00"), std::nullopt},
        {"[3]", hex("83 00"), std::nullopt},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(readSingle(single(c.status)).certStatus, *c.expected);
        } else {
            // All refused statuses share one reason, so the table needs no column for it; an empty
            // `expected` stands for malformedResponse.
            EXPECT_EQ(anyOutcome([&] { readSingle(single(c.status)); }), code(OcspError::Reason::malformedResponse));
        }
    }

    const auto plain = readSingle(single());
    EXPECT_EQ(plain.thisUpdate, utc(2025, 1, 1, 12));
    EXPECT_FALSE(plain.nextUpdate);
    // With two nextUpdate elements the last one counts: 4 January, not 3 January. A repeated nonce
    // is settled the other way round, by the first.
    const auto twoNext = readSingle(single(hex("80 00"), {ctx(0, {generalizedTime("20250103000000Z")}), ctx(0, {generalizedTime("20250104000000Z")})}));
    EXPECT_EQ(twoNext.nextUpdate, utc(2025, 1, 4));
    // The critical extension is reported although its OID is a standard OCSP one, because the
    // reader does not process it here; the second, not critical, is left out.
    const Bytes critical = ctx(1, {seq({extension(oid({1, 3, 6, 1, 5, 5, 7, 48, 1, 6}), generalizedTime("20200101000000Z"), hex("01 01 FF")),
                                        extension(oid({1, 2, 5}), {})})});
    EXPECT_EQ(readSingle(single(hex("80 00"), {critical})).unknownCriticalExtensionOids, std::vector<std::string>{"1.3.6.1.5.5.7.48.1.6"});
    // A foreign element after singleExtensions is skipped here, whereas one after the extensions
    // of ResponseData is refused.
    EXPECT_TRUE(readSingle(single(hex("80 00"), {ctx(1, {seq({extension(oid({1, 2, 5}), {})})}), hex("05 00")}))
                    .unknownCriticalExtensionOids.empty());

    using O = OcspError::Reason;
    using D = DerCanonicalError::Reason;
    // Times show two layers of checking: half a second written .5 is proper DER but not a whole
    // second, so the OCSP reader refuses it, while .50 already breaks DER's rule against trailing
    // zeros. In the SHA-384 row the 48-byte hashes fit the algorithm, so the algorithm itself is
    // the cause. Serial 00 passes as an INTEGER and fails the OcspCertId rule; FF is negative and
    // fails while the integer is being read.
    const struct {
        const char* name;
        Bytes input;
        std::string reason;
    } refused[] = {
        {"two elements", seq({certId(), hex("80 00")}), code(O::malformedResponse)},
        {"a SET", tlv(0x31, concat({certId(), hex("80 00"), someTime})), code(D::unexpectedTag)},
        {"nextUpdate primitive", single(hex("80 00"), {ctxPrimitive(0, text("20250101120000Z"))}), code(O::malformedResponse)},
        {"nextUpdate empty", single(hex("80 00"), {ctx(0, {})}), code(O::malformedResponse)},
        {"singleExtensions primitive", single(hex("80 00"), {ctxPrimitive(1, hex("01"))}), code(O::malformedResponse)},
        {"singleExtensions flag not a BOOLEAN", single(hex("80 00"), {ctx(1, {seq({extension(oid({1, 2}), {}, hex("01 01 01"))})})}),
         code(O::malformedResponse)},
        {"thisUpdate with half a second", seq({certId(), hex("80 00"), generalizedTime("20250101120000.5Z")}), code(O::malformedResponse)},
        {"thisUpdate with a trailing zero", seq({certId(), hex("80 00"), generalizedTime("20250101120000.50Z")}), code(D::malformedValue)},
        {"thisUpdate without Z", seq({certId(), hex("80 00"), generalizedTime("20250101120000")}), code(D::malformedValue)},
        {"thisUpdate as UTCTime", seq({certId(), hex("80 00"), utcTime("250101120000Z")}), code(D::unexpectedTag)},
        {"CertID SHA-384", seq({certId(seq({oid({2, 16, 840, 1, 101, 3, 4, 2, 2})}), integer(hex("05")), 48), hex("80 00"), someTime}),
         code(O::malformedCertId)},
        {"hashAlgorithm of three", seq({certId(seq({oid({1, 3, 14, 3, 2, 26}), hex("05 00"), hex("05 00")})), hex("80 00"), someTime}),
         code(O::malformedResponse)},
        {"hashAlgorithm a SET", seq({certId(tlv(0x31, oid({1, 3, 14, 3, 2, 26}))), hex("80 00"), someTime}), code(D::unexpectedTag)},
        {"32-byte hashes under SHA-1", seq({certId(sha1Algorithm, integer(hex("05")), 32), hex("80 00"), someTime}), code(O::malformedCertId)},
        {"serial zero", seq({certId(sha1Algorithm, integer(hex("00"))), hex("80 00"), someTime}), code(O::malformedCertId)},
        {"negative serial", seq({certId(sha1Algorithm, integer(hex("FF"))), hex("80 00"), someTime}), code(D::nonMinimalInteger)},
        {"name hash an INTEGER", seq({seq({sha1Algorithm, integer(hex("01")), octets(filled(20, 2)), integer(hex("05"))}), hex("80 00"), someTime}),
         code(O::malformedResponse)},
        {"CertID of three", seq({seq({sha1Algorithm, octets(filled(20, 1)), octets(filled(20, 2))}), hex("80 00"), someTime}),
         code(O::malformedResponse)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anyOutcome([&] { readSingle(c.input); }), c.reason);
    }
}

TEST(OcspSingleResponse, TimesAreWholeUtcSecondsWithLeapSecondsInTheNextMinute) {
    const auto timeOf = [](std::string_view text) { return OcspResponse::parseGeneralizedTime(derParseRoot(generalizedTime(text))); };
    EXPECT_EQ(timeOf("20250101120000Z"), utc(2025, 1, 1, 12));
    // Second 60 is carried over as the first second of the next minute, here across the year:
    // 23:59:60 on 31 December 2024 is 00:00:00 on 1 January 2025. Second 61 lands one second
    // later.
    EXPECT_EQ(timeOf("20241231235960Z"), utc(2025, 1, 1));
    EXPECT_EQ(timeOf("20241231235961Z"), utc(2025, 1, 1, 0, 0, 1));
    // 2024 is a leap year, so 29 February is a real date and must not move to 1 March.
    EXPECT_EQ(timeOf("20240229000000Z"), utc(2024, 2, 29));
    // Whole seconds reach year 9999, beyond a nanosecond time_point.
    EXPECT_EQ(timeOf("99991231235959Z"), utc(9999, 12, 31, 23, 59, 59));
}

TEST(OcspSingleResponse, CertIdsMatchTheQuestionByValue) {
    // The question holds the magnitude 80, the response the INTEGER 00 80. Decoding drops the sign
    // byte, so both compare equal; without that, an answer for such a serial would not match its
    // question.
    const OcspCertId question(OcspCertId::HashAlgorithm::sha1, filled(20, 1), filled(20, 2), hex("80"));
    // Here the algorithm has no parameters and on the next line it has a NULL. Both equal the
    // question, because the comparison uses the algorithm's value and not its encoding.
    EXPECT_EQ(OcspCertId::decode(derParseRoot(certId(seq({oid({1, 3, 14, 3, 2, 26})}), integer(hex("00 80"))))), question);
    EXPECT_EQ(OcspCertId::decode(derParseRoot(certId(sha1Algorithm, integer(hex("00 80"))))), question);
    EXPECT_NE(OcspCertId::decode(derParseRoot(certId(sha1Algorithm, integer(hex("7F"))))), question);
    const OcspCertId sha256(OcspCertId::HashAlgorithm::sha256, filled(32, 1), filled(32, 2), hex("05"));
    EXPECT_EQ(OcspCertId::decode(derParseRoot(certId(seq({oid({2, 16, 840, 1, 101, 3, 4, 2, 1}), hex("05 00")}), integer(hex("05")), 32))),
              sha256);
}

TEST(OcspResponse, SplitSignedCertificate) {
    // tbsSize sets only the first element; the whole certificate is larger by the algorithm, the
    // signature and the outer header.
    const auto certificate = [](std::size_t tbsSize, const Bytes& algorithm, const Bytes& signature) {
        return seq({certificateOfSize(tbsSize), algorithm, signature});
    };
    // The TBSCertificate sits exactly on the bound while the certificate around it exceeds 16384
    // bytes, so the limit applies to the part and not to the whole.
    const Bytes exact = certificate(16384, sha256WithRsa(), signatureBits());
    const auto parts = splitSignedCertificate(exact);
    EXPECT_EQ(parts.tbsCertificateDerBytes, certificateOfSize(16384));
    EXPECT_EQ(parts.signatureAlgorithm, DerSignatureAlgorithm::rsaPkcs1WithSha256);
    // Eight bytes of 0x5A: the BIT STRING's leading unused-bits byte is gone, and the value can go
    // to a verifier as it is.
    EXPECT_EQ(parts.signatureBytes, filled(8, 0x5A));
    // A bad certificate shape is reported as malformedResponse, the same code as a bad response.
    // 30 80 opens the indefinite length form, which BER allows and DER does not, so the parser
    // stops at the length.
    const struct {
        const char* name;
        Bytes input;
        std::string reason;
    } refused[] = {
        {"TBSCertificate of 16385 bytes", certificate(16385, sha256WithRsa(), signatureBits()), "asn1.der-element-too-large"},
        {"a digest algorithm", certificate(40, seq({oid({2, 16, 840, 1, 101, 3, 4, 2, 1})}), signatureBits()), code(OcspError::Reason::malformedResponse)},
        {"unused bits", certificate(40, sha256WithRsa(), tlv(0x03, hex("01 FE"))), code(OcspError::Reason::malformedResponse)},
        {"two elements", seq({certificateOfSize(40), sha256WithRsa()}), code(OcspError::Reason::malformedResponse)},
        {"a SET", tlv(0x31, concat({certificateOfSize(40), sha256WithRsa(), signatureBits()})), code(DerCanonicalError::Reason::unexpectedTag)},
        {"not DER", hex("30 80 00 00"), code(DerCanonicalError::Reason::unsupportedLengthForm)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anyOutcome([&] { splitSignedCertificate(c.input); }), c.reason);
    }
}

} // namespace
} // namespace tesk
