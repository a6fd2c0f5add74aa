#!/usr/bin/python3
"""Starts and stops the MQTT broker stand-in (the Debian mosquitto) for tests.

  broker/ctl.py start --dir DIR --pki PKI [--main-port N] [--prov-port N] [--broker-cert NAME] [--acl FILE]
      Writes DIR/mosquitto.conf and the two ACL files, starts mosquitto in the
      background (log: DIR/broker.log), waits until both listeners accept TCP
      connections and prints {"pid": .., "main_port": .., "prov_port": ..} (also
      kept in DIR/broker.json). Ports default to free loopback ports. Each port
      stays bound (by a socket that does not listen) until the broker listens
      on it, so that no other process takes it meanwhile.
  broker/ctl.py stop --dir DIR
      Ends the broker started in DIR and waits for it.
  broker/ctl.py config --dir DIR --pki PKI [--main-port N] [--prov-port N] [--broker-cert NAME] [--acl FILE]
      Only writes the files and prints {"command": [...], "main_port": .., "prov_port": ..}:
      for callers that start (and reap) the broker process themselves. A port
      this picks is free only while nobody takes it: such callers hold ports of
      their own (bound with SO_REUSEADDR, not listening) and pass them.

Listeners, both TLS on 127.0.0.1 with PKI/NAME.crt (NAME defaults to "broker"):
  main_port  client certificates issued by PKI/ca.crt required, the certificate's
             CN is the user name; "cloud-standin" may use every topic, any other
             client only its own tree /v1.0/<CN>/#. With --acl, FILE (the
             package's broker-devices.acl) is the listener's ACL instead, its
             cloud user "cloud-connector" being "cloud-standin".
  prov_port  anonymous; may only publish /createConnector and read /certBack/#.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time


def hold_port(port=0):
    """A socket bound to 127.0.0.1:port (a free port for 0) that does not listen: connects to the port are
    refused, no other socket's bind(0) gets it, and mosquitto, which binds with SO_REUSEADDR too, can listen
    on it while it is held."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError as e:
        s.close()
        sys.exit("port %d: %s" % (port, e.strerror))
    return s


def wait_listening(port, proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def configure(args):
    directory = os.path.abspath(args.dir)
    pki = os.path.abspath(args.pki)
    os.makedirs(directory, exist_ok=True)
    holders = [hold_port(args.main_port), hold_port(args.prov_port)]
    main_port, prov_port = (h.getsockname()[1] for h in holders)
    cert = os.path.join(pki, args.broker_cert + ".crt")
    key = os.path.join(pki, args.broker_cert + ".key")
    ca = os.path.join(pki, "ca.crt")
    acl_main = os.path.join(directory, "acl-main")
    acl_prov = os.path.join(directory, "acl-prov")
    with open(acl_main, "w") as f:
        if args.acl:
            f.write(open(args.acl).read().replace("user cloud-connector\n", "user cloud-standin\n"))
        else:
            f.write("user cloud-standin\ntopic readwrite #\n\npattern readwrite /v1.0/%u/#\n")
    with open(acl_prov, "w") as f:
        f.write("topic write /createConnector\ntopic read /certBack/#\n")
    lines = [
        "per_listener_settings true",
        "log_type all",
        "log_dest file " + os.path.join(directory, "broker.log"),
        "log_timestamp_format %H:%M:%S",
        "persistence false",
        "listener %d 127.0.0.1" % main_port,
        "cafile " + ca,
        "certfile " + cert,
        "keyfile " + key,
        "require_certificate true",
        "use_identity_as_username true",
        "acl_file " + acl_main,
        "listener %d 127.0.0.1" % prov_port,
        "cafile " + ca,
        "certfile " + cert,
        "keyfile " + key,
        "require_certificate false",
        "allow_anonymous true",
        "acl_file " + acl_prov,
    ]
    if os.geteuid() == 0:
        lines.insert(0, "user root")
    conf = os.path.join(directory, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return directory, conf, main_port, prov_port, holders


def config(args):
    directory, conf, main_port, prov_port, _ = configure(args)
    print(json.dumps({"command": ["/usr/sbin/mosquitto", "-c", conf], "main_port": main_port,
                      "prov_port": prov_port}), flush=True)


def start(args):
    directory, conf, main_port, prov_port, holders = configure(args)
    with open(os.path.join(directory, "broker.out"), "ab") as out:
        proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
    if not (wait_listening(main_port, proc, 10) and wait_listening(prov_port, proc, 10)):
        proc.kill()
        sys.stderr.write(open(os.path.join(directory, "broker.out")).read())
        sys.exit("broker did not start")
    for h in holders:
        h.close()
    state = {"pid": proc.pid, "main_port": main_port, "prov_port": prov_port}
    with open(os.path.join(directory, "broker.json"), "w") as f:
        json.dump(state, f)
    print(json.dumps(state), flush=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie (no parent reaped it yet) counts as ended.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def stop(args):
    path = os.path.join(os.path.abspath(args.dir), "broker.json")
    try:
        pid = json.load(open(path))["pid"]
    except (OSError, ValueError, KeyError):
        return
    if alive(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "stop", "config"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--pki")
    parser.add_argument("--main-port", type=int, default=0)
    parser.add_argument("--prov-port", type=int, default=0)
    parser.add_argument("--broker-cert", default="broker")
    parser.add_argument("--acl")
    args = parser.parse_args()
    if args.command in ("start", "config"):
        if not args.pki:
            parser.error(args.command + " needs --pki")
        start(args) if args.command == "start" else config(args)
    else:
        stop(args)


if __name__ == "__main__":
    main()
