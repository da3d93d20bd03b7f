#!/bin/sh
# Test PKI of the loopback peers: a CA, a TLS server certificate for 127.0.0.1, a client
# certificate, a time-stamping certificate, an OCSP responder certificate, the responder's
# index (one good and one revoked certificate) and a CRL.
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
issue() { # name subject extensions-file
    key "$1.key"
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
        -extfile "$3" -out "$1.pem" 2>/dev/null
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

key ca.key
openssl req -x509 -new -key ca.key -subj "/CN=Tesk Loopback Test CA" -days 30 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der

printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' > client.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' > tsa.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,OCSPSigning\n' > responder.ext
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' > leaf.ext

issue server "/CN=127.0.0.1" server.ext
issue client "/CN=Tesk Loopback Client" client.ext
issue tsa "/CN=Tesk Loopback TSA" tsa.ext
issue responder "/CN=Tesk Loopback OCSP Responder" responder.ext
issue good "/CN=Tesk Loopback Good Leaf" leaf.ext
issue revoked "/CN=Tesk Loopback Revoked Leaf" leaf.ext
openssl pkcs8 -topk8 -nocrypt -in client.key -outform DER -out client.key.der

# The CA database that both the OCSP responder and the CRL are made from.
: > index.txt
echo 1000 > crlnumber
cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $dir/index.txt
crlnumber = $dir/crlnumber
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_crl_days = 7
new_certs_dir = $dir
policy = any
[ any ]
commonName = supplied
CNF
openssl ca -config ca.cnf -valid good.pem -batch 2>/dev/null
openssl ca -config ca.cnf -valid revoked.pem -batch 2>/dev/null
openssl ca -config ca.cnf -revoke revoked.pem -crl_reason keyCompromise -batch 2>/dev/null
openssl ca -config ca.cnf -gencrl -out ca.crl.pem -batch 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl
rm -f ./*.csr

# Questions the tests send: a time-stamp query and an OCSP request for each leaf.
openssl ts -query -data ca.pem -sha256 -cert -out query.tsq 2>/dev/null
openssl ocsp -issuer ca.pem -cert good.pem -no_nonce -reqout good.ocspreq >/dev/null 2>&1
openssl ocsp -issuer ca.pem -cert revoked.pem -no_nonce -reqout revoked.ocspreq >/dev/null 2>&1
