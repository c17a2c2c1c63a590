#!/usr/bin/env python3
"""The release of the selfpatch tool, from the programs that the Makefile's
release builds made in RELEASE (default build/release):

    release.py install --release DIR [--prefix /usr/local] [--destdir ROOT]
    release.py deb --release DIR --out DIST
    release.py dist --release DIR --out DIST

`install` puts the Linux tool, its manual page and its documents where a
Linux user expects them (PREFIX/bin, PREFIX/share/man/man1,
PREFIX/share/doc/selfpatch), under DESTDIR when given. `deb` writes the Debian
package; `dist` writes the archives for Linux and Windows, the Debian package
and SHA256SUMS.

The same commit gives the same bytes: every file's time is the commit's
(SOURCE_DATE_EPOCH when set), archive members are sorted with owner and group
0, and compressed streams carry no file name or time.
"""
import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "selfpatch"
SUMMARY = "builds self-contained patch installers for Windows products"
# Documents shipped with the tool, as they lie in the tree (README.md refers to
# docs/... by these paths).
DOCUMENTS = [
    "README.md",
    "docs/project-file.md",
    "docs/progress-and-report-ja.png",
    "docs/ci-recipe.md",
    "docs/ci/build-update.sh",
    "docs/ci/update-installer.yml",
]
# The libraries inside the programs, by the Debian package whose copyright file
# holds their notice: linked into the Linux tool, and into the Windows tool and
# the installer program that both tools carry.
NOTICE_PACKAGES = [
    ("zlib (Linux tool)", "zlib1g"),
    ("zopfli (both tools, built from the same source for Windows)", "libzopfli-dev"),
    ("toml++ (both tools)", "libtomlplusplus-dev"),
    ("CLI11 (both tools)", "libcli11-dev"),
    ("JSON for Modern C++ (both tools)", "nlohmann-json3-dev"),
    ("GCC runtime libraries, libstdc++ (Linux tool)", "libstdc++6"),
    ("MinGW-w64 runtime and winpthreads (Windows tool, installer program)", "mingw-w64-common"),
    ("GCC runtime libraries for MinGW-w64 (Windows tool, installer program)", "gcc-mingw-w64-base"),
    ("zlib for MinGW-w64 (Windows tool, installer program)", "libz-mingw-w64"),
]
MAINTAINER = os.environ.get("SELFPATCH_MAINTAINER", "selfpatch developers <selfpatch@example.com>")


def fail(message):
    sys.exit(f"release: {message}")


def release_version():
    return (ROOT / "VERSION").read_text().strip()


def source_date_epoch():
    """The commit's time, or SOURCE_DATE_EPOCH when set."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    result = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        fail("no git history to date the release: set SOURCE_DATE_EPOCH")
    return int(result.stdout)


class Release:
    """The programs of one release build, checked to be this tree's version."""

    def __init__(self, folder):
        folder = Path(folder)
        self.linux_tool = folder / "linux" / "bin" / NAME
        self.windows_tool = folder / "win64" / "bin" / f"{NAME}.exe"
        self.version = release_version()
        self.epoch = source_date_epoch()
        if not self.linux_tool.is_file():
            fail(f"{self.linux_tool} missing: run make release-linux")
        line = subprocess.run([str(self.linux_tool), "--version"], capture_output=True, text=True,
                              check=True).stdout.strip()
        match = re.fullmatch(r"selfpatch (\S+) \(commit (\S+)\)", line)
        if not match or match.group(1) != self.version:
            fail(f"{self.linux_tool} says '{line}', VERSION says {self.version}")
        self.commit = match.group(2)
        if self.commit.endswith("-dirty"):
            print(f"release: warning: built from a tree with uncommitted changes ({self.commit})",
                  file=sys.stderr)

    def help_text(self, *args):
        return subprocess.run([str(self.linux_tool), *args, "--help"], capture_output=True, text=True,
                              check=True).stdout


# --- documents ---------------------------------------------------------------

def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line.startswith((".", "'")) else line for line in text.split("\n"))


