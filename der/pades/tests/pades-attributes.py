#!/usr/bin/python3
"""pades-attributes.py SIGNATURE.der: python3-asn1crypto's reading of the signed attributes of
a detached CMS signature, one line per attribute, sorted."""
import sys

from asn1crypto import cms, core, parser, tsp


def even_hex(number):
    text = "%x" % number
    return "0" * (len(text) % 2) + text


lines = []
print = lambda *words: lines.append(" ".join(str(w) for w in words))  # noqa: E731

info = cms.ContentInfo.load(open(sys.argv[1], "rb").read())
signer = info["content"]["signer_infos"][0]
for attribute in signer["signed_attrs"]:
    kind = attribute["type"].dotted
    value = attribute["values"][0]
    if kind == "1.2.840.113549.1.9.3":
        print("content-type", value.dotted)
    elif kind == "1.2.840.113549.1.9.4":
        print("message-digest", value.native.hex())
    elif kind == "1.2.840.113549.1.9.16.2.47":
        value = tsp.SigningCertificateV2.load(value.dump())
        cert = value["certs"][0]
        name = cert["issuer_serial"]["issuer"][0]
        print("signing-certificate-v2", cert["hash_algorithm"]["algorithm"].native, cert["cert_hash"].native.hex(),
              name.chosen.untag().dump().hex(), even_hex(cert["issuer_serial"]["serial_number"].native),
              len(value["certs"]), value["policies"].native)
    else:
        # signer-attributes-v2: SEQUENCE { [0] { SEQUENCE OF { Attribute { role, SET { UTF8String } } } } }
        def contents(data, expected):
            klass, _method, tag, _header, inner, _trailer = parser.parse(data)
            assert (klass, tag) == expected, (klass, tag)
            return inner
        claimed = contents(contents(value.dump(), (0, 16)), (2, 0))
        role = contents(contents(claimed, (0, 16)), (0, 16))
        role_type = core.ObjectIdentifier.load(role[:5]).dotted
        text = core.UTF8String.load(contents(role[5:], (0, 17))).native
        print("signer-attributes-v2", role_type, text)

for line in sorted(lines):
    sys.stdout.write(line + "\n")
