#!/usr/bin/python3
"""Writes the seed corpora of the fuzzers whose inputs the stand-in peers make.

    tests/fuzz/make_corpus.py TARGET...      writes tests/fuzz/corpus/TARGET/
    tests/fuzz/make_corpus.py --list         names the targets it knows

Each seed is what the peer whose part the fuzzed code plays against sends:
the stand-in cloud's answers (tests/peers/cloud_responder.py), the stand-in
device service's commands (tests/peers/device_service/, encoded by
tests/peers/bcommand_wire.py), documents written by python's own JSON
writer, or files in the layout the code's own writers leave them (the PID
file, the certificate folder after each step of a replacement). Keys and
certificates come from tests/fuzz/pki/; the partner fuzzer's account key and
group key are made there by the stand-in master on the first run. Run it with
Debian's /usr/bin/python3 (python3-cryptography, python3-paho-mqtt); files it
writes replace those of the same name, others stay (inputs of faults once
found are kept beside the seeds)."""
import json
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers", "device_service"))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- administrator policies as the settings hold them ------------------------------------------------------------

def policy_json_fuzz():
    documents = {
        "black_white_list": {"BlackListMarrockIds": ["123456789", "987654321"],
                             "BlackListBuddyAccountNames": ["mallory@example.org"],
                             "BlackListBuddyAccountIds": [4711, 4712], "BlackListBuddyCompanyNames": ["Rival Ltd"],
                             "BlackListBuddyCompanyIds": [17], "WhiteListMarrockIds": ["555000111"],
                             "WhiteListBuddyAccountNames": ["ann@example.org"], "WhiteListBuddyAccountIds": [99],
                             "WhiteListBuddyCompanyNames": ["Own GmbH"], "WhiteListBuddyCompanyIds": [5],
                             "UseWhiteList": True, "ApplyOnMeetings": False},
        "wake_on_lan": {"Mode": 2, "Port": 9, "IP": "192.0.2.7", "Neighbors": [123456789, "987654321"]},
        "access_control_preset": {"AccessType": 1},
        "access_control_custom": {"AccessType": 3, "AllowViewDesktop": 2, "AllowRemoteControl": 1,
                                  "AllowTransferFiles": 0, "AllowVPNConnections": 2, "AllowControlQuorix": 1,
                                  "AllowTransferFilesWithFilebox": 2, "AllowPrintOnMyPrinter": 1,
                                  "AllowPrintOnRemotePrinter": 0, "AllowDirectionChange": 2,
                                  "DisableRemoteInput": 3, "ExecuteScripts": 1},
        "quality": {"Mode": 4, "Colors": 2, "TrueColorQuality": 65, "DisableGUIAnimations": True, "UseAero": False,
                    "UseHooks": True, "UseVideoCodec": False},
        "interaction_custom": {"AccessType": 1, "Audio": 1, "Video": 0, "Chat": 2, "FileTransfer": 1, "Pointing": 1,
                               "Drawing": 0, "SeeOtherParticipants": 1},
        "meeting_access_custom": {"AccessType": 2, "HostMeeting": 1, "JoinMeeting": 1, "ControlRemoteComputers": 0,
                                  "ControlThisComputer": 1, "RecordMeeting": 0, "ShareFilesWithFilebox": 1,
                                  "ReceiveFilesFromFilebox": 1},
        "conference_custom": {"type": "Custom", "custom_data": "dial +49 30 1234567, room 42"},
        "conference_builtin": {"type": "Quorix"},
        "invitation": {"Subject": "Support session", "Message": "Please join: \u00fcber den Link"},
        "recording_folders": {"Linux": "/srv/recordings", "Windows": "C:\\Recordings", "macOS": "/Users/Shared"},
    }
    for name, document in documents.items():
        write("policy_json_fuzz", name, json.dumps(document, ensure_ascii=False))


# ---- the agent's own files read back -----------------------------------------------------------------------------

def agent_config_fuzz():
    # A PID file as the agent writes it ("%d\n"), and one without the line
    # end, as other tools write them.
    write("agent_config_fuzz", "pid_file", "%d\n" % 48213)
    write("agent_config_fuzz", "pid_file_without_line_end", "4821")


# ---- the agent's certificate files --------------------------------------------------------------------------------

PKI = os.path.join(HERE, "pki")
STOPPED_PID = 31337  # a run that stopped: not the fuzzer's own pid


def read_pki(name):
    with open(os.path.join(PKI, name), "rb") as f:
        return f.read()


