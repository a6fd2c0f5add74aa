#!/usr/bin/python3
"""Stand-in for the cloud side of the monitoring service, for tests.

  cloud_responder.py --port MAIN_PORT --pki PKI --dir DIR [--host localhost]
                     [--keysmith PATH --store STORE] [--show]

Connects to the broker's authenticated listener as "cloud-standin" (PKI/cloud.crt),
subscribes "/createConnector" and "/v1.0/+/#", and answers the devices' requests:
signs provisioning and renewal requests with PKI/ca.{crt,key}, answers ping,
inventory, sensor and metric creation, update, delete, describe and
checkExpireDate. With --keysmith, certificates for the device are issued by
"keysmith --outPath .. --certRequest .. --commonName .." over the store STORE
(whose CA must be PKI/ca.*). Answers on ".../inbox" topics (its own, coming back) are
ignored. It never starts anything by itself.
With --show it prints on its standard output, for a person, each sensor it
registers and each value it receives under the sensor and metric names and
units that the creation requests gave ("%g" for numbers).

Files in DIR:
  ready           created once the subscription is acknowledged
  requests.jsonl  one line per request: {"topic": .., "payload": .., "answered": bool}
  created.jsonl   one line per sensor it registers: {"name": .., "sensorId": ..}
  mode.json       optional, read again for every request; members (all optional):
    "mute":   [kind, ...]          no answer to these kinds
    "errors": {kind: code}         error answer {"errorcode": code, ...}; code
                                   "nocode" leaves out "errorcode"; a push is
                                   refused on ".../sensor/<s>/error/inbox"
    "errorMessage": value          "errorMessage" of those answers (any JSON
                                   value; default "stand-in error")
    "forget": [sensorId, ...]      sensors the cloud has lost: their pushes
                                   are refused with {"errorcode": 4,
                                   "errorMessage": "unknown sensor"}
    "raw":    {kind: [suffix, payload]}  answer payload on "<request topic><suffix>"
    "inventory": [...]             success answer of the inventory request
    "certBack": "ok" | "wrong-digest" | "garbage" | "other-key" | "bad-cn" | "other-ca"
    "certDays": N                  validity of issued certificates (default 365)
    "renew":  "ok" | "garbage" | "other-key" | "other-cn" | "silent"
    "expiresAt": "YYYYMMDDTHHMMSS" providedExpiresAt for the client certificate
                                   (default: derived from the certificate sent)
    "caValidity": text             "validity" of the CA answer (default "valid")
    "newCaFile": path              PEM sent as "newCa" in the CA answer
    "caExpiresAt": text            providedExpiresAt for the CA
Kinds: createConnector, ping, inventory, sensor/create, sensor/update,
sensor/delete, metric/create, metric/delete, push, describe, checkExpireDate,
renewCertificate, delete, error.
"""
import argparse
import datetime
import hashlib
import json
import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID


