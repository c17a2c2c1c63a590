"""Only the product's files, never through a link.

The product folder is named to the installer through the registry (key 9), so
it is the run's one candidate folder. Files that lie elsewhere (beside the
installer, in the system folder, at the product's root under the last part of
a longer name) are strangers: the installer must neither replace nor recycle
them, nor make new files beside them, and `verify` tells the same story. A
link below the product folder (a linked folder, a linked file, or a folder
swapped for a link while the run waits in a box) is reported and counted,
and nothing it leads to changes. The links are Unix links, which Wine shows
as reparse points (folders) or resolves (files).
"""
import os
import shutil

import pytest

import kit
from boxes import run_with_boxes
from test_verify import crc32, verify

OLD = bytes(range(256)) * 12
NEW = OLD[:700] + b"the new version of the file" + OLD[700:2900]
STRANGER = b"somebody else's file, not the product's\r\n" * 40
TEXTS = {"0": "Safe", "2": "2.0", "5": "%s %s", "8": "%s %s: incomplete",
         "23": "missing %s", "25": "other version %s", "26": "cannot open %s (%u)"}


@pytest.fixture
def registry_key(case):
    key = r"Software\SelfpatchSafeWalk." + case.dir.name[-40:]
    yield key
    kit.reg("delete", "HKCU\\" + key, check=False)


def build(case, registry_key, records, silent=True, folder="downloads", texts=None):
    """The installer in the case's FOLDER (which is on its search path), the
    product folder named through the registry."""
    case.path("old").write_bytes(OLD)
    case.path("new").write_bytes(NEW)
    texts = dict(TEXTS, **(texts or {}), **{"9": registry_key + r"\Path"})
    patch = kit.assemble({"texts": texts, "records": records}, case.path("update.dif"))
    case.path(folder).mkdir(exist_ok=True)
    installer = kit.pack(patch, case.path(folder) / "update.exe", silent=silent)
    product = case.path("product")
    product.mkdir()
    (product / "app.exe").write_bytes(OLD)
    kit.reg("add", "HKCU\\" + registry_key, "/v", "Path", "/t", "REG_SZ", "/d",
            kit.to_windows(product) + r"\app.exe")
    return patch, installer, product


def versioned(name, flags=0):
    """A delta from OLD to NEW and NEW's full content (any copy is replaced)."""
    return [{"name": name, "old": {"file": "old"}, "new": {"file": "new"}, "flags": flags},
            {"name": name, "content": {"file": "new"}, "flags": flags}]


def snapshot(path):
    return path.read_bytes(), path.stat().st_mtime_ns


def system_folder():
    """The system folder that the installer under test sees: a 32-bit program
    on 64-bit Windows is shown syswow64 as system32."""
    windows = kit.DRIVE_C / "windows"
    if not kit.is_64bit_program(kit.SFX) and (windows / "syswow64").is_dir():
        return windows / "syswow64"
    return windows / "system32"


STRANGERS = {
    # name the patch creates, where a stranger lies (relative to the case), what else is new
    "beside the installer": ("advhelper.dll", "downloads/advhelper.dll"),
    "in the system folder": ("riched20.dll", None),
    "at the product's root, for a name with folders": ("sub\\readme.txt", "product/readme.txt"),
}


@pytest.mark.parametrize("kind", STRANGERS)
def test_a_strangers_file_is_never_taken_for_the_products(case, registry_key, kind):
    name, where = STRANGERS[kind]
    records = versioned("app.exe") + versioned(name) + [{"name": "later.dat", "content": "made after"}]
    patch, installer, product = build(case, registry_key, records)
    stranger = case.path(where) if where else system_folder() / name
    if where:
        stranger.parent.mkdir(exist_ok=True)
        stranger.write_bytes(STRANGER)
    before = snapshot(stranger)
    outside = sorted(p.name for p in stranger.parent.iterdir())

    code, report = verify(patch, product)
    assert code == 0, report
    assert [row["action"] for row in report["rows"]] == ["delta", "created", "created"]

    assert kit.run(installer).code == 0
    assert snapshot(stranger) == before
    if stranger.parent != product:
        assert sorted(p.name for p in stranger.parent.iterdir()) == outside
    created = product / name.replace("\\", "/")
    assert created.read_bytes() == NEW
    # The next new file goes into the folder the last one was made in: the product's.
    assert (product / "later.dat").read_bytes() == b"made after"
    assert (product / "app.exe").read_bytes() == NEW


def make_links(case, product):
    """lib -> a folder outside the product; data.dll -> a file outside it."""
    outside = case.path("outside")
    outside.mkdir()
    (outside / "core.dll").write_bytes(OLD)
    (outside / "data.dll").write_bytes(OLD)
    os.symlink(outside, product / "lib")
    os.symlink(outside / "data.dll", product / "data.dll")
    return outside


def outside_state(outside):
    return {p.name: snapshot(p) for p in sorted(outside.iterdir())}


def test_links_below_the_product_are_reported_and_nothing_outside_changes(case, registry_key):
    records = (versioned("app.exe") + versioned("lib\\core.dll") + versioned("data.dll")
               + [{"name": "lib\\plugin.dll", "content": "a new plug-in"}])
    patch, installer, product = build(case, registry_key, records)
    outside = make_links(case, product)
    before = outside_state(outside)

    code, report = verify(patch, product)
    assert code == 1
    assert [(row["name"], row["action"]) for row in report["rows"]] == [
        ("app.exe", "delta"), ("lib\\core.dll", "behind a link"), ("data.dll", "behind a link"),
        ("lib\\plugin.dll", "behind a link")]

    assert kit.run(installer).code == 200  # app.exe updated, three files not
    assert outside_state(outside) == before
    assert (product / "app.exe").read_bytes() == NEW
    assert os.path.islink(product / "lib") and os.path.islink(product / "data.dll")


def test_a_folder_swapped_for_a_link_while_a_box_waits_is_not_written_through(case, registry_key):
    records = ([{"name": "app.exe", "old": {"file": "old"}, "new": {"file": "new"}}]
               + versioned("lib\\core.dll"))
    _, installer, product = build(case, registry_key, records, silent=False,
                                  texts={"6": "Update %s %s to %s?%s"})
    (product / "app.exe").write_bytes(STRANGER)  # another version: a box to wait in
    (product / "lib").mkdir()
    (product / "lib" / "core.dll").write_bytes(OLD)
    outside = case.path("outside")
    outside.mkdir()
    (outside / "core.dll").write_bytes(OLD)
    before = outside_state(outside)

    def swap(_box):
        shutil.rmtree(product / "lib")
        os.symlink(outside, product / "lib")

    product_win = kit.to_windows(product)
    run = run_with_boxes(installer, script=["Yes", ("OK", swap), "OK"])
    assert run.texts[1:] == [f"other version {product_win}\\app.exe",
                             f"cannot open {product_win}\\lib\\core.dll (1920)"]
    assert run.exit_code == 107
    assert outside_state(outside) == before
