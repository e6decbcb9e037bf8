#!/usr/bin/env python3
"""Checks the JSON of `veznet peers --json` on standard input: the row of the
peer IP must have the path and the reason given.
Usage: peers_check.py IP PATH REASON"""
import json
import sys


def main():
    ip, path, reason = sys.argv[1:4]
    rows = [r for r in json.load(sys.stdin)["peers"] if r["ip"] == ip]
    if len(rows) != 1:
        print(f"{len(rows)} rows for {ip}")
        return 1
    row = rows[0]
    if row["path"] != path or row["reason"] != reason:
        print(f"{ip}: path {row['path']!r}, reason {row['reason']!r}; want {path!r}, {reason!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