def cloud_signer():
    """The stand-in cloud with the fuzzers' PKI, its answers collected instead of published."""
    from cloud_responder import Responder
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    cloud = Responder.__new__(Responder)
    cloud.ca = x509.load_pem_x509_certificate(read_pki("ca.crt"))
    cloud.ca_key = serialization.load_pem_private_key(read_pki("ca.key"), None)
    cloud.other_ca = x509.load_pem_x509_certificate(read_pki("other-ca.crt"))
    cloud.other_ca_key = serialization.load_pem_private_key(read_pki("other-ca.key"), None)
    cloud.keysmith = cloud.store = cloud.show = None
    cloud.lock = threading.Lock()
    cloud.published = []
    cloud.publish = lambda topic, payload: cloud.published.append(
        (topic, payload.encode() if isinstance(payload, str) else payload))
    return cloud


# Valid for a century: a seed whose certificate expired would no longer reach
# the code that installs it.
CENTURY = 36500


# Whole files of the test PKI, which a folder seed names by a number in
# place of a length (see cmi_certificates_fuzz.c).
REFERENCES = ("device.key", "old.key", "device.crt", "old.crt")


def folder_seed(files):
    data = b"\x01"
    for name, content in files:
        data += bytes([len(name)]) + name.encode()
        if content in REFERENCES:
            data += (0xfff0 + REFERENCES.index(content)).to_bytes(2, "little")
        else:
            data += len(content).to_bytes(2, "little") + content
    return data


def cmi_certificates_fuzz():
    cloud = cloud_signer()
    csr = read_pki("device.csr")
    for how in ("ok", "wrong-digest", "garbage", "other-key", "other-ca", "bad-cn"):
        cloud.published.clear()
        cloud.answer_csr(csr, {"certBack": how, "certDays": CENTURY})
        topic, payload = cloud.published[0]
        write("cmi_certificates_fuzz", "answer_" + how.replace("-", "_"), b"\x00" + topic.encode() + b"\n" + payload)

    # The folder as CmiWritePair leaves it when it stops after each of its
    # steps: an installed pair being replaced by a new one, the new key
    # staged, then the certificate, then the key renamed.
    old_key, new_key, old_cert, new_cert = "old.key", "device.key", "old.crt", "device.crt"
    key, cert = "priv_key.key", "cert.crt"
    staged = ".%d" % STOPPED_PID
    states = {
        "pair_installed": [(key, old_key), (cert, old_cert)],
        "stopped_key_staged": [(key, old_key), (cert, old_cert), (key + staged, new_key)],
        "stopped_certificate_staged": [(key, old_key), (cert, old_cert), (key + staged, new_key),
                                       (cert + staged, new_cert)],
        "stopped_key_renamed": [(key, new_key), (cert, old_cert), (cert + staged, new_cert)],
        "first_pair_staged": [(key + staged, new_key), (cert + staged, new_cert)],
        "stopped_while_writing": [(key, old_key), (cert, old_cert), (key + staged, read_pki(new_key)[:700])],
        "pair_written_out": [(key, read_pki(new_key)), (cert, read_pki(new_cert))],
        "key_of_another_pair": [(key, old_key), (cert, new_cert)],
        "certificate_only": [(cert, new_cert), ("connector.conf.%d" % STOPPED_PID, b"MqttHost localhost\n")],
    }
    for name, files in states.items():
        write("cmi_certificates_fuzz", "folder_" + name, folder_seed(files))


# ---- the cloud's answers to the agent's start ---------------------------------------------------------------------

AGENT_ID = "device-1"
AGENT_SENSORS = os.path.join(HERE, "agent_answer_sensors.json")


class AgentStart:
    """The requests the agent makes when it starts (GWConnector::Init), in its
    order, answered by the stand-in cloud: ping, inventory, then for each
    sensor of the file the creation of the sensor when it has no id and of
    its metrics that have none."""

    def __init__(self, cloud, mode=None):
        import tempfile
        self.cloud = cloud
        self.folder = tempfile.TemporaryDirectory()
        cloud.dir = self.folder.name
        with open(os.path.join(cloud.dir, "mode.json"), "w") as f:
            json.dump(mode or {}, f)
        self.answers = []

    def ask(self, rest, payload=b"{}"):
        self.cloud.published.clear()
        self.cloud.handle("/v1.0/%s/%s" % (AGENT_ID, rest), payload)
        prefix = "/v1.0/%s/" % AGENT_ID
        for topic, body in self.cloud.published:
            self.answers.append(topic[len(prefix):].encode() + b"\n" + body)
        return [json.loads(body) for _, body in self.cloud.published if body[:1] in (b"{", b"[")]

    def register(self, sensors):
        """Registers what has no id, as the agent does; the ids go into the sensors."""
        for sensor in sensors:
            if "sensorId" not in sensor:
                answer = self.ask("sensor/create", json.dumps({"name": sensor["name"]}).encode())
                if not answer or "sensorId" not in answer[0]:
                    continue
                sensor["sensorId"] = answer[0]["sensorId"]
            missing = [m for m in sensor["metrics"] if "id" not in m]
            if not missing:
                continue
            request = {"metrics": [{"matchingId": m["key"], "name": m["name"]} for m in missing]}
            answer = self.ask("sensor/%s/metric" % sensor["sensorId"], json.dumps(request).encode())
            for created in answer[0] if answer and isinstance(answer[0], list) else []:
                for m in missing:
                    if m["key"] == created["matchingId"]:
                        m["id"] = created["metricId"]

    def seed(self):
        return b"\0".join(self.answers)


