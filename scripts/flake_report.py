#!/usr/bin/env python3
"""Lists every test that failed in any round of scripts/test-repeat.sh, with
its output, and every layer that failed without naming a test (a build or a
Wine that did not start). Exit 1 if there is any."""
import sys
import xml.etree.ElementTree as ElementTree
from collections import defaultdict
from pathlib import Path

OUTPUT_LIMIT = 6000


def failed_cases(report):
    """(test name, output) of each failed or broken test case of a JUnit report."""
    for case in ElementTree.parse(report).iter("testcase"):
        problems = [child for child in case if child.tag in ("failure", "error")]
        if problems:
            name = "::".join(filter(None, (case.get("classname"), case.get("name"))))
            output = "\n".join(filter(None, [p.get("message", "") + "\n" + (p.text or "") for p in problems]
                                      + [(case.findtext("system-out") or "")]))
            yield name, output.strip()


def numbered(folders):
    return sorted(folders, key=lambda p: int(p.name.rsplit("-", 1)[1]))


def main(folder):
    rounds = numbered(Path(folder).glob("round-*"))
    failures = defaultdict(list)  # test -> [(round, output)]
    broken_layers = []
    for round_folder in rounds:
        number = int(round_folder.name.split("-")[1])
        for layer in numbered(round_folder.glob("layer-*")):
            title, status, seconds = (layer / "layer.txt").read_text().splitlines()
            failed_here = 0
            for report in sorted(layer.glob("*.xml")):
                for name, output in failed_cases(report):
                    failures[f"{report.stem}: {name}"].append((number, output))
                    failed_here += 1
            print(f"round {number}: {int(seconds):5d} s  exit {status}  {title}")
            if status != "0" and not failed_here:
                broken_layers.append((number, title, layer / "output.log"))
    print(f"== flake check: {len(rounds)} rounds of the Windows layers")
    for test, seen in sorted(failures.items()):
        print(f"\nFAILED in {len(seen)} of {len(rounds)} rounds: {test}")
        for number, output in seen:
            print(f"--- round {number}:")
            print(output if len(output) <= OUTPUT_LIMIT else "..." + output[-OUTPUT_LIMIT:])
    for number, title, log in broken_layers:
        print(f"\nLAYER FAILED without a failed test in round {number}: {title} (see {log})")
    if failures or broken_layers:
        print(f"\nflake check: {len(failures)} test(s) failed in some round, "
              f"{len(broken_layers)} layer run(s) failed otherwise")
        return 1
    print("flake check: no test failed in any round")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/repeat"))
