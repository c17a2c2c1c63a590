#!/usr/bin/env python3
"""What all or nothing costs against file by file, on a product of real size:
the same patch packed twice, once as the tool makes it (update_mode
"all-or-nothing") and once with key 18 set to "file-by-file", each run
silently on a fresh copy of the oldest version.

    SP_WINE_LOADER=64 scripts/with-wine.sh /usr/bin/python3 bench/update_modes.py \
        DIR [--installer DIR/update.exe] [--runs 2] [--json FILE]

DIR and --installer as for bench/installer_scale.py (a product that
bench/product_gen.py wrote, and the installer `selfpatch build` made of it).

Prints for each mode the silent run's time (the best of --runs) and the most
disk space the run took beyond the product it found: measured, as the lowest
free space of the product's file system seen every 20 ms during the run; and
as the files say, the new versions of all changed files at once (all or
nothing, every file is ready beside its target before the first takes its
place) against the largest one (file by file). The old copies go to the
recycle bin in both modes. Exit code 0 when both modes left every file new.
"""
import argparse
import json
import os
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import kit  # noqa: E402  (needs WINEPREFIX and SP_WIN_BUILD: run inside with-wine.sh)
from installer_scale import (PRODUCT, TIMEOUT, WORK, changed_files, install, not_new,  # noqa: E402
                             payload_of, point_installer_at_product, project_folders, timed)

MODES = ("all-or-nothing", "file-by-file")


def patch_of(installer):
    """The patch inside INSTALLER's payload."""
    for name, data in kit.payload_entries(payload_of(installer)):
        if name.lower().endswith(".dif"):
            return kit.unpacked_entry(data)
    raise SystemExit(f"{installer}: no patch in the payload")


def with_mode(patch, mode):
    """PATCH with its update_mode text (key 18) set to MODE."""
    header, magic, records = patch.partition(b"DIF0")
    entries = [entry for entry in header.split(b"\0") if entry and not entry.startswith(b"18:")]
    entries.append(b"18:" + mode.encode())
    return b"\0".join(entries) + b"\0" + magic + records


def installers(installer, folder):
    """A silent installer of the patch for each mode."""
    patch = patch_of(installer)
    made = {}
    for mode in MODES:
        source = folder / f"{mode}.dif"
        source.write_bytes(with_mode(patch, mode))
        made[mode] = kit.pack(source, folder / f"{mode}.exe", silent=True)
    return made


def lowest_free_space_during(action):
    """ACTION's result and the lowest free space of the product's file system
    seen while it ran, in bytes."""
    lowest = [free_space()]
    done = threading.Event()

    def sample():
        while not done.wait(0.02):
            lowest[0] = min(lowest[0], free_space())

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = action()
    finally:
        done.set()
        sampler.join()
    return result, min(lowest[0], free_space())


def free_space():
    stats = os.statvfs(PRODUCT)
    return stats.f_bavail * stats.f_frsize


def run_mode(program, oldest, new, runs):
    best = None
    for _ in range(runs):
        install(oldest)
        os.sync()
        before = free_space()
        (code, seconds), lowest = lowest_free_space_during(
            lambda: timed(lambda: kit.exit_code(program, display=False, timeout=TIMEOUT)))
        wrong = not_new(new)
        if code != 0 or wrong:
            raise SystemExit(f"{program.name}: exit code {code}, {len(wrong)} files not new")
        measured = {"seconds": round(seconds, 2), "peak_extra_bytes": before - lowest}
        if best is None or measured["seconds"] < best["seconds"]:
            best = measured
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir", type=Path)
    parser.add_argument("--installer", type=Path)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    oldest, new, texts = project_folders(args.dir)
    installer = args.installer or args.dir / "update.exe"
    folder = WORK / "modes"
    folder.mkdir(parents=True, exist_ok=True)
    point_installer_at_product(texts)
    changed = changed_files(oldest, new)
    sizes = [(new / name).stat().st_size for name in changed]
    figures = {"changed_files": len(changed), "changed_bytes": sum(sizes),
               "ready_at_once_bytes": {"all-or-nothing": sum(sizes), "file-by-file": max(sizes, default=0)}}
    for mode, program in installers(installer, folder).items():
        figures[mode] = run_mode(program, oldest, new, args.runs)
        print(f"{mode:15} silent run {figures[mode]['seconds']:8.2f} s, most disk taken beyond the "
              f"product {figures[mode]['peak_extra_bytes'] / 1e6:8.1f} MB (new versions ready at once: "
              f"{figures['ready_at_once_bytes'][mode] / 1e6:.1f} MB)", flush=True)
    ratio = figures["all-or-nothing"]["seconds"] / figures["file-by-file"]["seconds"]
    print(f"{len(changed)} files changed, {sum(sizes) / 1e6:.1f} MB; all or nothing takes "
          f"{ratio:.2f} times the time of file by file")
    figures["time_ratio"] = round(ratio, 3)
    if args.json:
        args.json.write_text(json.dumps(figures, indent=2) + "\n")


if __name__ == "__main__":
    main()
