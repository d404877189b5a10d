#!/usr/bin/env bash
# Test CA and a server certificate for 127.0.0.1/localhost, valid for 20 years.
set -euo pipefail
cd "$(dirname "$0")"
openssl req -x509 -newkey rsa:2048 -nodes -keyout test-ca.key -out test-ca.pem -days 7300 \
  -subj "/CN=Halvane Test CA" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -newkey rsa:2048 -nodes -keyout test-server.key -out test-server.csr -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in test-server.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -out test-server.pem \
  -days 7300 -extfile ext.cnf
rm -f test-server.csr ext.cnf test-ca.srl
# A second, unrelated CA: a chain from the first must not verify against it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 7300 -subj "/CN=Other CA" 2>/dev/null
rm -f other-ca.key
# Leaves of the test CA that must still be refused for 127.0.0.1: one for
# client authentication only, one naming another host. Only the certificates
# are kept; nothing serves them.
leaf() {
  openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=$1" 2>/dev/null
  printf '%s\n' "$2" 'basicConstraints=CA:FALSE' "$3" > ext.cnf
  openssl x509 -req -in leaf.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -out "$4" -days 7300 -extfile ext.cnf
  rm -f leaf.key leaf.csr ext.cnf test-ca.srl
}
leaf 127.0.0.1 'subjectAltName=IP:127.0.0.1' 'extendedKeyUsage=clientAuth' client-auth-only.pem
leaf auth.example.gov 'subjectAltName=DNS:auth.example.gov' 'extendedKeyUsage=serverAuth' other-host.pem
# An international name, which certificates carry in punycode (münchen.example).
leaf xn--mnchen-3ya.example 'subjectAltName=DNS:xn--mnchen-3ya.example' 'extendedKeyUsage=serverAuth' idn-host.pem
