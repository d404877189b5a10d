#!/usr/bin/env bash
# Server certificates a client must refuse, written into the folder given:
#   expired.pem     signed by the test CA, for 127.0.0.1, valid for one day in 2020
#   wrong-host.pem  signed by the test CA, for another host name only
#   untrusted.pem   for 127.0.0.1, signed by a CA nobody trusts
# each with its .key. The test CA is tests/data/test-ca.{pem,key}.
set -euo pipefail
out=$1
data=$(cd "$(dirname "$0")/../data" && pwd)
mkdir -p "$out/ca"
cd "$out"

cat > ca/ca.cnf <<CNF
[ca]
default_ca = fault
[fault]
database = $out/ca/index.txt
new_certs_dir = $out/ca
serial = $out/ca/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
: > ca/index.txt
echo 1000 > ca/serial

server_ext() { printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$1" > "$2"; }

# sign <name> <ca.pem> <ca.key> <subjectAltName> [openssl ca date options...]
sign() {
  local name=$1 ca=$2 cakey=$3 san=$4
  shift 4
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "ca/$name.csr" -subj "/CN=$name" 2>/dev/null
  server_ext "$san" "ca/$name.ext"
  openssl ca -batch -notext -config ca/ca.cnf -cert "$ca" -keyfile "$cakey" -in "ca/$name.csr" \
    -out "$name.pem" -extfile "ca/$name.ext" "$@" 2>/dev/null
}

sign expired "$data/test-ca.pem" "$data/test-ca.key" "IP:127.0.0.1,DNS:localhost" \
  -startdate 20200101000000Z -enddate 20200102000000Z
sign wrong-host "$data/test-ca.pem" "$data/test-ca.key" "DNS:elsewhere.example.test" -days 30

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca/stranger-ca.key -out ca/stranger-ca.pem -days 30 \
  -subj "/CN=Stranger CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
sign untrusted ca/stranger-ca.pem ca/stranger-ca.key "IP:127.0.0.1,DNS:localhost" -days 30