class Display:
    """What the cloud has learnt about sensors and metrics, and the lines a
    person reads: names and units instead of ids, numbers with "%g"."""

    # Short symbols of the units the devices name; others show their last part.
    SYMBOLS = {
        "No_Unit": "", "NoSI.Dimensionless.PERCENT": "%", "NoSI.Dimensionless.DECIBEL": "dB",
        "SI.ElectricCurrent.AMPERE": "A", "SI.DataAmount.BIT": "bit", "SI.LuminousIntensity.CANDELA": "cd",
        "SI.Temperature.CELSIUS": "\u00b0C", "SI.ElectricCapacitance.FARAD": "F", "SI.Mass.KILOGRAM": "kg",
        "SI.Frequency.HERTZ": "Hz", "SI.Energy.JOULE": "J", "SI.Length.METER": "m",
        "SI.Velocity.METERS_PER_SECOND": "m/s", "SI.Acceleration.METERS_PER_SQUARE_SECOND": "m/s\u00b2",
        "SI.AmountOfSubstance.MOLE": "mol", "SI.Force.NEWTON": "N", "SI.ElectricResistance.OHM": "\u03a9",
        "SI.Pressure.PASCAL": "Pa", "SI.Angle.RADIAN": "rad", "SI.Duration.SECOND": "s",
        "SI.Area.SQUARE_METRE": "m\u00b2", "SI.ElectricPotential.VOLT": "V", "SI.Power.WATT": "W",
    }

    def __init__(self, stream):
        self.stream = stream
        self.sensors = {}   # sensor id -> name
        self.metrics = {}   # metric id -> (name, unit text)

    @classmethod
    def unit_of(cls, schema):
        if "valueUnit" in schema:
            unit = str(schema["valueUnit"])
            return cls.SYMBOLS.get(unit, unit.rsplit(".", 1)[-1].lower())
        return str(schema.get("valueAnnotation", "")).strip()

    @staticmethod
    def number(value):
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, (int, float)):
            return "%g" % value
        return json.dumps(value, ensure_ascii=False)

    def say(self, text):
        self.stream.write(datetime.datetime.now().strftime("%H:%M:%S") + "  " + text + "\n")
        self.stream.flush()

    def sensor_created(self, sensor_id, name):
        self.sensors[sensor_id] = name
        self.say("sensor \"%s\" registered" % name)

    def metrics_created(self, sensor_id, schemas, created):
        by_matching = {str(s.get("matchingId")): s for s in schemas}
        for entry in created:
            schema = by_matching.get(entry["matchingId"], {})
            self.metrics[entry["metricId"]] = (str(schema.get("name", entry["matchingId"])), self.unit_of(schema))

    def values(self, sensor_id, payload):
        try:
            metrics = json.loads(payload.decode())["metrics"]
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            self.say("%s: unreadable values" % self.sensors.get(sensor_id, sensor_id))
            return
        shown = []
        for item in metrics:
            name, unit = self.metrics.get(item.get("metricId"), (str(item.get("metricId")), ""))
            text = self.number(item.get("value"))
            shown.append("%s %s%s" % (name, text, (" " + unit if unit else "")))
        self.say("%s: %s" % (self.sensors.get(sensor_id, sensor_id), ", ".join(shown)))


