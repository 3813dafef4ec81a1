#!/usr/bin/python3
"""Renders Home Assistant templates as plain Jinja2 would, strictly: an undefined name fails.

Reads [{"template": T, "payload": P}, ...] from the file named first, writes
[{"ok": true, "text": R} or {"ok": false, "error": E}, ...] to the file named second; each
template sees the payload parsed as value_json.
"""
import json
import sys

import jinja2

env = jinja2.Environment(undefined=jinja2.StrictUndefined)
with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
out = []
for case in cases:
    try:
        text = env.from_string(case["template"]).render(value_json=json.loads(case["payload"]))
        out.append({"ok": True, "text": text})
    except Exception as e:  # every failure is the test's finding, not the script's
        out.append({"ok": False, "error": f"{type(e).__name__}: {e}"})
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(out, f)
