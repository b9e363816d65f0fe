#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

Usage: check_layers.py <src-dir>. Prints one line per upward include and
exits 1 when there is any; prints "layers: N files, no upward include" and
exits 0 otherwise. The layers and what each may include are listed below,
bottom up; a folder may always include itself.
"""
import os
import re
import sys

SERVICE_PARTS = ["service/base", "service/client", "service/broker", "service/door", "service/road",
                 "service/tripwire", "service/core", "service/fronts", "service/program"]
BELOW_SERVICE = ["crypto", "platform", "kit"]

ALLOWED = {
    "crypto": [],
    "platform": ["crypto"],
    "kit": ["crypto", "platform"],
    "phone": ["crypto", "platform", "kit"],
    "service/base": BELOW_SERVICE,
    "service/client": BELOW_SERVICE + ["service/base"],
    "service/broker": BELOW_SERVICE + ["service/base"],
    "service/road": BELOW_SERVICE + ["service/base"],
    "service/tripwire": BELOW_SERVICE + ["service/base"],
    "service/door": BELOW_SERVICE + ["service/base"],
    "service/core": BELOW_SERVICE + ["service/base", "service/broker", "service/door", "service/road",
                                     "service/tripwire"],
    "service/fronts": BELOW_SERVICE + ["service/base", "service/broker", "service/door", "service/road",
                                       "service/tripwire", "service/core"],
    "service/program": BELOW_SERVICE + SERVICE_PARTS,
    # The app supervises the service through its socket: it may use the
    # client layer and what lies below it, never the serving parts. Its
    # model knows nothing of the views drawn from it.
    "app/core": BELOW_SERVICE + ["service/base", "service/client"],
    "app/window": BELOW_SERVICE + ["service/base", "service/client", "app/core"],
    "app/setup": BELOW_SERVICE + ["service/base", "service/client", "app/core", "app/window"],
    "app": BELOW_SERVICE + ["service/base", "service/client", "app/core", "app/window", "app/setup"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(relative):
    parts = relative.split("/")
    if parts[0] in ("service", "app") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def main():
    if len(sys.argv) != 2:
        print("usage: check_layers.py <src-dir>", file=sys.stderr)
        return 2
    root = sys.argv[1]
    problems = []
    files = 0
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".hpp", ".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            own = layer_of(relative)
            if own not in ALLOWED:
                problems.append(f"{relative}: the folder {own} is in no layer")
                continue
            files += 1
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or "/" not in match.group(1):
                        continue
                    target = layer_of(match.group(1))
                    if target != own and target in ALLOWED and target not in ALLOWED[own]:
                        problems.append(f"{relative}:{number}: {own} includes {match.group(1)} from {target}, "
                                        f"a layer it may not use")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"layers: {files} files, no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main())
