#!/usr/bin/env bash
# Builds the test cards: certificates made with openssl and SoftHSM2 tokens loaded with
# pkcs11-tool. Run by the build; the tests copy the token folder before they use it.
#   make-token-fixture.sh <output folder> <softhsm2 module> <fixture object tool> <evidence fixtures>
# Tokens (user PIN 123456):
#   "Tesk A"  id 01 RSA 3072 "Alice RSA", id 02 EC P-256 "Bob EC", id 0A the issuing CA's
#             certificate without a key (as cards carry it)
#   "Tesk B"  id 01 the same RSA certificate and key as "Tesk A" (a second card with it)
#   "Tesk C"  id 03 EC P-256 "carol@example.test", key with CKA_ALWAYS_AUTHENTICATE
#   "Tesk D"  id 09 a certificate object whose value is not a certificate
#   "Tesk E"  id 05 EC P-256 "Erin EC" with its public key object visible before login, id 07 a
#             certificate without a key whose key usage only signs certificates
#   "Tesk F"  id 11 EC P-384 "Frank EC", id 12 RSA 2048 "Gina RSA", both issued by the test
#             intermediate "Tesk Test Issuing CA", whose certificate is id 0B (no key)
#   "Tesk G"  id 21 EC P-256 "Tesk Evidence Card Holder", a qualified certificate with OCSP and CRL
#             addresses, and id 0C its issuing CA's certificate (no key): both taken from the
#             evidence fixtures, whose loopback responder and CRL answer for it
#   "Tesk H"  id 31 RSA 1024 "Hana RSA 1024", id 32 RSA 4096 "Ivan RSA 4096", id 33 EC P-521
#             "Jana EC 521", all with nonRepudiation (key sizes at and beyond the policy's edges)
# token-folders lists each token's label and its folder under tokens/.
set -euo pipefail
out="$1"
module="$2"
object_tool="$3"
evidence="$4"
work="$(mktemp -d "${out}.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir certs keys tokens
pin=123456

cat >softhsm2.conf <<CONF
directories.tokendir = $work/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
export SOFTHSM2_CONF="$work/softhsm2.conf"

ossl() { openssl "$@" 2>/dev/null; }

# A test root, then each certificate issued by it.
ossl ecparam -name prime256v1 -genkey -noout -out keys/ca.pem
ossl req -new -x509 -key keys/ca.pem -out ca.pem -days 3650 -subj "/C=CZ/O=Tesk Test CA/CN=Tesk Test Root" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
issue() { # name, key file, subject, serial, extensions...
    local name="$1" key="$2" subject="$3" serial="$4"
    shift 4
    printf '%s\n' "$@" >"$name.ext"
    ossl req -new -key "$key" -subj "$subject" -out "$name.csr"
    ossl x509 -req -in "$name.csr" -CA ca.pem -CAkey keys/ca.pem -set_serial "$serial" -days 730 \
        -extfile "$name.ext" -outform DER -out "certs/$name.der"
    ossl x509 -inform DER -in "certs/$name.der" -out "certs/$name.pem"
}
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out keys/alice.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/bob.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/carol.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out keys/other.pem

issue alice keys/alice.pem "/C=CZ/O=Tesk Test/CN=Alice RSA" 0x00A11CE0 \
    "keyUsage=critical,digitalSignature,nonRepudiation"
issue bob keys/bob.pem "/C=CZ/O=Tesk Test/CN=Bob EC" 0x0B0B "keyUsage=digitalSignature"
issue carol keys/carol.pem "/O=Carol Org/emailAddress=carol@example.test" 0x0C "basicConstraints=CA:false"
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/erin.pem
issue erin keys/erin.pem "/C=CZ/O=Tesk Test/CN=Erin EC" 0x0E "keyUsage=critical,digitalSignature"
issue kuca keys/other.pem "/C=CZ/O=Tesk Test/CN=Certificate Signer" 0x0F "keyUsage=critical,keyCertSign,cRLSign"
# Certificates only for reading their fields.
issue org-only keys/other.pem "/C=CZ/O=Only Org" 0x80 "keyUsage=decipherOnly,keyAgreement"
issue no-names keys/other.pem "/C=CZ" 0x01 "keyUsage=critical,keyEncipherment"
issue san-mail keys/other.pem "/C=CZ/OU=Unit" 0x02 "subjectAltName=email:dana@example.test"
# An intermediate under the root, and two holders under the intermediate.
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out keys/issuing.pem
issue issuing keys/issuing.pem "/C=CZ/O=Tesk Test CA/CN=Tesk Test Issuing CA" 0x1B \
    "basicConstraints=critical,CA:true" "keyUsage=critical,keyCertSign,cRLSign"