def manual_page(release, doc_folder):
    """The manual page: what the tool is, then each command's own --help."""
    date = time.strftime("%Y-%m-%d", time.gmtime(release.epoch))
    commands = re.findall(r"^  (\w+) +(.+)$", release.help_text(), re.M)
    if not commands:
        fail("selfpatch --help lists no commands")
    page = [
        f'.TH SELFPATCH 1 "{date}" "selfpatch {release.version}" "User Commands"',
        ".SH NAME",
        f"selfpatch \\- {SUMMARY}",
        ".SH SYNOPSIS",
        ".B selfpatch",
        ".I COMMAND",
        ".RI [ OPTIONS ]",
        ".br",
        ".B selfpatch \\-\\-version",
        ".SH DESCRIPTION",
        "An update for an installed Windows product is one executable: a small",
        "32\\-bit Windows program that carries its payload (a patch that brings the",
        "product's files from one or more old versions to the new one, and optional",
        "programs to run afterwards), finds the installed product, updates its files",
        "by delta or full content, checks each by CRC\\-32 and reports with an exit code.",
        ".PP",
        ".B selfpatch",
        "makes that executable from a project file that names the product's versions",
        "(\\fBbuild\\fR), checks it against copies of old installations (\\fBverify\\fR),",
        "describes it (\\fBinspect\\fR), and offers the steps on their own",
        "(\\fBmake\\fR, \\fBpack\\fR, \\fBdiff\\fR, \\fBapply\\fR, \\fBassemble\\fR).",
        "The same project gives the same installer, byte for byte, on Linux and with",
        "selfpatch.exe on Windows.",
        ".PP",
        "\\fBselfpatch \\-\\-version\\fR prints the release and the commit this build",
        "comes from; \\fBselfpatch inspect\\fR names the build that packed an installer.",
        ".SH COMMANDS",
    ]
    for name, summary in commands:
        page += [f".SS {name}", roff_escape(summary[0].upper() + summary[1:] + "."),
                 ".PP", ".nf", roff_escape(release.help_text(name).rstrip("\n")), ".fi"]
    page += [
        ".SH EXIT STATUS",
        "0 when the command did what was asked (for \\fBverify\\fR: every file ends",
        "new; for \\fBinspect\\fR: the file is valid), 1 when it could not or the",
        "check failed (\\fBverify\\fR: 2 for a damaged patch or unreadable input),",
        "another nonzero code for a faulty command line.",
        ".SH FILES",
        f".I {doc_folder}/README.md",
        "the installer's switches and exit codes, signing, limits;",
        f".I {doc_folder}/docs/project\\-file.md",
        "the project file;",
        f".I {doc_folder}/docs/ci\\-recipe.md",
        "building updates in CI.",
        "",
    ]
    return "\n".join(page)


def notices():
    parts = ["Third-party software inside the selfpatch programs",
             "===================================================", "",
             "The programs of this release are linked with the libraries below (the",
             "Linux tool also with the system's C library, which it does not carry).",
             "Each notice is the one Debian ships with the library's package.", ""]
    for what, package in NOTICE_PACKAGES:
        path = Path("/usr/share/doc") / package / "copyright"
        if not path.is_file():
            fail(f"{path} missing: run scripts/setup.sh")
        parts += ["-" * 78, f"{what}: Debian package {package}", "-" * 78, path.read_text().rstrip(), ""]
    return "\n".join(parts) + "\n"


# --- trees and archives --------------------------------------------------------

