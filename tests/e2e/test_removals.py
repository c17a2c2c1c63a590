"""Files the new version drops, removed by the real installer under Wine: an
update built from a project removes the dropped files it knows (into the
recycle bin) with the folders this leaves empty, keeps a dropped file that the
user changed and says so, and a second run changes nothing. `verify` predicts
each of these.

The product's uninstall entry names its folder (InstallLocation): the installer
removes files only in such a folder of the product, never in one where it
merely found a file on the search path.
"""

import shutil
from urllib.parse import unquote

import pytest

import kit
from boxes import run_with_boxes
from test_build_project import write_folder

# Three versions; the new one drops a versioned data folder with a nested
# module (two old contents) and a help file, and keeps share/ with new content.
V1 = {"app.exe": b"MZ app 1.0" * 200, "share/common.txt": b"common 1\r\n",
      "share/tool-1/lib/mod.dll": b"module 1.0" * 50, "share/tool-1/data.txt": b"data\r\n",
      "legacy.hlp": b"old help"}
V2 = dict(V1, **{"app.exe": b"MZ app 2.0" * 200, "share/tool-1/lib/mod.dll": b"module 2.0" * 60})
V3 = {"app.exe": b"MZ app 3.0" * 200, "share/common.txt": b"common 3\r\n"}
DROPPED = ["share/tool-1/lib/mod.dll", "share/tool-1/data.txt", "legacy.hlp"]
CHANGED_HELP = b"help the user rewrote"


def snapshot(folder):
    """Every file and folder below FOLDER: files with their content, folders as None."""
    return {p.relative_to(folder).as_posix(): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


def trash():
    return kit.TRASH / "Trash"


def marker(case):
    """How the case folder shows in a recycled file's original path, whichever
    way the system spells the drive."""
    return "/" + case.dir.relative_to(kit.DRIVE_C).as_posix() + "/"


def recycled(case):
    """The files of this case in the recycle bin: {path relative to the case: content}."""
    info = trash() / "info"
    found = {}
    for entry in sorted(info.glob("*.trashinfo")) if info.is_dir() else []:
        for line in entry.read_text(errors="replace").splitlines():
            path = unquote(line[len("Path="):]) if line.startswith("Path=") else ""
            if marker(case) in path:
                stored = trash() / "files" / entry.name[:-len(".trashinfo")]
                found[path.split(marker(case), 1)[1]] = stored.read_bytes()
    return found


def forget_recycled(case):
    info = trash() / "info"
    for entry in list(info.glob("*.trashinfo")) if info.is_dir() else []:
        if marker(case) in unquote(entry.read_text(errors="replace")):
            stored = trash() / "files" / entry.name[:-len(".trashinfo")]
            if stored.is_dir():
                shutil.rmtree(stored)
            else:
                stored.unlink(missing_ok=True)
            entry.unlink(missing_ok=True)


UNINSTALL_KEY = "SelfpatchRemovalsTest"
PROJECT = ('[product]\nname = "Sample"\nfrom = "1.0"\nto = "3.0"\n'
           '[texts]\nuninstall_keys = "%s"\n' % UNINSTALL_KEY)


@pytest.fixture
def registered(case):
    """The product's folder, named by its uninstall entry."""
    key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + UNINSTALL_KEY
    product = case.path("product")
    kit.reg("add", key, "/v", "InstallLocation", "/d", kit.to_windows(product))
    yield product
    kit.reg("delete", key, check=False)


@pytest.fixture
def update(case, registered):
    for name, files in (("v1", V1), ("v2", V2), ("v3", V3)):
        write_folder(case.path(name), files)
    case.path("product.toml").write_text(PROJECT + '[folders]\nnew = "v3"\nold = ["v1", "v2"]\n')
    built = kit.run_tool("linux", "build", case.path("product.toml"), "-o", case.path("update.exe"),
                         "--stub", kit.SFX, "--zopfli-iterations", "0")
    assert built.returncode == 0, built.stderr
    assert "3 removed (4 removal records), 0 kept" in built.stdout, built.stdout
    forget_recycled(case)
    yield case
    forget_recycled(case)


@pytest.mark.parametrize("installed", [V1, V2], ids=["from 1.0", "from 2.0"])
def test_dropped_files_go_to_the_recycle_bin_and_a_changed_one_stays(update, installed, no_leftovers):
    case = update
    product = case.path("product")
    write_folder(product, dict(installed, **{"legacy.hlp": CHANGED_HELP}))
    predicted = kit.run_tool("linux", "verify", case.path("update.exe"), "--from", product)
    assert predicted.returncode == 0, predicted.stdout + predicted.stderr
    for name, action in (("mod.dll", "removed"), ("data.txt", "removed"), ("legacy.hlp", "kept")):
        assert any(name in line and action in line for line in predicted.stdout.splitlines()), \
            predicted.stdout

    kept_path = kit.to_windows(product / "legacy.hlp")
    run = run_with_boxes(case.path("update.exe"), script=["Yes", "OK", "OK"])

    assert run.exit_code == 0, run.texts
    assert any("changed after it was installed and is kept" in text and kept_path in text
               for text in run.texts), run.texts
    expected = {"app.exe": V3["app.exe"], "legacy.hlp": CHANGED_HELP, "share": None,
                "share/common.txt": V3["share/common.txt"]}
    assert snapshot(product) == expected, "share/tool-1 and share/tool-1/lib are gone, share stays"
    in_bin = recycled(case)
    for name in DROPPED[:2]:
        assert in_bin.get("product/" + name) == installed[name]
    assert "product/legacy.hlp" not in in_bin

    # A second run finds nothing to remove: it changes nothing and recycles nothing.
    again = kit.run(case.path("update.exe"), "/s")
    assert again.code == 0
    assert snapshot(product) == expected
    assert recycled(case) == in_bin


def test_a_dropped_file_already_gone_and_one_kept_by_the_project(case, registered, no_leftovers):
    """`remove = false` for one file keeps it; a dropped file that is not
    installed is no failure."""
    for name, files in (("v1", V1), ("v3", V3)):
        write_folder(case.path(name), files)
    case.path("product.toml").write_text(
        PROJECT + '[folders]\nnew = "v3"\nold = ["v1"]\n[pack]\nsilent = true\n'
        '[[files]]\npath = "legacy.hlp"\nremove = false\n')
    built = kit.run_tool("linux", "build", case.path("product.toml"), "-o", case.path("update.exe"),
                         "--stub", kit.SFX, "--zopfli-iterations", "0")
    assert built.returncode == 0, built.stderr
    assert "1 file(s) only in old versions kept (remove = false)" in built.stdout + built.stderr
    product = case.path("product")
    installed = dict(V1)
    del installed["share/tool-1/data.txt"]
    write_folder(product, installed)
    forget_recycled(case)

    run = kit.run(case.path("update.exe"))

    assert run.code == 0
    assert snapshot(product) == {"app.exe": V3["app.exe"], "legacy.hlp": V1["legacy.hlp"], "share": None,
                                 "share/common.txt": V3["share/common.txt"]}
    # The replaced copies go there too; of the dropped files only the one removed.
    assert set(recycled(case)) == {"product/app.exe", "product/share/common.txt",
                                   "product/share/tool-1/lib/mod.dll"}
    forget_recycled(case)
