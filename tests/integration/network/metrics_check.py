#!/usr/bin/env python3
"""Parses Prometheus text from standard input with the reference parser and
checks samples. Usage: metrics_check.py 'name{label="v"}>=N' ...
Exits 1, naming the failed expectation, when the text does not parse or an
expectation does not hold."""
import re
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    samples = {}
    try:
        for family in text_string_to_metric_families(text):
            for s in family.samples:
                labels = ",".join(f'{k}="{v}"' for k, v in sorted(s.labels.items()))
                samples[f"{s.name}{{{labels}}}" if labels else s.name] = s.value
    except Exception as e:  # the parser raises ValueError and friends
        print(f"metrics do not parse: {e}")
        return 1
    for want in sys.argv[1:]:
        m = re.fullmatch(r"(.+?)(>=|==)(\d+)", want)
        if not m:
            print(f"bad expectation {want}")
            return 2
        key, op, n = m.group(1), m.group(2), float(m.group(3))
        if key not in samples:
            print(f"no sample {key}")
            return 1
        v = samples[key]
        if (op == ">=" and v < n) or (op == "==" and v != n):
            print(f"{key} is {v}, want {op} {n:g}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