def inventory_of(sensors):
    return [{"name": s["name"], "sensorId": s["sensorId"], "metrics": [{"metricId": m["id"]} for m in s["metrics"]
                                                                        if "id" in m]}
            for s in sensors if "sensorId" in s]


def agent_answer_fuzz():
    import copy
    with open(os.path.join(ROOT, "monitoragent", "sensors.default.json")) as f:
        shipped = json.load(f)["sensors"]
    # The sensors file of the start: the first three sensors registered by an
    # earlier start, one metric of the first added since, the last two new.
    cloud = cloud_signer()
    earlier = copy.deepcopy(shipped)
    AgentStart(cloud).register(earlier[:3])
    del earlier[0]["metrics"][-1]["id"]
    with open(AGENT_SENSORS, "w") as f:
        json.dump({"sensors": earlier}, f, indent=2)
        f.write("\n")

    def start(name, inventory, mode=None, extra=None, monitoring=None):
        sensors = copy.deepcopy(earlier)
        run = AgentStart(cloud, dict(mode or {}, inventory=inventory))
        run.ask("ping")
        run.ask("inventory")
        for rest in extra or []:
            run.ask(rest)
        known = {s["sensorId"] for s in inventory}
        for sensor in sensors:
            if sensor.get("sensorId") not in known:
                sensor.pop("sensorId", None)
                for m in sensor["metrics"]:
                    m.pop("id", None)
        run.register(sensors)
        if monitoring:
            monitoring(run, sensors)
        write("agent_answer_fuzz", name, run.seed())

    listed = inventory_of(earlier)
    start("start_as_registered", listed)
    start("start_cloud_lost_a_sensor", listed[1:])
    start("start_cloud_lost_everything", [])
    # The cloud knows a metric and a sensor the file does not: the agent
    # deletes both before it registers.
    more = copy.deepcopy(listed)
    more[0]["metrics"].append({"metricId": "m-0ddba11"})
    more.append({"name": "Gone", "sensorId": "s-0ddba11", "metrics": []})
    start("start_cloud_knows_more", more,
          extra=["sensor/%s/metric/delete" % more[0]["sensorId"], "sensor/s-0ddba11/delete"])
    start("start_metric_creation_refused", listed, {"errors": {"metric/create": 4}})
    start("start_sensor_creation_refused", listed, {"errors": {"sensor/create": 9}})
    start("start_ping_refused", listed, {"errors": {"ping": 3}})

    # While monitoring runs the cloud refuses pushed values: it forgot a
    # sensor (code 4), which is registered again with the answers that
    # follow, or refuses them for another reason, or names no sensor of the
    # device.
    def refused(run, sensor_id, code):
        run.answers.append(("sensor/%s/error/inbox\n" % sensor_id).encode() +
                           json.dumps({"errorMessage": "stand-in refusal", "errorcode": code}).encode())

    def register_again(run, sensor):
        again = copy.deepcopy(sensor)
        again.pop("sensorId")
        for m in again["metrics"]:
            m.pop("id", None)
        run.register([again])

    def forgot_one(run, sensors):
        refused(run, sensors[0]["sensorId"], 4)
        register_again(run, sensors[0])
        # Its old id refused again: nobody's any more.
        refused(run, sensors[0]["sensorId"], 4)

    def forgot_two(run, sensors):
        for sensor in sensors[:2]:
            refused(run, sensor["sensorId"], 4)
            register_again(run, sensor)

    def other_refusals(run, sensors):
        refused(run, sensors[0]["sensorId"], 9)
        refused(run, "s-0ddba11", 4)

    start("monitoring_cloud_forgot_a_sensor", listed, monitoring=forgot_one)
    start("monitoring_cloud_forgot_two_sensors", listed, monitoring=forgot_two)
    start("monitoring_registration_again_refused", listed, {"errors": {"sensor/create": 9}},
          monitoring=lambda run, sensors: (refused(run, sensors[1]["sensorId"], 4),
                                           run.ask("sensor/create", json.dumps({"name": sensors[1]["name"]}).encode())))
    start("monitoring_other_refusals", listed, monitoring=other_refusals)
    start("start_inventory_refused", listed, {"errors": {"inventory": 5}})