def put(path, content, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(content, Path):
        shutil.copyfile(content, path)
    else:
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    path.chmod(mode)


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as stream:
        stream.write(data)
    return out.getvalue()


def install_tree(release, root, prefix):
    """The tool as installed under PREFIX, inside ROOT."""
    base = root / prefix.strip("/")
    doc = base / "share" / "doc" / NAME
    put(base / "bin" / NAME, release.linux_tool, 0o755)
    page = manual_page(release, "/" + str(Path(prefix.strip("/")) / "share" / "doc" / NAME))
    put(base / "share" / "man" / "man1" / f"{NAME}.1.gz", gzipped(page.encode()))
    for document in DOCUMENTS:
        put(doc / document, ROOT / document)
    put(doc / "THIRD-PARTY-NOTICES", notices())
    return base


def windows_tree(release, folder):
    if not release.windows_tool.is_file():
        fail(f"{release.windows_tool} missing: run make release-windows")
    put(folder / f"{NAME}.exe", release.windows_tool, 0o755)
    for document in DOCUMENTS:
        put(folder / document, ROOT / document)
    put(folder / "THIRD-PARTY-NOTICES.txt", notices())


def files_under(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file())


def write_tar_gz(folder, out, epoch):
    """FOLDER as the archive's one top folder."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        members = [folder] + sorted(folder.rglob("*"))
        for path in members:
            info = tar.gettarinfo(str(path), arcname=str(path.relative_to(folder.parent)))
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = epoch
            info.mode = 0o755 if path.is_dir() or path.stat().st_mode & 0o100 else 0o644
            if path.is_file():
                with path.open("rb") as stream:
                    tar.addfile(info, stream)
            else:
                tar.addfile(info)
    out.write_bytes(gzipped(buffer.getvalue()))


def write_zip(folder, out, epoch):
    """FOLDER as the archive's one top folder, with times of the commit in UTC."""
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
    with zipfile.ZipFile(out, "w") as archive:
        for path in files_under(folder):
            info = zipfile.ZipInfo(str(path.relative_to(folder.parent)), date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            archive.writestr(info, path.read_bytes(), compresslevel=9)


def stamp_times(folder, epoch):
    for path in [folder] + sorted(folder.rglob("*")):
        os.utime(path, (epoch, epoch), follow_symlinks=False)


# --- the Debian package ------------------------------------------------------------

def debian_changelog(release):
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(release.epoch))
    return (f"{NAME} ({release.version}) unstable; urgency=medium\n\n"
            f"  * Release {release.version}, built from commit\n    {release.commit}.\n\n"
            f" -- {MAINTAINER}  {date}\n")


def shared_library_depends(tool):
    """Depends on the system's libraries, as dpkg-shlibdeps works them out."""
    with tempfile.TemporaryDirectory() as scratch:
        (Path(scratch) / "debian").mkdir()
        (Path(scratch) / "debian" / "control").write_text(
            f"Source: {NAME}\n\nPackage: {NAME}\nArchitecture: amd64\n")
        result = subprocess.run(["dpkg-shlibdeps", "-O", str(tool.resolve())], cwd=scratch,
                                capture_output=True, text=True)
    match = re.search(r"^shlibs:Depends=(.*)$", result.stdout, re.M)
    if result.returncode != 0 or not match:
        fail(f"dpkg-shlibdeps failed: {result.stderr.strip()}")
    return match.group(1)


def write_deb(release, out):
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch) / "root"
        install_tree(release, root, "/usr")
        doc = root / "usr" / "share" / "doc" / NAME
        (doc / "THIRD-PARTY-NOTICES").rename(doc / "copyright")
        put(doc / "changelog.gz", gzipped(debian_changelog(release).encode()))
        # The tool carries its libraries so that one file runs on any Linux with glibc.
        put(root / "usr" / "share" / "lintian" / "overrides" / NAME,
            f"{NAME}: embedded-library zlib [usr/bin/{NAME}]\n")
        sums = "".join(f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n"
                       for p in files_under(root))
        installed_kib = sum((p.stat().st_size + 1023) // 1024 for p in files_under(root))
        control = (
            f"Package: {NAME}\n"
            f"Version: {release.version}\n"
            "Architecture: amd64\n"
            f"Maintainer: {MAINTAINER}\n"
            f"Installed-Size: {installed_kib}\n"
            f"Depends: {shared_library_depends(release.linux_tool)}\n"
            "Section: devel\n"
            "Priority: optional\n"
            f"Description: {SUMMARY}\n"
            " An update for an installed Windows product is one small 32-bit Windows\n"
            " program that carries a patch from one or more old versions to the new\n"
            " one. selfpatch builds it from a project file naming the product's\n"
            " versions, checks it against copies of old installations and describes\n"
            " it; the installer program is part of the tool.\n")
        put(root / "DEBIAN" / "control", control)
        put(root / "DEBIAN" / "md5sums", sums)
        stamp_times(root, release.epoch)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(root), str(out)],
                       check=True, stdout=subprocess.DEVNULL,
                       env={**os.environ, "SOURCE_DATE_EPOCH": str(release.epoch)})


# --- commands ------------------------------------------------------------------

def install(args):
    release = Release(args.release)
    root = Path(args.destdir or "/")
    base = install_tree(release, root, args.prefix)
    print(f"installed {base / 'bin' / NAME}, its manual page and documents")


def deb(args):
    release = Release(args.release)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    path = out / f"{NAME}_{release.version}_amd64.deb"
    write_deb(release, path)
    print(path)


def dist(args):
    release = Release(args.release)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for earlier in [*out.glob(f"{NAME}[-_]*"), out / "SHA256SUMS"]:  # an earlier release's files
        earlier.unlink(missing_ok=True)
    written = []
    with tempfile.TemporaryDirectory() as scratch:
        linux = Path(scratch) / f"{NAME}-{release.version}-linux-x86_64"
        install_tree(release, linux, "/")
        written.append(out / f"{linux.name}.tar.gz")
        write_tar_gz(linux, written[-1], release.epoch)
        windows = Path(scratch) / f"{NAME}-{release.version}-windows-x86_64"
        windows_tree(release, windows)
        written.append(out / f"{windows.name}.zip")
        write_zip(windows, written[-1], release.epoch)
    written.append(out / f"{NAME}_{release.version}_amd64.deb")
    write_deb(release, written[-1])
    sums = "".join(f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n" for p in sorted(written))
    (out / "SHA256SUMS").write_text(sums)
    print(f"selfpatch {release.version} (commit {release.commit}) in {out}:")
    for path in sorted(written) + [out / "SHA256SUMS"]:
        print(f"  {path.name:48} {path.stat().st_size:>10} bytes")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name, run in (("install", install), ("deb", deb), ("dist", dist)):
        command = commands.add_parser(name)
        command.add_argument("--release", default="build/release")
        command.set_defaults(run=run)
        if name == "install":
            command.add_argument("--prefix", default="/usr/local")
            command.add_argument("--destdir", default="")
        else:
            command.add_argument("--out", default="build/dist")
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
