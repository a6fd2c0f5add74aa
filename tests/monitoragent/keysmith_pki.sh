#!/usr/bin/env bash
# Makes the certificates of an end-to-end run with keysmith, in the layout the
# broker and cloud stand-ins read (tests/peers):
#   keysmith_pki.sh <keysmith> <folder>
#   <folder>/store/           keysmith's store (--createAllCertificates)
#   ca.{crt,key}              the store's QuorixAuthority
#   broker.{crt,key}          the store's Mqtt-Broker (names localhost)
#   cloud.{crt,key}           client "cloud-standin", issued by keysmith from a CSR
#   other-ca.{crt,key}        an unrelated CA (the responder's refusal modes)
set -euo pipefail
keysmith=$(readlink -f "${1:?usage: keysmith_pki.sh <keysmith> <folder>}")
mkdir -p "${2:?usage: keysmith_pki.sh <keysmith> <folder>}"
out=$(cd "$2" && pwd)
mkdir -p "$out/store"
chmod 700 "$out/store"
cd "$out"
export KEYSMITH_STORE_DIR="$out/store"
"$keysmith" --createAllCertificates >keysmith.out 2>&1
cp store/QuorixAuthority.crt ca.crt
cp store/QuorixAuthority.key ca.key
cp store/Mqtt-Broker.crt broker.crt
cp store/Mqtt-Broker.key broker.key
openssl req -new -newkey rsa:2048 -nodes -keyout cloud.key -out cloud.csr \
  -subj "/O=QuorixGmbH/CN=cloud-standin" 2>/dev/null
"$keysmith" --outPath "$out" --certRequest cloud.csr --commonName cloud-standin >>keysmith.out 2>&1
mv cloud-standin.crt cloud.crt
rm -f cloud.csr
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -days 30 \
  -subj "/O=Elsewhere/CN=Unrelated CA" 2>/dev/null
chmod 600 ./*.key
openssl verify -CAfile ca.crt broker.crt cloud.crt >/dev/null