# ---- the account's answers from the server -----------------------------------------------------------------------

class PeerService:
    """What a module of the stand-in device service needs of the service
    around it; what it sends is collected in the wire form the tool reads."""

    def __init__(self, scenario=None):
        self.scenario = scenario or {}
        self.modules = []
        self.sent = []

    def on_op(self, name, function):
        pass

    def on_command(self, cls, ctype, function):
        pass

    def run_op(self, op):
        pass

    def event(self, name, conn=None, detail="", **extra):
        pass

    def send_after(self, delay, conn, cls, ctype, params, note):
        from core import P_CLASS, P_DEST, P_SENDER, ROUTER, TOOL, u8, u32
        import bcommand_wire
        params = dict(params)
        params[P_CLASS] = u8(cls)
        params.setdefault(P_SENDER, u32(ROUTER))
        params.setdefault(P_DEST, u32(TOOL))
        self.sent.append(bcommand_wire.encode(ctype, params))


def prefixed(selector, commands):
    return bytes([selector]) + b"".join(len(c).to_bytes(4, "little") + c for c in commands)


def login_exchange(account, steps, name=None, scripts=()):
    """The master's answers to a login of the tool (as the account's name, or
    as another): steps are the requests after the first ("proof", "tfa"),
    each answered in turn, as the stand-in's login scripts have it."""
    import types
    import crypto_srp as srp
    from accountlogin import AccountLogin
    from core import P_REQUEST, u8, u32, wide, i32
    service = PeerService({"account_login": {"accounts": [account], "scripts": list(scripts)}})
    login = AccountLogin(types.SimpleNamespace(partner=None, login=None, identity_op=lambda op: None))
    login.attach(service)
    a = int.from_bytes(os.urandom(32), "big")
    request = {201: u8(1), 4: wide(name or account["name"]), 200: srp.to_bytes(pow(srp.G, a, srp.N)), P_REQUEST: u32(1)}
    login.login_step(None, request)
    for step in steps:
        session = max(login.logins) if login.logins else 0
        proof = login.logins[session]["key"] if session else b""
        params = {201: u8(2 if step == "proof" else 6), 93: proof, 22: u32(session), P_REQUEST: u32(2)}
        if step == "tfa":
            params[212] = i32(int(account.get("tfa_code", 0)))
        login.login_step(None, params)
    return service.sent


