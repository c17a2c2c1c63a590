"""The release archives of `make dist`: their checksums, contents and metadata,
the Linux tool needing nothing but the C library, both tools carrying the
installer program the tests ran, the Debian package and `make install`, and a
second release built in other folders coming out byte for byte the same."""
import hashlib
import os
import re
import subprocess
import shutil
import tarfile
import time
import zipfile

from conftest import (DEB, DIST, LINUX_ARCHIVE, ROOT, SHIPPED_SFX, VERSION, WINDOWS_ARCHIVE, tree_commit,
                      version_line, write_demo_product)

DOCUMENTS = ["README.md", "docs/project-file.md", "docs/progress-and-report-ja.png", "docs/ci-recipe.md",
             "docs/ci/build-update.sh", "docs/ci/update-installer.yml"]
# What a fresh Debian 12 provides and the tool may use: the C library.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
NEWEST_GLIBC = (2, 36)  # Debian 12's


def by_folder(name):
    return name.split("/")


def commit_time():
    return int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True,
                              text=True, check=True).stdout)


def test_sha256sums_name_every_archive_with_its_hash():
    lines = (DIST / "SHA256SUMS").read_text().splitlines()
    listed = dict(reversed(line.split("  ", 1)) for line in lines)
    assert sorted(listed) == sorted(p.name for p in (LINUX_ARCHIVE, WINDOWS_ARCHIVE, DEB))
    assert sorted(p.name for p in DIST.iterdir()) == sorted([*listed, "SHA256SUMS"])
    for name, digest in listed.items():
        assert hashlib.sha256((DIST / name).read_bytes()).hexdigest() == digest, name


def test_linux_archive_holds_the_installed_tree_with_fixed_owners_and_times():
    top = LINUX_ARCHIVE.name.removesuffix(".tar.gz")
    with tarfile.open(LINUX_ARCHIVE) as archive:
        members = archive.getmembers()
    names = [m.name for m in members]
    assert names[0] == top and names == [top] + sorted(names[1:], key=by_folder)
    files = {m.name.removeprefix(top + "/"): m for m in members if m.isfile()}
    expected = {"bin/selfpatch", "share/man/man1/selfpatch.1.gz", "share/doc/selfpatch/THIRD-PARTY-NOTICES"}
    expected |= {f"share/doc/selfpatch/{d}" for d in DOCUMENTS}
    assert set(files) == expected
    assert files["bin/selfpatch"].mode == 0o755
    assert {m.mode for name, m in files.items() if name != "bin/selfpatch"} == {0o644}
    assert {(m.uid, m.gid, m.uname, m.gname) for m in members} == {(0, 0, "", "")}
    assert {m.mtime for m in members} == {commit_time()}
    # gzip header: no file name, no time
    header = LINUX_ARCHIVE.read_bytes()[:10]
    assert header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0"


