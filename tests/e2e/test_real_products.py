"""Updates of a product shaped like a real runtime, built from its project file.

The generated product has the traits of a build tool's runtime: a data folder
named after its version (share/tool-3.29 ... share/tool-4.0) with nested
folders, so every file of the new version's data lies in folders no old
version has; empty files (empty in every version, becoming empty, no longer
empty); files that the new version no longer has, removed with the folders
they leave empty; and an executable that is held open during the update,
replaced at the next restart. One installer
serves three old versions; each is updated silently, with the product's key
in either registry view, `verify` predicts it, and a second run changes
nothing.
"""
import random

import pytest

import kit
from test_build_project import snapshot, write_folder
from test_verify import verify

VERSIONS = ["3.29", "3.30", "3.31", "4.0"]
HELD = "bin/tool.exe"


def runtime(version, index, rng_seed=3852):
    """The files of one version, {relative path: bytes}."""
    rng = random.Random(rng_seed)
    tool = bytes(rng.getrandbits(8) for _ in range(40_000))
    helper = bytes(rng.getrandbits(8) for _ in range(12_000))
    files = {
        HELD: tool + b"release %d" % index + tool[:index * 700],
        "bin/helper.dll": helper[:11_000 + index * 250] + b"helper %d" % index,
        "doc/notes.txt": b"" if index == 3 else b"notes of %s\r\n" % version.encode(),
        "etc/site.cfg": b"" if index == 0 else b"site = %d\r\n" % index,
        "etc/blank.cfg": b"",
    }
    data = f"share/tool-{version}"
    for group in ("compilers", "platforms", "modules/internal", "templates"):
        for name in range(6):
            text = b"".join(b"# %s rule %d line %d\r\n" % (group.encode(), name, line)
                            for line in range(40))
            # Half the rules change with every release; the rest only move.
            if name % 2:
                text += b"# changed in %s\r\n" % version.encode()
            files[f"{data}/{group}/rule{name}.txt"] = text
    files[f"{data}/templates/empty.in"] = b""
    if index < 3:
        files["bin/legacy-plugin.dll"] = b"a plug-in the new version dropped" * 30
    return files


def build_runtime(case, stub=kit.SFX):
    """The runtime's versions in the case folder and one silent installer for
    all its old versions, built from its project; returns the versions and the
    registry key (in HKCU) whose value InstallLocation names the product."""
    all_versions = [runtime(version, index) for index, version in enumerate(VERSIONS)]
    for version, files in zip(VERSIONS, all_versions):
        write_folder(case.path(version), files)
    key = r"Software\SelfpatchRuntime." + case.dir.name[-40:]
    case.path("product.toml").write_text(
        '[product]\nname = "Tool"\nfrom = "3.29"\nto = "4.0"\n'
        '[folders]\nnew = "4.0"\nold = ["3.29", "3.30", "3.31"]\n'
        f"[texts]\ninstall_folder_key = '{key}\\InstallLocation'\n"
        '[pack]\nsilent = true\n')
    result = kit.run_tool("linux", "build", case.path("product.toml"), "-o", case.path("update.exe"),
                          "--stub", stub, "--zopfli-iterations", "0")
    assert result.returncode == 0, result.stderr
    return all_versions, key


def recycled(case):
    """Names of the files of this case in the recycle bin."""
    info = kit.TRASH / "Trash" / "info"
    marker = "/" + str(case.dir.relative_to(kit.DRIVE_C)) + "/"
    return sorted(entry.name for entry in info.glob("*.trashinfo")
                  if marker in entry.read_text(errors="replace")) if info.is_dir() else []


def update_installed_version(case, all_versions, key, installed, view, timeout=120):
    """Installs old version INSTALLED, names it in registry VIEW, and updates
    it with the case's installer while its executable is held open; checks
    that every file ends new and the dropped ones went to the recycle bin, and
    that a second run changes nothing."""
    product = case.path("product")
    write_folder(product, all_versions[installed])
    kit.reg("add", "HKCU\\" + key, "/v", "InstallLocation", "/t", "REG_SZ", "/d",
            kit.to_windows(product), view=view)
    try:
        case.path("hold").mkdir()
        holder = kit.FileHolder(product / HELD, case.path("hold"))
        try:
            assert kit.run(case.path("update.exe"), timeout=timeout).code == 0
        finally:
            holder.release()
        kit.restart_windows()

        new = all_versions[-1]
        files = snapshot(product)
        for name, content in new.items():
            assert files.get(name) == content, name
        assert not [name for name in files if name.endswith(".~up")]
        # What the new version dropped went to the recycle bin, with the
        # folders this left empty: the old data folder is gone.
        dropped = [name for name in all_versions[installed] if name not in new]
        assert "bin/legacy-plugin.dll" in dropped
        assert [name for name in dropped if name in files] == []
        assert not (product / f"share/tool-{VERSIONS[installed]}").exists()
        assert any(name.startswith("legacy-plugin.dll") for name in recycled(case))

        # A second run on the up-to-date product changes nothing and recycles nothing.
        in_bin = recycled(case)
        assert kit.run(case.path("update.exe"), timeout=timeout).code == 0
        assert snapshot(product) == files
        assert recycled(case) == in_bin
    finally:
        kit.reg("delete", "HKCU\\" + key, check=False, view=view)


# HKCU\Software is one key in both views on Windows 7 and later; Wine keeps
# two, so the view a 64-bit installer writes to is a case of its own here.
@pytest.mark.parametrize("view", [32, 64])
@pytest.mark.parametrize("installed", [0, 1, 2])
def test_each_old_version_of_a_runtime_becomes_the_new_one(case, installed, view):
    all_versions, key = build_runtime(case)
    code, report = verify(case.path("update.exe"), case.path(VERSIONS[installed]))
    assert code == 0, report
    assert report["installations"][0]["exit_code"] == 0
    update_installed_version(case, all_versions, key, installed, view)
