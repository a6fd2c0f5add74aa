#!/usr/bin/python3
"""Reads lines of hex-encoded UTF-8 text on stdin and prints, for each, the
text percent-escaped by urllib.parse.quote with no safe characters."""
import sys
import urllib.parse

for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode("utf-8")
    print(urllib.parse.quote(text, safe=""), flush=True)
