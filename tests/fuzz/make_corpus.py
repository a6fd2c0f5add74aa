#!/usr/bin/python3
"""Writes the seed corpora of the fuzzers whose inputs the stand-in peers make.

    tests/fuzz/make_corpus.py TARGET...      writes tests/fuzz/corpus/TARGET/
    tests/fuzz/make_corpus.py --list         names the targets it knows

Each seed is what the peer whose part the fuzzed code plays against sends:
the stand-in cloud's answers (tests/peers/cloud_responder.py), the stand-in
device service's commands (tests/peers/device_service/, encoded by
tests/peers/bcommand_wire.py), or documents written by python's own JSON
writer. Run it from anywhere with Debian's python3-cryptography; files it
writes replace those of the same name, others stay (inputs of faults once
found are kept beside the seeds)."""
import json
import os
import sys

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


TARGETS = {
    "agent_config_fuzz": agent_config_fuzz,
    "policy_json_fuzz": policy_json_fuzz,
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
