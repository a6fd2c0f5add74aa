#!/usr/bin/env python3
"""Stand-in device service for the tests of the tool's IPC link.

  device_service.py --scenario FILE.json --folder DIR

Listens on 127.0.0.1, prints "port N started T" once listening
(T: the origin of the record's times on time.monotonic()), reads control lines
(JSON, one per line) on stdin and appends a JSON-lines record of everything it
receives and sends to DIR/record.jsonl. See README.md in this folder."""
import argparse
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import core  # noqa: E402  (first: it puts the shared codec on the path)
import accountlogin  # noqa: E402
import accountmaster  # noqa: E402
import confighub  # noqa: E402
import flood  # noqa: E402
import controlcenter  # noqa: E402
import manageddevice  # noqa: E402
import msgbox  # noqa: E402
import namecache  # noqa: E402
import partnerlist  # noqa: E402
import provider  # noqa: E402
import registration  # noqa: E402
import road  # noqa: E402
import securenetwork  # noqa: E402
import settings  # noqa: E402
import sso  # noqa: E402
import storage  # noqa: E402


def main():
    # Descriptors inherited from the starting test program (its sockets among
    # them) would keep the tool's connections alive after the tool closed them.
    os.closerange(3, 65536)
    parser = argparse.ArgumentParser()
    parser.add_argument('--scenario', help='JSON object (file); an absent file means {}')
    parser.add_argument('--folder', required=True, help='folder for record.jsonl')
    args = parser.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding='utf-8') as f:
            scenario = json.load(f)
    # The harness stops the stand-in with SIGTERM: leave the loop the ordinary way.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    service = core.Service(scenario, args.folder)
    master = accountmaster.AccountMaster()
    login = accountlogin.AccountLogin(master)
    network = securenetwork.SecureNetwork()
    control_center = controlcenter.ControlCenter(master)
    partner = partnerlist.PartnerListServer(master)
    for module in (settings.Settings(), network, namecache.NameCache(),
                   confighub.ConfigHub(), control_center, provider.BuddyProvider(master),
                   master, login,
                   registration.Registration(master, login), partner):
        service.add_module(module)
    # The managed-device road: control-center functions 2, 3 and 4 of class 14, the assignment steps in the
    # secure network, recorded next to the partner list's public keys and had-connection changes.
    service.add_module(manageddevice.ManagedDevice(control_center, master, partner, network))
    # Single sign-on behind secure-network destination 25.
    service.add_module(sso.Sso())
    # The account store (destination 24) checks tokens with the master's session secret.
    service.add_module(storage.AccountStore(master))
    # Message boxes, quick-access confirmations and the account requests the service asks the tool.
    service.add_module(msgbox.MessageBox())
    # The tool's main road: confirmed writes, device switches, removing the managers and the settings that
    # follow an accepted assignment.
    service.add_module(road.Road(master, login, control_center.managed))
    # A hostile peer's floods once the link is up.
    service.add_module(flood.Flood())
    service.run()


if __name__ == '__main__':
    main()