def test_linux_tool_needs_only_the_c_library_and_runs_without_an_environment(linux_tool):
    dynamic = subprocess.run(["readelf", "-d", str(linux_tool)], capture_output=True, text=True,
                             check=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic))
    assert needed <= SYSTEM_LIBRARIES
    assert "RUNPATH" not in dynamic and "RPATH" not in dynamic
    symbols = subprocess.run(["objdump", "-T", str(linux_tool)], capture_output=True, text=True,
                             check=True).stdout
    versions = {tuple(map(int, v.split("."))) for v in re.findall(r"GLIBC_([0-9.]+)", symbols)}
    assert max(versions) <= NEWEST_GLIBC
    assert str(ROOT).encode() not in linux_tool.read_bytes()  # no path of the checkout or its build folders

    result = subprocess.run([str(linux_tool), "--version"], env={}, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == version_line() + "\n"


def test_both_tools_carry_the_installer_program_the_tests_ran(linux_tool):
    shipped = SHIPPED_SFX.read_bytes()
    assert shipped in linux_tool.read_bytes()
    with zipfile.ZipFile(WINDOWS_ARCHIVE) as archive:
        assert shipped in archive.read(WINDOWS_ARCHIVE.name.removesuffix(".zip") + "/selfpatch.exe")


def test_windows_archive_holds_the_tool_the_documents_and_the_notices():
    top = WINDOWS_ARCHIVE.name.removesuffix(".zip")
    with zipfile.ZipFile(WINDOWS_ARCHIVE) as archive:
        infos = archive.infolist()
        tool = archive.read(f"{top}/selfpatch.exe")
    names = [i.filename for i in infos]
    assert names == sorted(names, key=by_folder)
    assert set(names) == {f"{top}/{n}" for n in ["selfpatch.exe", "THIRD-PARTY-NOTICES.txt", *DOCUMENTS]}
    stamp = time.gmtime(commit_time())
    assert {i.date_time for i in infos} == {(*stamp[:5], stamp[5] - stamp[5] % 2)}  # zip counts 2 s
    assert tool[:2] == b"MZ" and str(ROOT).encode() not in tool
    assert VERSION.encode() in tool and tree_commit().encode() in tool  # --version's parts


def dpkg_field(field):
    return subprocess.run(["dpkg-deb", "--field", str(DEB), field], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_debian_package_fields_files_and_lintian():
    assert dpkg_field("Package") == "selfpatch"
    assert dpkg_field("Version") == VERSION
    assert dpkg_field("Architecture") == "amd64"
    assert re.fullmatch(r"libc6 \(>= 2\.\d+\)", dpkg_field("Depends"))
    listing = subprocess.run(["dpkg-deb", "--contents", str(DEB)], capture_output=True, text=True,
                             check=True).stdout
    files = set(re.findall(r"^-\S+ root/root .* \./(\S+)$", listing, re.M))
    assert {"usr/bin/selfpatch", "usr/share/man/man1/selfpatch.1.gz", "usr/share/doc/selfpatch/copyright",
            "usr/share/doc/selfpatch/changelog.gz", "usr/share/doc/selfpatch/README.md"} <= files
    # Errors and warnings; the one override (zlib linked in) is the tool's design.
    lintian = subprocess.run(["lintian", "--fail-on", "error,warning", str(DEB)], capture_output=True, text=True)
    assert lintian.returncode == 0, lintian.stdout + lintian.stderr
    assert not re.search(r"^[EW]: ", lintian.stdout, re.M), lintian.stdout


def test_make_install_honours_prefix_and_destdir(tmp_path):
    result = subprocess.run(["make", "--no-print-directory", "install", f"DESTDIR={tmp_path}", "PREFIX=/opt/sp"],
                            cwd=ROOT, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    base = tmp_path / "opt" / "sp"
    installed = sorted(str(p.relative_to(base)) for p in base.rglob("*") if p.is_file())
    assert installed == sorted(["bin/selfpatch", "share/man/man1/selfpatch.1.gz",
                                "share/doc/selfpatch/THIRD-PARTY-NOTICES",
                                *[f"share/doc/selfpatch/{d}" for d in DOCUMENTS]])
    assert os.access(base / "bin" / "selfpatch", os.X_OK)
    # The manual page renders without a warning and names the documents where they are.
    page = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                           str(base / "share/man/man1/selfpatch.1.gz")],
                          capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
    assert page.returncode == 0 and page.stderr == "", page.stderr
    text = subprocess.run(["man", "-l", str(base / "share/man/man1/selfpatch.1.gz")], capture_output=True,
                          text=True, env=dict(os.environ, MANWIDTH="200")).stdout
    assert "/opt/sp/share/doc/selfpatch/README.md" in text
    for command in ("apply", "assemble", "build", "diff", "inspect", "make", "pack", "verify"):
        assert f"selfpatch {command} " in text.replace("Usage:", "usage:")


def test_a_second_release_in_other_folders_is_the_same_bytes(tmp_path):
    """The programs are built again in build folders of their own (linked
    again, with another folder name), and packed again."""
    again = ROOT / "build" / "release-again"
    shutil.rmtree(again, ignore_errors=True)
    dist = tmp_path / "dist"
    result = subprocess.run(["make", "--no-print-directory", "dist", f"RELEASE={again}", f"DIST={dist}"],
                            cwd=ROOT, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    names = sorted(p.name for p in DIST.iterdir())
    assert sorted(p.name for p in dist.iterdir()) == names
    for name in names:
        assert (dist / name).read_bytes() == (DIST / name).read_bytes(), name


def test_release_tool_builds_the_same_installer_as_the_tested_tool(linux_tool, tmp_path):
    write_demo_product(tmp_path)
    native = ROOT / "build" / "native" / "bin" / "selfpatch"
    for tool, out in ((linux_tool, "release.exe"), (native, "native.exe")):
        result = subprocess.run([str(tool), "build", "demo.toml", "-o", out, "--quiet"], cwd=tmp_path,
                                capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
    assert (tmp_path / "release.exe").read_bytes() == (tmp_path / "native.exe").read_bytes()
