#!/usr/bin/env python3
"""The stand-in's scenarios for the road of halyard, read from scenarios/<name>.json.

road.json is the whole road with no options; every other file names the file it changes ("extends") and
holds only what differs: objects are merged member by member, lists and plain values replace, and "conf"
({"Setting": [type, value]}) sets single entries of the machine settings file. The members "host_name",
"password" and "tfa_code" are for the test that drives the tool (the stand-in ignores them).

  road_scenarios.py NAME [--global-conf PATH] [--runtime-dir DIR]    prints the stand-in's scenario
  road_scenarios.py --list                                           the names
"""
import argparse
import json
import os
import sys

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'scenarios')


def names():
    return sorted(f[:-5] for f in os.listdir(FOLDER) if f.endswith('.json'))


def merged(base, change):
    out = dict(base)
    for key, value in change.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merged(out[key], value)
        else:
            out[key] = value
    return out


def raw(name, seen=()):
    if name in seen:
        raise ValueError('scenario %s extends itself' % name)
    with open(os.path.join(FOLDER, name + '.json'), encoding='utf-8') as f:
        data = json.load(f)
    parent = data.pop('extends', None)
    if parent is None:
        return data
    return merged(raw(parent, seen + (name,)), data)


def load(name, global_conf=None, runtime_dir=None):
    """The scenario as the stand-in takes it: "conf" turned into the global_conf entries."""
    scenario = raw(name)
    scenario.pop('comment', None)
    conf = scenario.pop('conf', {})
    entries = [{'name': key, 'type': kind, 'value': value} for key, (kind, value) in sorted(conf.items())]
    scenario['global_conf'] = {'entries': entries}
    if global_conf:
        scenario['global_conf']['path'] = global_conf
    if runtime_dir:
        scenario['runtime_dir'] = runtime_dir
    return scenario


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('name', nargs='?')
    parser.add_argument('--list', action='store_true')
    parser.add_argument('--global-conf')
    parser.add_argument('--runtime-dir')
    args = parser.parse_args()
    if args.list or not args.name:
        print('\n'.join(names()))
        return
    json.dump(load(args.name, args.global_conf, args.runtime_dir), sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write('\n')


if __name__ == '__main__':
    main()