class Responder:
    def __init__(self, args):
        self.dir = os.path.abspath(args.dir)
        self.pki = os.path.abspath(args.pki)
        self.lock = threading.Lock()
        with open(os.path.join(self.pki, "ca.crt"), "rb") as f:
            self.ca = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(self.pki, "ca.key"), "rb") as f:
            self.ca_key = serialization.load_pem_private_key(f.read(), None)
        with open(os.path.join(self.pki, "other-ca.crt"), "rb") as f:
            self.other_ca = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(self.pki, "other-ca.key"), "rb") as f:
            self.other_ca_key = serialization.load_pem_private_key(f.read(), None)
        self.keysmith, self.store = args.keysmith, args.store
        self.client = mqtt.Client(client_id="cloud-standin", clean_session=True)
        self.client.tls_set(ca_certs=os.path.join(self.pki, "ca.crt"),
                            certfile=os.path.join(self.pki, "cloud.crt"),
                            keyfile=os.path.join(self.pki, "cloud.key"))
        self.client.on_connect = self.on_connect
        self.client.on_subscribe = self.on_subscribe
        self.client.on_message = self.on_message
        self.host, self.port = args.host, args.port
        self.show = Display(sys.stdout) if args.show else None

    def mode(self):
        try:
            with open(os.path.join(self.dir, "mode.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def record(self, topic, payload, answered):
        line = json.dumps({"topic": topic, "payload": payload.decode("utf-8", "replace"), "answered": answered})
        with self.lock, open(os.path.join(self.dir, "requests.jsonl"), "a") as f:
            f.write(line + "\n")

    def record_created(self, name, sensor_id):
        line = json.dumps({"name": name, "sensorId": sensor_id})
        with self.lock, open(os.path.join(self.dir, "created.jsonl"), "a") as f:
            f.write(line + "\n")

    def on_connect(self, client, userdata, flags, rc):
        if rc == 0:
            client.subscribe([("/createConnector", 2), ("/v1.0/+/#", 2)])

    def on_subscribe(self, client, userdata, mid, granted):
        open(os.path.join(self.dir, "ready"), "w").close()

    def sign_with_keysmith(self, csr_pem, common_name):
        with tempfile.TemporaryDirectory() as folder:
            request = os.path.join(folder, "request.csr")
            with open(request, "wb") as f:
                f.write(csr_pem)
            environment = dict(os.environ, KEYSMITH_STORE_DIR=self.store)
            subprocess.run([self.keysmith, "--outPath", folder, "--certRequest", request, "--commonName", common_name],
                           env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                           check=True)
            with open(os.path.join(folder, common_name + ".crt"), "rb") as f:
                return f.read()

    def sign(self, csr_pem, common_name, days, issuer="ca"):
        if self.keysmith and issuer == "ca":
            return self.sign_with_keysmith(csr_pem, common_name)
        csr = x509.load_pem_x509_csr(csr_pem)
        ca, ca_key = (self.ca, self.ca_key) if issuer == "ca" else (self.other_ca, self.other_ca_key)
        now = datetime.datetime.utcnow()
        builder = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "QuorixGmbH"),
                                            x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
                   .issuer_name(ca.subject)
                   .public_key(csr.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=days))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
        return builder.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM)

    def other_key_certificate(self, common_name, days):
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        csr = (x509.CertificateSigningRequestBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
               .sign(key, hashes.SHA256()))
        return self.sign(csr.public_bytes(serialization.Encoding.PEM), common_name, days)

    def publish(self, topic, payload):
        if isinstance(payload, str):
            payload = payload.encode()
        self.client.publish(topic, payload, qos=1, retain=False)

    def on_message(self, client, userdata, message):
        try:
            self.handle(message.topic, message.payload)
        except Exception as error:  # a test peer must keep running
            sys.stderr.write("cloud_responder: %s: %r\n" % (message.topic, error))

    @staticmethod
    def kind_of(rest):
        if rest == ["ping"]:
            return "ping"
        if rest == ["inventory"]:
            return "inventory"
        if rest == ["delete"]:
            return "delete"
        if rest == ["error"]:
            return "error"
        if rest in (["checkExpireDate"], ["renewCertificate"]):
            return rest[0]
        if rest == ["sensor", "create"]:
            return "sensor/create"
        if len(rest) == 2 and rest[0] == "sensor":
            return "push"
        if len(rest) == 3 and rest[0] == "sensor" and rest[2] in ("update", "delete", "metric", "error"):
            return {"update": "sensor/update", "delete": "sensor/delete", "metric": "metric/create",
                    "error": "error"}[rest[2]]
        if len(rest) == 4 and rest[0] == "sensor" and rest[2:] == ["metric", "delete"]:
            return "metric/delete"
        if len(rest) == 5 and rest[0] == "sensor" and rest[2] == "metric" and rest[4] in ("inventory", "error"):
            return "describe" if rest[4] == "inventory" else "error"
        return None

    def handle(self, topic, payload):
        mode = self.mode()
        if topic == "/createConnector":
            self.record(topic, payload, True)
            self.answer_csr(payload, mode)
            return
        parts = topic.split("/")
        if len(parts) < 4 or parts[1] != "v1.0" or parts[-1] == "inbox":
            return
        cid, rest = parts[2], parts[3:]
        kind = self.kind_of(rest)
        if kind is None:
            self.record(topic, payload, False)
            return
        answered = kind not in mode.get("mute", []) and kind not in ("error", "delete")
        if kind == "push" and self.show:
            self.show.values(rest[1], payload)
        forgotten = kind == "push" and rest[1] in mode.get("forget", [])
        if kind == "push" and not forgotten and kind not in mode.get("errors", {}) and kind not in mode.get("raw", {}):
            answered = False
        self.record(topic, payload, answered)
        if not answered:
            return
        if forgotten:
            self.publish(topic + "/error/inbox", json.dumps({"errorcode": 4, "errorMessage": "unknown sensor"}))
            return
        if kind in mode.get("raw", {}):
            suffix, text = mode["raw"][kind]
            self.publish(topic + suffix, text)
            return
        base = topic[:-len("/create")] if kind == "sensor/create" else topic
        if kind in mode.get("errors", {}):
            code = mode["errors"][kind]
            body = {"errorMessage": mode.get("errorMessage", "stand-in error")}
            if code != "nocode":
                body["errorcode"] = code
            self.publish(base + "/error/inbox", json.dumps(body))
            return
        request = {}
        if kind not in ("checkExpireDate", "renewCertificate"):
            request = json.loads(payload.decode())
        if kind == "ping":
            self.publish(topic + "/info/inbox", "{}")
        elif kind == "inventory":
            self.publish(topic + "/inbox", json.dumps(mode.get("inventory", [])))
        elif kind == "sensor/create":
            sensor_id = "s-" + secrets.token_hex(4)
            self.record_created(request["name"], sensor_id)
            if self.show:
                self.show.sensor_created(sensor_id, request["name"])
            self.publish(base + "/inbox", json.dumps({"name": request["name"], "sensorId": sensor_id}))
        elif kind == "metric/create":
            created = [{"metricId": "m-" + secrets.token_hex(4), "matchingId": m["matchingId"]}
                       for m in request["metrics"]]
            if self.show:
                self.show.metrics_created(rest[1], request["metrics"], created)
            self.publish(topic + "/inbox", json.dumps(created))
        elif kind in ("sensor/update", "sensor/delete", "metric/delete"):
            self.publish(topic + "/info/inbox", "{}")
        elif kind == "describe":
            self.publish(topic + "/inbox", json.dumps({
                "metricId": rest[3], "valueUnit": "NoSI.Dimensionless.PERCENT", "lastUpdated": 1700000000,
                "value": "12.5", "name": "usage"}))
        elif kind == "checkExpireDate":
            self.answer_expiry(topic, payload, mode)
        elif kind == "renewCertificate":
            self.answer_renewal(topic, cid, payload, mode)

    def answer_csr(self, payload, mode):
        how = mode.get("certBack", "ok")
        digest = hashlib.sha256(payload).hexdigest()
        days = mode.get("certDays", 365)
        cn = "dev-" + secrets.token_hex(4)
        if how == "silent":
            return
        if how == "wrong-digest":
            digest = hashlib.sha256(payload + b"x").hexdigest()
        if how == "garbage":
            body = b"-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n"
        elif how == "other-key":
            body = self.other_key_certificate(cn, days)
        elif how == "other-ca":
            body = self.sign(payload, cn, days, issuer="other")
        elif how == "bad-cn":
            body = self.sign(payload, "dev/+#", days)
        else:
            body = self.sign(payload, cn, days)
        self.publish("/certBack/" + digest, body)

    def answer_expiry(self, topic, payload, mode):
        certificate = x509.load_pem_x509_certificate(payload)
        try:
            is_ca = certificate.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
        except x509.ExtensionNotFound:
            is_ca = False
        expires = certificate.not_valid_after.strftime("%Y%m%dT%H%M%S")
        if is_ca:
            body = {"providedExpiresAt": mode.get("caExpiresAt", expires), "certificateType": "certificate authority",
                    "validity": mode.get("caValidity", "valid")}
            if "newCaFile" in mode:
                with open(mode["newCaFile"]) as f:
                    body["newCa"] = f.read()
        else:
            body = {"providedExpiresAt": mode.get("expiresAt", expires), "certificateType": "client certificate"}
        self.publish(topic + "/inbox", json.dumps(body))

    def answer_renewal(self, topic, cid, payload, mode):
        how = mode.get("renew", "ok")
        days = mode.get("certDays", 365)
        if how == "silent":
            return
        if how == "garbage":
            body = b"garbage"
        elif how == "other-key":
            body = self.other_key_certificate(cid, days)
        elif how == "other-cn":
            body = self.sign(payload, cid + "-other", days)
        else:
            body = self.sign(payload, cid, days)
        self.publish(topic + "/inbox", body)

    def run(self):
        # A broker just started may not take connections yet on a loaded
        # machine: the first connect is retried for a while.
        deadline = time.monotonic() + 30
        while True:
            try:
                self.client.connect(self.host, self.port, keepalive=30)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.client.loop_forever(retry_first_connection=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--keysmith", help="sign device requests with this keysmith program")
    parser.add_argument("--store", help="keysmith's certificate store (with --keysmith)")
    parser.add_argument("--show", action="store_true",
                        help="print registered sensors and received values with their names and units")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    Responder(args).run()


if __name__ == "__main__":
    main()
