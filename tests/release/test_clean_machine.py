"""The released tool on a machine without the build packages: a fresh, minimal
Debian 12 (scripts/debian-root.sh, made by debootstrap once per machine and
unpacked anew for each run), entered with chroot and an empty environment.
There the Debian package installs and the tool of the Linux archive runs as
it is; each builds and verifies the demo's update, with Japanese texts
converted through the system's iconv, to the same bytes as on the build
machine."""
import os
import shutil
import subprocess

import pytest

from conftest import DEB, LINUX_ARCHIVE, ROOT, version_line, write_demo_product

# Packages a build machine has and the tool must not need.
BUILD_PACKAGES = {"zlib1g-dev", "libzopfli1", "libzopfli-dev", "libtomlplusplus3", "libtomlplusplus-dev",
                  "libstdc++-12-dev", "g++", "gcc", "cmake"}


@pytest.fixture(scope="module")
def clean_root(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.fail("the clean-machine test needs root (debootstrap and chroot)")
    made = subprocess.run(["bash", str(ROOT / "scripts" / "debian-root.sh")], capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    root = tmp_path_factory.mktemp("debian12") / "root"
    root.mkdir()
    subprocess.run(["tar", "-C", str(root), "--numeric-owner", "-I", "zstd", "-xf", made.stdout.strip()],
                   check=True)
    yield root
    shutil.rmtree(root)


def in_root(root, script):
    """Runs SCRIPT with sh inside ROOT, with nothing of this machine's environment."""
    return subprocess.run(["chroot", str(root), "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                           "/bin/sh", "-c", script], capture_output=True, text=True)


def test_package_and_archive_work_on_a_fresh_debian_12(clean_root, linux_tool, tmp_path):
    write_demo_product(tmp_path)
    built_here = subprocess.run([str(linux_tool), "build", "demo.toml", "-o", "update.exe", "--quiet"],
                                cwd=tmp_path, capture_output=True, text=True)
    assert built_here.returncode == 0, built_here.stderr
    expected = (tmp_path / "update.exe").read_bytes()

    shutil.copytree(tmp_path, clean_root / "tmp" / "demo", ignore=shutil.ignore_patterns("update.exe"))
    shutil.copy(DEB, clean_root / "tmp")
    shutil.copy(LINUX_ARCHIVE, clean_root / "tmp")

    installed = in_root(clean_root, "dpkg-query -W -f '${Package}\\n'")
    assert installed.returncode == 0 and "dpkg" in installed.stdout.split()
    assert not BUILD_PACKAGES & set(installed.stdout.split())

    result = in_root(clean_root, f"dpkg -i /tmp/{DEB.name}")
    assert result.returncode == 0, result.stdout + result.stderr
    archive_tool = f"/opt/{LINUX_ARCHIVE.name.removesuffix('.tar.gz')}/bin/selfpatch"
    for tool, output in (("selfpatch", "from-package.exe"), (archive_tool, "from-archive.exe")):
        if tool == archive_tool:
            result = in_root(clean_root, f"dpkg -r selfpatch && ! command -v selfpatch && "
                                         f"tar -xzf /tmp/{LINUX_ARCHIVE.name} -C /opt")
            assert result.returncode == 0, result.stdout + result.stderr
        result = in_root(clean_root, f"{tool} --version && cd /tmp/demo && "
                                     f"{tool} build demo.toml -o {output} --quiet >/dev/null && "
                                     f"{tool} verify {output} --from 2.0 --from 3.0 >/dev/null")
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout == version_line() + "\n"
        assert (clean_root / "tmp" / "demo" / output).read_bytes() == expected
