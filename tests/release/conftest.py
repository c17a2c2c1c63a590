"""The release that `make dist` wrote (SP_DIST, default build/dist), the tree it
was built from, and the demo product of `make demo` to build updates of."""
import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))

from demo_update import make_versions, write_versions  # noqa: E402

DIST = Path(os.environ.get("SP_DIST", ROOT / "build" / "dist"))
VERSION = (ROOT / "VERSION").read_text().strip()
LINUX_ARCHIVE = DIST / f"selfpatch-{VERSION}-linux-x86_64.tar.gz"
WINDOWS_ARCHIVE = DIST / f"selfpatch-{VERSION}-windows-x86_64.zip"
DEB = DIST / f"selfpatch_{VERSION}_amd64.deb"
# The installer program that the Windows tests ran: the release's tools must carry it.
SHIPPED_SFX = ROOT / "build" / "win" / "bin" / "selfpatch-sfx.exe"

# A project of the demo product with Japanese texts (converted to code page 932
# through the C library's iconv).
DEMO_PROJECT = """[product]
name = "セルフパッチ デモ"
from = "2.0"
to = "3.0"
language = "ja"

[folders]
new = "3.0"
old = ["2.0"]

[texts]
install_folder_key = 'SOFTWARE\\SelfpatchDemo\\Product\\InstallDir'
caption = "%s %s 更新"
"""


def pytest_sessionstart(session):
    missing = [p for p in (DIST / "SHA256SUMS", LINUX_ARCHIVE, WINDOWS_ARCHIVE, DEB) if not p.is_file()]
    if missing:
        pytest.exit(f"no release to test ({', '.join(map(str, missing))} missing): run make dist", returncode=1)


def tree_commit():
    """The commit `selfpatch --version` names for a build of this tree."""
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True, text=True,
                          check=True).stdout.strip()
    changes = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                             capture_output=True, text=True, check=True).stdout
    return head + ("-dirty" if changes else "")


def version_line():
    return f"selfpatch {VERSION} (commit {tree_commit()})"


def write_demo_product(folder, project=DEMO_PROJECT):
    """Releases 2.0 and 3.0 of the demo product and the project file
    FOLDER/demo.toml; returns the versions' files."""
    versions = make_versions()
    write_versions({v: versions[v] for v in ("2.0", "3.0")}, folder)
    (folder / "demo.toml").write_text(project, encoding="utf-8")
    return versions


@pytest.fixture(scope="session")
def linux_tool(tmp_path_factory):
    """The tool of the Linux archive, unpacked."""
    folder = tmp_path_factory.mktemp("linux-archive")
    with tarfile.open(LINUX_ARCHIVE) as archive:
        archive.extractall(folder)
    return folder / LINUX_ARCHIVE.name.removesuffix(".tar.gz") / "bin" / "selfpatch"