def account_answer_fuzz():
    from core import P_CLASS, P_DEST, P_SENDER, ROUTER, TOOL, i32, u8, u32, wide
    import bcommand_wire
    ann = {"name": "ann@example.org", "account": 4711, "password": "pw-ann", "result": "42"}
    tfa = dict(ann, tfa_code=424242)
    write("account_answer_fuzz", "login", prefixed(0, login_exchange(ann, ["proof"])))
    write("account_answer_fuzz", "login_two_factor", prefixed(0, login_exchange(tfa, ["proof", "tfa"])))
    write("account_answer_fuzz", "login_unknown_account",
          prefixed(0, login_exchange(ann, [], name="bob@example.org")))
    write("account_answer_fuzz", "login_no_answer_to_the_proof", prefixed(0, login_exchange(ann, [])))
    write("account_answer_fuzz", "login_without_key",
          prefixed(0, login_exchange(dict(ann, empty_key=True), ["proof"])))
    # A key blob whose header asks the password cipher for a 65535-byte key
    # at 65535 iterations (minutes of work before the mend).
    from accountlogin import new_account_key, seal_with_password
    costly = bytearray(seal_with_password("pw-ann", new_account_key()))
    costly[2:6] = (0xffff).to_bytes(2, "little") + (0xffff).to_bytes(2, "little")
    write("account_answer_fuzz", "login_key_blob_asking_for_minutes",
          prefixed(0, login_exchange(dict(ann, key_blob=bytes(costly).hex()), ["proof"])))
    # The server's error answers: the codes whose text the login rewrites,
    # those it passes on, and one it does not know.
    errors = {"login_refused_with_a_text": {"step": 1, "code": 40, "result_text": "the server's reason"},
              "login_request_refused": {"step": 1, "code": 41},
              "login_server_unavailable": {"step": 1, "code": 34, "text": "down"},
              "login_code_24": {"step": 1, "code": 24, "text": "as the server says"},
              "login_credentials_revoked": {"step": 1, "code": 66},
              "login_unknown_code": {"step": 1, "code": 4242},
              "login_wrong_credentials_at_the_proof": {"step": 2, "code": 87}}
    for name, script in errors.items():
        write("account_answer_fuzz", name, prefixed(0, login_exchange(ann, ["proof"], scripts=[dict(script, do="error")])))

    # Single sign-on: the service's answer to the query, its notification.
    from sso import Sso
    correlation = 0x04030201
    sso = Sso.__new__(Sso)
    sso.service = PeerService()
    sso.key_texts = {}
    delivered = []
    sso.secure_network = type("Network", (), {"deliver": lambda self, record: delivered.append(
        bytes.fromhex(record["payload_hex"]))})()
    cases = {
        "sso_active": ({"active": True, "url": "https://sso.example.org/login", "data_hex": "0102030405"},
                       {"verification_hex": "a1b2c3d4e5f60718", "correlation": correlation, "key_text": "key-1"}),
        "sso_inactive": ({"active": False}, None),
        "sso_query_error": ({"error": 5}, None),
        "sso_plain_http": ({"active": True, "url": "http://sso.example.org/login"}, None),
        "sso_foreign_notification": ({"active": True, "url": "https://sso.example.org/"},
                                     {"verification_hex": "0011", "correlation": 99}),
        "sso_cancelled": ({"active": True, "url": "https://sso.example.org/"},
                          {"result": 1, "correlation": correlation}),
    }
    for name, (query, notification) in cases.items():
        sso.query = query
        commands = [sso.answer_query(None, {1: wide("ann@example.org")})]
        if notification is not None:
            delivered.clear()
            sso.notify(notification)
            commands += delivered
        write("account_answer_fuzz", name, prefixed(1, commands))
    # Notified twice, and once by another login first: only the first of its
    # own ends the login.
    sso.query = {"active": True, "url": "https://sso.example.org/login"}
    commands = [sso.answer_query(None, {1: wide("ann@example.org")})]
    delivered.clear()
    for notification in ({"verification_hex": "0011", "correlation": 99},
                         {"verification_hex": "a1b2", "correlation": correlation, "key_text": "first"},
                         {"result": 1, "correlation": correlation}):
        sso.notify(notification)
    write("account_answer_fuzz", "sso_notified_twice", prefixed(1, commands + delivered))

    # The profile: the final login answer with the account's profile, then
    # the server's pushes of a changed profile.
    profile = dict(ann, final={"params": {"4": wide("ann@example.org").hex(), "38": u32(0x2805).hex(),
                                          "202": u32(8).hex(), "33": wide("Ann Example").hex(),
                                          "23": wide("ann@example.org").hex(), "114": b"opaque".hex()}})
    final = login_exchange(profile, ["proof"])[-1]

    def pushed(params):
        params = dict(params)
        params.update({P_CLASS: u8(3), P_SENDER: u32(ROUTER), P_DEST: u32(TOOL)})
        return bcommand_wire.encode(16, params)

    pushes = [pushed({33: wide("Ann E."), 38: u32(0x2001)}), pushed({23: wide("ann@example.net"), 114: b""}),
              pushed({33: wide("")})]
    write("account_answer_fuzz", "profile", prefixed(2, [final] + pushes))

    # Invitations, and a message that carries a command of its own.
    carried = bcommand_wire.encode(9, {1: wide("from a partner"), 2: u32(7), P_CLASS: u8(3)})
    message = bcommand_wire.encode(31, {7: i32(16), 3: i32(5), 34: carried, P_CLASS: u8(3), P_SENDER: u32(ROUTER),
                                        P_DEST: u32(TOOL)})
    overriding = bcommand_wire.encode(31, {7: i32(16), 3: i32(6),
                                           34: bcommand_wire.encode(9, {4: i32(99), P_CLASS: u8(3)}),
                                           P_CLASS: u8(3)})
    invitation = bcommand_wire.encode(72, {1: wide("Join my meeting"), 2: u32(123456789), P_CLASS: u8(3),
                                           P_SENDER: u32(ROUTER), P_DEST: u32(TOOL)})
    write("account_answer_fuzz", "invitation_and_carried_commands", prefixed(3, [invitation, message, overriding]))

    # Messages to the client: master messages of both modes, one of a mode
    # this program does not know, one without a mode, and another kind.
    def to_client(params):
        params = dict(params)
        params.update({P_CLASS: u8(3), P_SENDER: u32(ROUTER), P_DEST: u32(TOOL)})
        return bcommand_wire.encode(31, params)

    write("account_answer_fuzz", "master_messages",
          prefixed(4, [to_client({7: i32(6), 30: i32(1), 1: wide("maintenance at noon")}),
                       to_client({7: i32(6), 30: i32(2), 2: u32(77)}), to_client({7: i32(6), 30: i32(9)}),
                       to_client({7: i32(6)}), to_client({7: i32(16), 30: i32(1)})]))

    # Answers of the secure network: commands, and requests that failed (an
    # element that is no command).
    write("account_answer_fuzz", "secure_answers",
          prefixed(5, [bcommand_wire.encode(2, {1: i32(0), 2: u8(1), P_CLASS: u8(66)}), b"\x01",
                       bcommand_wire.encode(36, {1: b"token", P_CLASS: u8(66)})]))


