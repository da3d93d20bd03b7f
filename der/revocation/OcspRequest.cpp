/*
 * Encodes an OCSP request that asks about one certificate. encode checks the nonce length and then
 * lets writeRequest nest the sequences around the CertID, which serializes itself.
 */
#include "der/revocation/OcspRequest.hpp"

#include "der/revocation/OcspError.hpp"

namespace tesk {

const DerOid& ocspNonceOid() {
    static const DerOid oid = DerOid::fromArcs({1, 3, 6, 1, 5, 5, 7, 48, 1, 2});
    return oid;
}

namespace OcspRequest {

// Does not check the nonce length; a caller that skips encode must keep the bounds itself.
void writeRequest(DerWriter& writer, const OcspCertId& certId, const std::optional<std::vector<std::uint8_t>>& nonce) {
    //  OCSPRequest ::= SEQUENCE { tbsRequest TBSRequest }
    writer.appendConstructed(DerTags::sequence, [&] {
        //  TBSRequest ::= SEQUENCE { requestList SEQUENCE OF Request, requestExtensions [2] EXPLICIT Extensions OPTIONAL }
        writer.appendConstructed(DerTags::sequence, [&] {
            writer.appendConstructed(DerTags::sequence, [&] {
                //  Request ::= SEQUENCE { reqCert CertID }
                writer.appendConstructed(DerTags::sequence, [&] { certId.serialize(writer); });
            });
            if (nonce) {
                // The nonce is wrapped twice, once as its own OCTET STRING and once as the
                // extension value. AA BB becomes 04 02 AA BB, then 04 04 04 02 AA BB.
                DerWriter value;
                value.appendOctetString(*nonce);
                writer.appendConstructed(DerTag::context(2), [&] {
                    writer.appendConstructed(DerTags::sequence, [&] {
                        writer.appendConstructed(DerTags::sequence, [&] {
                            writer.appendOid(ocspNonceOid());
                            writer.appendOctetString(value.bytes());
                        });
                    });
                });
            }
        });
    });
}

std::vector<std::uint8_t> encode(const OcspCertId& certId, const std::optional<std::vector<std::uint8_t>>& nonce) {
    // No nonce passes, but a present and empty one is refused.
    if (nonce && (nonce->size() < minimumNonceBytes || nonce->size() > maximumNonceBytes)) {
        throw OcspError(OcspError::Reason::malformedCertId);
    }
    return derEncoded([&](DerWriter& writer) { writeRequest(writer, certId, nonce); });
}

} // namespace OcspRequest

} // namespace tesk