issue_under() { # name, key file, subject, serial, extensions...: issued by the intermediate
    local name="$1" key="$2" subject="$3" serial="$4"
    shift 4
    printf '%s\n' "$@" >"$name.ext"
    ossl req -new -key "$key" -subj "$subject" -out "$name.csr"
    ossl x509 -req -in "$name.csr" -CA certs/issuing.pem -CAkey keys/issuing.pem -set_serial "$serial" -days 730 \
        -extfile "$name.ext" -outform DER -out "certs/$name.der"
    ossl x509 -inform DER -in "certs/$name.der" -out "certs/$name.pem"
}
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out keys/frank.pem
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out keys/gina.pem
issue_under frank keys/frank.pem "/C=CZ/O=Tesk Test/CN=Frank EC" 0x1F "keyUsage=critical,nonRepudiation"
issue_under gina keys/gina.pem "/C=CZ/O=Tesk Test/CN=Gina RSA" 0x16 "keyUsage=critical,nonRepudiation"
cp ca.pem certs/ca.pem
ossl x509 -in ca.pem -outform DER -out certs/ca.der
head -c 300 /dev/urandom >certs/junk.der

init_token() { # label
    softhsm2-util --init-token --free --label "$1" --so-pin 12345678 --pin "$pin" >/dev/null
}
load() { # label, id, key file, certificate name, extra pkcs11-tool options...
    local label="$1" id="$2" key="$3" cert="$4"
    shift 4
    ossl pkcs8 -topk8 -nocrypt -in "$key" -outform DER -out "$work/key.der"
    pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
        --write-object "$work/key.der" --type privkey --id "$id" --label "$cert" --usage-sign "$@" >/dev/null
    pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" \
        --write-object "certs/$cert.der" --type cert --id "$id" --label "$cert" >/dev/null
    rm -f "$work/key.der"
}
init_token "Tesk A"
load "Tesk A" 01 keys/alice.pem alice
load "Tesk A" 02 keys/bob.pem bob
pkcs11-tool --module "$module" --token-label "Tesk A" --login --pin "$pin" \
    --write-object certs/ca.der --type cert --id 0A --label ca >/dev/null
init_token "Tesk B"
load "Tesk B" 01 keys/alice.pem alice
init_token "Tesk C"
load "Tesk C" 03 keys/carol.pem carol --always-auth
init_token "Tesk D"
"$object_tool" "$module" "Tesk D" "$pin" 09 certs/junk.der
init_token "Tesk E"
load "Tesk E" 05 keys/erin.pem erin
ossl pkey -in keys/erin.pem -pubout -outform DER -out "$work/erin-public.der"
pkcs11-tool --module "$module" --token-label "Tesk E" --login --pin "$pin" \
    --write-object "$work/erin-public.der" --type pubkey --id 05 --label erin >/dev/null
pkcs11-tool --module "$module" --token-label "Tesk E" --login --pin "$pin" \
    --write-object certs/kuca.der --type cert --id 07 --label kuca >/dev/null
init_token "Tesk F"
load "Tesk F" 11 keys/frank.pem frank
load "Tesk F" 12 keys/gina.pem gina
pkcs11-tool --module "$module" --token-label "Tesk F" --login --pin "$pin" \
    --write-object certs/issuing.der --type cert --id 0B --label issuing >/dev/null
init_token "Tesk G"
cp "$evidence/card.key" keys/card.pem
cp "$evidence/card.der" certs/card.der
ossl x509 -inform DER -in certs/card.der -out certs/card.pem
load "Tesk G" 21 keys/card.pem card
pkcs11-tool --module "$module" --token-label "Tesk G" --login --pin "$pin" \
    --write-object "$evidence/ca.der" --type cert --id 0C --label evidence-ca >/dev/null
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out keys/hana.pem
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out keys/ivan.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out keys/jana.pem
issue hana keys/hana.pem "/C=CZ/O=Tesk Test/CN=Hana RSA 1024" 0x31 "keyUsage=critical,nonRepudiation"
issue ivan keys/ivan.pem "/C=CZ/O=Tesk Test/CN=Ivan RSA 4096" 0x32 "keyUsage=critical,nonRepudiation"
issue jana keys/jana.pem "/C=CZ/O=Tesk Test/CN=Jana EC 521" 0x33 "keyUsage=critical,nonRepudiation"
init_token "Tesk H"
load "Tesk H" 31 keys/hana.pem hana
load "Tesk H" 32 keys/ivan.pem ivan
load "Tesk H" 33 keys/jana.pem jana
for folder in tokens/*/; do
    label="$(grep -ao 'Tesk [A-Z]' "$folder/token.object" | head -n 1)"
    printf '%s\t%s\n' "$label" "$(basename "$folder")"
done >token-folders

rm -rf "$out"
mkdir -p "$out"
cp -r certs keys tokens token-folders "$out"/
