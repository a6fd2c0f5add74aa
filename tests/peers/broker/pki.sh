#!/usr/bin/env bash
# Makes the test PKI of the broker stand-in with the openssl command line.
#   broker/pki.sh <folder>
# Writes into <folder>:
#   ca.{key,crt}            CA of the broker and of every device certificate
#   ca-renewed.crt          the same CA renewed: same key and subject, new dates
#   broker.{key,crt}        broker certificate for host name "localhost"
#   broker-nosan.{key,crt}  broker certificate without "localhost" (host-name check)
#   cloud.{key,crt}         client "cloud-standin" (the cloud responder)
#   dev1.{key,crt}          device client "dev1"
#   other-ca.{key,crt}      an unrelated CA
#   rogue.{key,crt}         client "dev1" issued by the unrelated CA
set -euo pipefail
out=${1:?usage: broker/pki.sh <folder>}
mkdir -p "$out"
cd "$out"

serial() { echo "0x$(openssl rand -hex 16)"; }

make_ca() { # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.crt" -days 3650 -sha256 \
    -subj "$2" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -set_serial "$(serial)" 2>/dev/null
}

make_leaf() { # name subject ca extensions-file-content
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$(serial)" -days 825 -sha256 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

make_ca ca "/O=QuorixGmbH/CN=Test Device CA"
openssl req -x509 -new -key ca.key -out ca-renewed.crt -days 7300 -sha256 \
  -subj "/O=QuorixGmbH/CN=Test Device CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -set_serial "$(serial)" 2>/dev/null
make_ca other-ca "/O=Elsewhere/CN=Unrelated CA"

server="basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment,keyAgreement
extendedKeyUsage=serverAuth"
client="basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment,keyAgreement
extendedKeyUsage=clientAuth"
make_leaf broker "/O=QuorixGmbH/CN=localhost" ca "$server
subjectAltName=DNS:localhost"
make_leaf broker-nosan "/O=QuorixGmbH/CN=broker.invalid" ca "$server
subjectAltName=DNS:broker.invalid"
make_leaf cloud "/O=QuorixGmbH/CN=cloud-standin" ca "$client"
make_leaf dev1 "/O=QuorixGmbH/CN=dev1" ca "$client"
make_leaf rogue "/O=Elsewhere/CN=dev1" other-ca "$client"
chmod 600 ./*.key
