#!/usr/bin/env python3
"""One installer for every old version of a real product, against the new
version alone compressed (`make bench`).

For each product of the corpus (`scripts/bench-corpus.sh products`: every
version's whole package), writes a project that updates all the older versions
to the newest with the full-content fallbacks (the default), builds it with
`selfpatch build` (payload entries coded with LZMA where that is smaller) and
with `--compression zlib`, and sets both installers against the new version as
`tar.xz -9` (one thread), all from the same run. Also builds on one thread and
checks that the installer is the same bytes.

usage: product_bench.py SELFPATCH
"""
import os
import subprocess
import sys
import tempfile
import time

GOAL = 1.25  # the installer at most this many times the new version as tar.xz -9


def corpus(root):
    listing = subprocess.run(["bash", os.path.join(root, "scripts/bench-corpus.sh"), "products"],
                             check=True, capture_output=True, text=True, cwd=root).stdout
    for line in listing.splitlines():
        name, folder, *versions = line.split()
        yield name, os.path.join(root, folder), versions


def write_project(path, folder, versions):
    old = ", ".join('"%s"' % os.path.join(folder, v) for v in versions[:-1])
    with open(path, "w") as f:
        f.write('[product]\nname = "Bench product"\nfrom = "%s"\nto = "%s"\nlanguage = "en"\n\n'
                % (versions[0], versions[-1]))
        f.write('[folders]\nnew = "%s"\nold = [%s]\n' % (os.path.join(folder, versions[-1]), old))


def timed(command):
    started = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), result.stderr[-4000:]))
    return time.perf_counter() - started


def tar_xz_size(folder):
    tar = subprocess.run(["tar", "-cf", "-", "--sort=name", "-C", folder, "."], check=True,
                         capture_output=True).stdout
    return len(subprocess.run(["xz", "-9", "-T1", "-c"], input=tar, check=True,
                              capture_output=True).stdout)


def main():
    selfpatch = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    status = 0
    print("machine: load average %.2f on %d cores" % (os.getloadavg()[0], os.cpu_count() or 0))
    with tempfile.TemporaryDirectory() as work:
        for name, folder, versions in corpus(root):
            project = os.path.join(work, name + ".toml")
            write_project(project, folder, versions)
            lzma, lzma1, zlib = (os.path.join(work, name + suffix)
                                 for suffix in ("-lzma.exe", "-lzma-1thread.exe", "-zlib.exe"))
            seconds = timed([selfpatch, "build", project, "-o", lzma, "--quiet"])
            timed([selfpatch, "build", project, "-o", lzma1, "--quiet", "--threads", "1"])
            zlib_seconds = timed([selfpatch, "build", project, "-o", zlib, "--quiet", "--compression", "zlib"])
            xz = tar_xz_size(os.path.join(folder, versions[-1]))
            same = open(lzma, "rb").read() == open(lzma1, "rb").read()
            sizes = {"lzma": os.path.getsize(lzma), "zlib": os.path.getsize(zlib)}
            print("%s: %s to %s in one installer, full-content fallbacks"
                  % (name, ", ".join(versions[:-1]), versions[-1]))
            print("  %-44s %10d bytes" % ("new version as tar.xz -9", xz))
            print("  %-44s %10d bytes  %.2fx  (build %.1f s)" % ("installer, zlib", sizes["zlib"],
                                                                 sizes["zlib"] / xz, zlib_seconds))
            ratio = sizes["lzma"] / xz
            print("  %-44s %10d bytes  %.2fx  (build %.1f s)" % ("installer, LZMA", sizes["lzma"], ratio,
                                                                 seconds))
            print("  installer at most %.2fx the new version as tar.xz -9: %s" % (
                GOAL, "met" if ratio <= GOAL else "MISSED"))
            print("  same installer bytes on one thread and on all: %s" % ("met" if same else "MISSED"))
            if not same:
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
