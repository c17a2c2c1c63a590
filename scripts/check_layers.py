#!/usr/bin/env python3
"""Checks that every include of the installer and the tool runs downward.

The installer's folders stand in layers, lowest first; a file may include
files of its own layer and of the layers below, never above. The tool
(builder/) stands on the core alone. Prints each include that breaks this
and exits 1 if there is any."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Lowest first; folders on one line share a layer.
LAYERS = [
    ["patch"],              # the core: what both programs read and decide
    ["run"],                # the run's state, fail points, Win32 file helpers
    ["ui"],                 # progress window and message boxes
    ["locate", "shutdown"], # finding the product and its files; closing it
    ["engine"],             # the Win32 side of the record walk, replacement
    ["driver"],             # one update run
    ["launcher"],           # entry point, payload, unpacking
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
TOOL = "builder"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def faults():
    for path in sorted(ROOT.glob("*/**/*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(ROOT).parts[0]
        if folder not in LEVEL and folder != TOOL:
            continue
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            if not (ROOT / included).is_dir():
                continue  # a library's header, not one of the project's
            if folder == TOOL:
                allowed = included in (TOOL, "patch")
            else:
                allowed = included in LEVEL and LEVEL[included] <= LEVEL[folder]
            if not allowed:
                yield f"{path.relative_to(ROOT)} includes {included}/"


def main():
    found = list(faults())
    for fault in found:
        print(fault)
    if found:
        print(f"{len(found)} include(s) run upward or out of the core")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