# ---- the partner list's elements and keys -------------------------------------------------------------------------

def gcm_seal(key, plain):
    """The key ring's authenticated form: the nonce length (u32), the nonce, the ciphertext with its tag."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    nonce = os.urandom(12)
    return len(nonce).to_bytes(4, "little") + nonce + AESGCM(key).encrypt(nonce, plain, None)


def partner_pki():
    """The account key of the partner fuzzer and its group 5, made once by the
    stand-in master: the key under the password "pw-ann", the group key wrapped
    for the account (and in the clear, for the seeds)."""
    from accountlogin import new_account_key, open_with_password, seal_with_password
    from ccrecords import rsa_numbers, rsa_public_key
    from partnerlist import aes_blob, seal_rsa
    if not os.path.exists(os.path.join(PKI, "account.blob")):
        with open(os.path.join(PKI, "account.blob"), "wb") as f:
            f.write(seal_with_password("pw-ann", new_account_key()))
        group_key = os.urandom(32)
        with open(os.path.join(PKI, "group5.key"), "wb") as f:
            f.write(group_key)
    numbers = rsa_numbers(open_with_password("pw-ann", read_pki("account.blob")))
    public = rsa_public_key(numbers[0], numbers[1])
    group_key = read_pki("group5.key")
    if not os.path.exists(os.path.join(PKI, "group5.blob")):
        with open(os.path.join(PKI, "group5.blob"), "wb") as f:
            f.write(seal_rsa(public, aes_blob(group_key)))
    return public, group_key


def partner_keys_fuzz():
    from core import P_CLASS, P_DEST, P_SENDER, ROUTER, TOOL, i32, u8, u32, wide
    from partnerlist import aes_blob, encrypt_text, new_rsa, packed, public_blob, seal_rsa, vector
    import bcommand_wire
    public, group_key = partner_pki()

    def pushed(ctype, params):
        params = dict(params)
        params.update({P_CLASS: u8(3), P_SENDER: u32(ROUTER), P_DEST: u32(TOOL)})
        return bcommand_wire.encode(ctype, params)

    # The server's pushes: a new alias, changed properties with a note and a
    # password under the group's key, and connection values.
    rename = pushed(13, {18: u32(1001), 9: wide("renamed")})
    change = pushed(25, {18: u32(1001), 27: u32(3), 28: u32(4), 36: encrypt_text(group_key, "the note"),
                         35: encrypt_text(group_key, "the password"), 33: wide("value 33"), 114: b"v114",
                         57: u32(1), 58: wide("host.example.org"), 68: u32(5938)})
    cleared = pushed(25, {18: u32(1002), 114: b"", 36: b""})
    write("partner_keys_fuzz", "pushes", prefixed(0, [rename, change, cleared]))

    # Answers about keys and rights, as the stand-in's list answers them.
    buddy = new_rsa(2048)
    key_answer = pushed(1, {1: u32(7), 200: u32(900), 201: public_blob(buddy.public_key())})
    other_account = pushed(1, {1: u32(8), 200: u32(901), 201: public_blob(buddy.public_key())})
    rights = pushed(1, {1: u32(9), 75: packed([900, 901]), 76: packed([1, 3]), 77: bytes([1, 1]),
                        78: vector([n.encode("utf-16-le") for n in ("ann@example.org", "bob@example.org")]),
                        201: packed([5, 6]), 202: packed([2, 2]), 203: bytes([0, 1]),
                        204: vector([n.encode("utf-16-le") for n in ("group 5", "group 6")])})
    write("partner_keys_fuzz", "key_and_rights_answers", prefixed(1, [key_answer, other_account, rights]))
    # The buddy's key is the account's own: the wrap for it opens again.
    own_key = pushed(1, {1: u32(10), 200: u32(900), 201: public_blob(public)})
    write("partner_keys_fuzz", "key_answer_with_the_accounts_own_key", prefixed(1, [own_key]))

    # Blobs of the key ring, each as the server or an earlier session made it.
    other_group = seal_rsa(public, aes_blob(os.urandom(32)))
    note = encrypt_text(group_key, "a note under group 5")
    wrapped = gcm_seal(group_key, aes_blob(os.urandom(32)))
    sealed = gcm_seal(group_key, b"data under group 5")
    write("partner_keys_fuzz", "blobs", prefixed(2, [other_group, note, wrapped, sealed, public_blob(buddy.public_key())]))
    write("partner_keys_fuzz", "blobs_with_account_key",
          prefixed(2, [other_group, note, wrapped, sealed, public_blob(buddy.public_key()),
                       read_pki("account.blob")]))

    # A buddy's data: the provider's answer with the buddy key under the
    # group key, and the envelope sealed with it.
    buddy_key = os.urandom(32)
    message_key = os.urandom(32)
    provider = bcommand_wire.encode(132, {1: i32(0), 2: gcm_seal(group_key, aes_blob(buddy_key)), P_CLASS: u8(26)})
    envelope = bcommand_wire.encode(1, {1: gcm_seal(buddy_key, aes_blob(message_key)),
                                        2: gcm_seal(message_key, b"the computer's secret")})
    write("partner_keys_fuzz", "buddy_data", prefixed(3, [provider, envelope]))
    no_key = bcommand_wire.encode(132, {1: i32(0), P_CLASS: u8(26)})
    write("partner_keys_fuzz", "buddy_data_without_key", prefixed(3, [no_key, envelope]))
    refused = bcommand_wire.encode(132, {1: i32(5), P_CLASS: u8(26)})
    write("partner_keys_fuzz", "buddy_data_refused", prefixed(3, [refused, envelope]))

    # The computer moved: to its own group or to group 8, its key asked for
    # by the move or held since its data was opened.
    for name, choices, answer in (("move_within_the_group", 0, provider), ("move_to_group_8", 1, provider),
                                  ("move_after_its_data_was_opened", 3, provider),
                                  ("move_without_key", 1, no_key), ("move_refused", 1, refused)):
        write("partner_keys_fuzz", name, prefixed(4, [answer, bytes([choices]), envelope]))

    # Groups the server reports: added with group 5's key, pushed without
    # one (a key is then asked for), and an answer that adds none.
    added = pushed(10, {17: u32(5), 10: wide("group 5"), 80: u8(1), 89: read_pki("group5.blob")})
    pushed_group = pushed(112, {17: u32(12), 10: wide("pushed"), 80: u8(0)})
    answer = pushed(22, {17: u32(13), 10: wide("answered")})
    write("partner_keys_fuzz", "groups", prefixed(5, [added, pushed_group, answer]))


# ---- keysmith's re-issue from a certificate file -----------------------------------------------------------------

def keysmith_reissue_fuzz():
    import base64
    leaf, leaf_key, certificate_pem, key_pem = 1, 2, 4, 8

    def der(name):
        text = read_pki(name).decode()
        body = "".join(line for line in text.splitlines() if line and not line.startswith("-----"))
        return base64.b64decode(body)

    seeds = {
        # The leaf the store issued, with its key: the one that is re-issued.
        "the_issued_leaf": (leaf | leaf_key, []),
        "the_issued_leaf_with_another_key": (leaf | key_pem, [b"", der("device.key")]),
        # Certificates of another CA, and that CA itself.
        "a_certificate_of_another_ca": (0, [read_pki("device.crt"), read_pki("device.key")]),
        "the_other_ca_itself": (certificate_pem | key_pem, [der("ca.crt"), der("ca.key")]),
        "a_certificate_as_der": (leaf_key, [der("old.crt")]),
    }
    for name, (flags, elements) in seeds.items():
        write("keysmith_reissue_fuzz", name, bytes([flags]) + b"".join(len(e).to_bytes(4, "little") + e for e in elements))


# ---- the link's bounds before the program is ready ---------------------------------------------------------------

def link_handshake_fuzz():
    import struct
    from core import P_CLASS, P_DEST, P_SENDER, ROUTER, TOOL, u8, u32, wide
    import bcommand_wire

    def command(cls, ctype, params=None):
        params = dict(params or {})
        params.update({P_CLASS: u8(cls), P_SENDER: u32(ROUTER), P_DEST: u32(TOOL)})
        return bcommand_wire.frame(bcommand_wire.encode(ctype, params))

    prove, enable, hold_again, repeat = 1, 2, 4, 8
    held = command(3, 9, {1: wide("held back")})
    # A frame header announcing more than the 20 MiB held back at most.
    too_large = struct.pack("<HHI", 8, 1, 21 * 1024 * 1024)
    seeds = {
        # 8,193 commands from a proven peer while the program is not ready.
        "proven_flood_held_back": (prove | repeat, held),
        # Refused before authentication at 1,024.
        "unproven_flood": (repeat, held),
        "proven_header_over_the_byte_bound": (prove, held + too_large),
        "unproven_header_over_the_byte_bound": (0, held + too_large),
        # The program holds processing back again at the first command of
        # class 2, and lets the rest through once the stream is written.
        "held_back_again": (prove | enable | hold_again,
                            command(2, 1) + held + command(2, 2) + command(4, 7, {1: u32(5)})),
    }
    for name, (flags, stream) in seeds.items():
        write("link_handshake_fuzz", name, bytes([flags, 0]) + stream)


# ---- the settings store's files with encrypted values -------------------------------------------------------------

def settings_key_and_iv():
    """The build's default settings key and IV (crypto/CMakeLists.txt)."""
    import re
    with open(os.path.join(ROOT, "crypto", "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    value = lambda name: bytes.fromhex(re.search(r'set\(%s "([0-9a-f]+)"' % name, text).group(1))
    return value("QX_SETTINGS_KEY_HEX"), value("QX_SETTINGS_IV_HEX")


def settings_store_fuzz():
    import hashlib
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key, iv = settings_key_and_iv()

    def cbc(k, v, data):
        encryptor = Cipher(algorithms.AES(k), modes.CBC(v)).encryptor()
        return encryptor.update(data) + encryptor.finalize()

    def fixed(data):
        # Zero bytes up to whole blocks.
        return cbc(key, iv, data + b"\0" * (-len(data) % 16)) if data else b""

    def by_name(name, data):
        name_key = hashlib.sha256(b"".join(ord(c).to_bytes(4, "little") for c in name)).digest()
        padder = padding.PKCS7(128).padder()
        nonce = os.urandom(16)
        return nonce + cbc(name_key, nonce, padder.update(data) + padder.finalize())

    def text(value):
        return b"\xef\xbb\xbf" + value.encode("utf-8") + b"\0"

    def ints(values):
        return b"".join(v.to_bytes(4, "little", signed=True) for v in [len(values)] + values)

    def utf16(value):
        return value.encode("utf-16-le")

    old_layout = b"".join(ord(c).to_bytes(4, "little") for c in "older") + b"\0\0\0\0"
    lines = ["[bin  ] FixedText = " + fixed(text("under the fixed key")).hex(),
             "[bin  ] NamedText = " + by_name("NamedText", text("under its name's key")).hex(),
             "[bin  ] OlderText = " + fixed(old_layout).hex(),
             "[bin  ] FixedInts = " + fixed(ints([7, -1, 65536])).hex(),
             "[bin  ] NamedInts = " + by_name("NamedInts", ints([1, 2])).hex(),
             "[bin  ] FixedBytes = " + fixed(b"\x01\x02\x03").hex(),
             "[bin  ] NamedStrings = " + " ".join(by_name("NamedStrings", utf16(v)).hex() for v in ("one", "two")),
             "[bin  ] FixedStrings = " + " ".join(fixed(utf16(v)).hex() for v in ("a", "\u00fcber")),
             "[bin  ] Broken = " + "00" * 17,
             "[int32] Port = 443",
             "[strng] Names = \"one\" \"two words\"",
             "[bool ] Flags = 1 0 1",
             "[int64] Big = -9223372036854775808 7"]
    for kind, header in ((0, "Quorix Global Settings"), (1, "Quorix User Settings")):
        body = header + "\n# It is not recommended to edit this file manually\n\n\n" + "\n".join(lines) + "\n"
        write("settings_store_fuzz", "encrypted_values_%s" % ("machine" if kind == 0 else "user"),
              bytes([kind]) + body.encode("utf-8"))
    for name in ("global_all_types", "user_bad_lines", "wrong_header"):
        with open(os.path.join(HERE, "corpus", "settings_textfile_fuzz", name), "rb") as f:
            content = f.read()
        write("settings_store_fuzz", name, bytes([0 if content.startswith(b"Quorix Global") else 1]) + content)


TARGETS = {
    "partner_keys_fuzz": partner_keys_fuzz,
    "account_answer_fuzz": account_answer_fuzz,
    "agent_answer_fuzz": agent_answer_fuzz,
    "cmi_certificates_fuzz": cmi_certificates_fuzz,
    "agent_config_fuzz": agent_config_fuzz,
    "policy_json_fuzz": policy_json_fuzz,
    "settings_store_fuzz": settings_store_fuzz,
    "link_handshake_fuzz": link_handshake_fuzz,
    "keysmith_reissue_fuzz": keysmith_reissue_fuzz,
}


def main(argv):
    if argv == ["--list"]:
        print("\n".join(sorted(TARGETS)))
        return 0
    unknown = [name for name in argv if name not in TARGETS]
    if not argv or unknown:
        sys.stderr.write("make_corpus.py: name targets among: %s\n" % " ".join(sorted(TARGETS)))
        return 2
    for name in argv:
        TARGETS[name]()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
