#!/usr/bin/python3
"""Writes the test PKI of the qualification tests into the given folder.

For every certificate <name>: <name>.der (certificate), <name>.spki.der (its
SubjectPublicKeyInfo), <name>.pem. Fixed validity dates, fresh keys on every run.

  root            self-signed root, 2020-2040
  qualified-ca    the trusted-list anchor, issued by root, 2020-2040
  reissued-ca     the same key as qualified-ca in a new certificate, 2024-2040
  expired-ca      issued by root, 2020-2022
  other-ca        self-signed, listed nowhere
  leaf-<variant>  signing certificates, 2025-2030, issued by qualified-ca unless named
                  (leaf-expired-ca by expired-ca, leaf-other-ca by other-ca)
"""

import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

QC_STATEMENTS = x509.ObjectIdentifier("1.3.6.1.5.5.7.1.3")
QC_COMPLIANCE = "0.4.0.1862.1.1"
QC_SSCD = "0.4.0.1862.1.4"
QC_TYPE = "0.4.0.1862.1.6"
QC_TYPE_ESIGN = "0.4.0.1862.1.6.1"
QC_TYPE_ESEAL = "0.4.0.1862.1.6.2"
QCP_NATURAL_QSCD = "0.4.0.194112.1.2"


def der_oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return b"\x06" + bytes([len(body)]) + bytes(body)


def der_sequence(*items):
    body = b"".join(items)
    if len(body) < 128:
        return b"\x30" + bytes([len(body)]) + body
    length = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
    return b"\x30" + bytes([0x80 | len(length)]) + length + body


def qc_statements(compliance=False, sscd=False, types=()):
    statements = []
    if compliance:
        statements.append(der_sequence(der_oid(QC_COMPLIANCE)))
    if sscd:
        statements.append(der_sequence(der_oid(QC_SSCD)))
    if types:
        statements.append(der_sequence(der_oid(QC_TYPE), der_sequence(*[der_oid(t) for t in types])))
    return x509.UnrecognizedExtension(QC_STATEMENTS, der_sequence(*statements))


def when(year, month=1, day=1):
    return datetime.datetime(year, month, day, tzinfo=datetime.timezone.utc)


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "CZ"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tesk Test PKI"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common)])


def make_key(kind):
    if kind.startswith("rsa"):
        return rsa.generate_private_key(public_exponent=65537, key_size=int(kind[3:]))
    curves = {"p256": ec.SECP256R1(), "p384": ec.SECP384R1(), "p521": ec.SECP521R1(),
              "secp256k1": ec.SECP256K1(), "brainpool256": ec.BrainpoolP256R1()}
    return ec.generate_private_key(curves[kind])


def issue(folder, label, subject_key, subject, issuer_key, issuer_name, not_before, not_after, ca,
          extensions=()):
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
               .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(subject_key.public_key()), critical=False))
    if ca:
        builder = builder.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                        critical=True)
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    certificate = builder.sign(issuer_key, hashes.SHA256())
    der = certificate.public_bytes(serialization.Encoding.DER)
    with open(os.path.join(folder, label + ".der"), "wb") as out:
        out.write(der)
    with open(os.path.join(folder, label + ".pem"), "wb") as out:
        out.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, label + ".spki.der"), "wb") as out:
        out.write(subject_key.public_key().public_bytes(serialization.Encoding.DER,
                                                        serialization.PublicFormat.SubjectPublicKeyInfo))
    return certificate


def signing_usage(commitment=True, digital=False, critical=True):
    return (x509.KeyUsage(digital, commitment, False, False, False, False, False, False, False), critical)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    root_key = make_key("rsa3072")
    root = issue(folder, "root", root_key, name("Test Root CA"), root_key, name("Test Root CA"),
                 when(2020), when(2040), True)
    ca_key = make_key("p384")
    issue(folder, "qualified-ca", ca_key, name("Test Qualified CA"), root_key, root.subject, when(2020), when(2040),
          True)
    issue(folder, "reissued-ca", ca_key, name("Test Qualified CA"), root_key, root.subject, when(2024), when(2040),
          True)
    expired_key = make_key("p256")
    issue(folder, "expired-ca", expired_key, name("Test Expired CA"), root_key, root.subject, when(2020), when(2022),
          True)
    other_key = make_key("p256")
    issue(folder, "other-ca", other_key, name("Test Other CA"), other_key, name("Test Other CA"), when(2020),
          when(2040), True)

    policy = (x509.CertificatePolicies([x509.PolicyInformation(x509.ObjectIdentifier(QCP_NATURAL_QSCD), None)]),
              False)
    esign = (qc_statements(True, True, [QC_TYPE_ESIGN]), False)
    leaves = {
        # QC statement variants
        "leaf-esign-qscd": ("p256", [signing_usage(), policy, esign]),
        "leaf-esign-no-qscd": ("p256", [signing_usage(), policy, (qc_statements(True, False, [QC_TYPE_ESIGN]), False)]),
        "leaf-compliance-only": ("p256", [signing_usage(), policy, (qc_statements(True, False, []), False)]),
        "leaf-eseal": ("p256", [signing_usage(), policy, (qc_statements(True, True, [QC_TYPE_ESEAL]), False)]),
        "leaf-no-qc": ("p256", [signing_usage(), policy]),
        # key usage, extended key usage and policy variants
        "leaf-ku-digital-only": ("p256", [signing_usage(False, True), policy, esign]),
        "leaf-ku-not-critical": ("p256", [signing_usage(critical=False), policy, esign]),
        "leaf-ku-absent": ("p256", [policy, esign]),
        "leaf-eku-client-auth": ("p256", [signing_usage(), policy, esign,
                                          (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False)]),
        "leaf-any-policy": ("p256", [signing_usage(), esign, (x509.CertificatePolicies([
            x509.PolicyInformation(x509.ObjectIdentifier("2.5.29.32.0"), None),
            x509.PolicyInformation(x509.ObjectIdentifier(QCP_NATURAL_QSCD), None)]), False)]),
        # key variants
        "leaf-rsa1024": ("rsa1024", [signing_usage(), policy, esign]),
        "leaf-rsa2048": ("rsa2048", [signing_usage(), policy, esign]),
        "leaf-rsa3071": ("rsa3071", [signing_usage(), policy, esign]),
        "leaf-rsa3072": ("rsa3072", [signing_usage(), policy, esign]),
        "leaf-p384": ("p384", [signing_usage(), policy, esign]),
        "leaf-p521": ("p521", [signing_usage(), policy, esign]),
        "leaf-secp256k1": ("secp256k1", [signing_usage(), policy, esign]),
        "leaf-brainpool256": ("brainpool256", [signing_usage(), policy, esign]),
    }
    for label, (kind, extensions) in leaves.items():
        issue(folder, label, make_key(kind), name(label), ca_key, name("Test Qualified CA"), when(2025), when(2030),
              False, extensions)
    issue(folder, "leaf-expired-ca", make_key("p256"), name("leaf-expired-ca"), expired_key, name("Test Expired CA"),
          when(2021), when(2030), False, [signing_usage(), policy, esign])
    issue(folder, "leaf-other-ca", make_key("p256"), name("leaf-other-ca"), other_key, name("Test Other CA"),
          when(2025), when(2030), False, [signing_usage(), policy, esign])


if __name__ == "__main__":
    main(sys.argv[1])
