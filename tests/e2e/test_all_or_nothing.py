"""All or nothing: a patch whose update_mode (key 18) says "all-or-nothing"
makes every file of the product ready beside its target, and checks it,
before it replaces any.

- A run that cannot update one file (of a version the patch does not know,
  missing, or to be created where a folder cannot be made) changes no
  installed file, leaves no temporary file and no folder it made, names the
  file in its message and ends with 107; the same patch file by file replaces
  what it can and ends with 200.
- Killed before each change to the file system in turn: until the first
  installed file is replaced every file is old; after that each file is new or
  has its verified new version waiting beside it; run again, the installer
  brings every file to the new version.
- Each call that changes the file system failing in turn (access denied),
  then a restart: every file is at one version, the same for all, unless the
  call failed while the files were being put in place; the normal run after
  it brings every file to the new version.
"""
import re
from pathlib import PureWindowsPath

import pytest

import kit
import killpoints
from test_failing_calls import check_failing_calls, failing_product
from test_interrupted_deferred_update import HeldProduct
from test_interrupted_update import TEXTS as KILL_TEXTS, Product, Target, kill_loops, \
    product_targets, rerun_faults, steps
from test_run_log import read_log

ALL_OR_NOTHING = {"18": "all-or-nothing"}

pytestmark = pytest.mark.usefixtures("no_leftovers")

TEXTS = {
    "0": "Demo", "1": "1.0", "2": "2.0", "5": "%s %s update",
    "23": "File not found (%s)",
    "25": "The installed file is of another version and cannot be updated:\n%s",
    "28": "Cannot create %s",
    "31": "%s was not updated to version %s.",
}

OLD = {"app.exe": b"MZ the program 1.0 " * 300, "core.dll": b"core library 1.0 " * 200,
       "lib.dll": b"a library 1.0 " * 150}
NEW = {"app.exe": b"MZ the program 2.0 " * 310, "core.dll": b"core library 2.0 " * 190,
       "lib.dll": b"a library 2.0 " * 160, "plugins\\extra\\new.dat": b"a file 2.0 adds\r\n" * 9}


def records():
    """The new file comes before lib.dll: its folder is made before lib.dll is
    found wanting, and must go again."""
    def delta(name):
        return {"name": name, "old": {"hex": OLD[name].hex()}, "new": {"hex": NEW[name].hex()}}
    added = "plugins\\extra\\new.dat"
    return [delta("app.exe"), delta("core.dll"),
            {"name": added, "content": {"hex": NEW[added].hex()}}, delta("lib.dll")]


def snapshot(folder):
    """Every file and folder below FOLDER: files with their content, folders as None."""
    return {p.relative_to(folder).as_posix(): (p.read_bytes() if p.is_file() else None)
            for p in sorted(folder.rglob("*"))}


class Installed:
    """The product in the case folder, found through a registry value (key 9)."""

    def __init__(self, case):
        self.case = case
        self.folder = case.path("product")
        self.key = r"Software\SelfpatchAllOrNothing\%s" % case.dir.name[-40:]
        kit.reg("add", "HKCU\\" + self.key, "/v", "Folder", "/t", "REG_SZ", "/d",
                kit.to_windows(self.folder))

    def lay(self, files):
        for name, content in files.items():
            path = self.folder / name.replace("\\", "/")
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)

    def installer(self, mode, made=None):
        texts = dict(TEXTS, **{"9": self.key + r"\Folder"}, **({"18": mode} if mode else {}))
        patch = kit.assemble({"codepage": 1252, "texts": texts, "records": made or records()},
                             self.case.path(f"update-{mode}.dif"))
        return kit.pack(patch, self.case.path(f"setup-{mode}.exe"), silent=True)

    def remove(self):
        kit.reg("delete", "HKCU\\" + self.key, check=False)


@pytest.fixture
def installed(case):
    made = Installed(case)
    yield made
    made.remove()


def unknown_version(installed):
    installed.lay({"lib.dll": b"a library the user rebuilt"})
    return "lib.dll"


def missing_file(installed):
    (installed.folder / "lib.dll").unlink()
    return "lib.dll"


def blocked_folder(installed):
    # A file where the new file's folder must be made.
    installed.lay({"plugins\\extra": b"a file named like the folder to make"})
    return "plugins\\extra"


@pytest.mark.parametrize("spoil", [unknown_version, missing_file, blocked_folder])
def test_a_file_that_cannot_be_updated_leaves_every_file_as_it_was(case, installed, spoil):
    installed.lay(OLD)
    (installed.folder / "plugins").mkdir()
    named = spoil(installed)
    before = snapshot(installed.folder)
    log = case.path("run.log")

    code = kit.exit_code(installed.installer("all-or-nothing"), "/l", kit.to_windows(log),
                         display=False)

    assert code == 107
    assert snapshot(installed.folder) == before, "no file replaced, made or left behind"
    lines = read_log(log)
    messages = [line for line in lines if line.startswith("message (")]
    assert any(named in line for line in messages), messages
    assert any(re.match(r"a file cannot be updated: the \d+ files made are deleted", line)
               for line in lines), lines


def added(*names):
    """Records that create each of NAMES."""
    return [{"name": name, "content": {"hex": (name.encode() + b" of 2.0\r\n").hex()}}
            for name in names]


# The files the new version adds, in the patch's order; a plain file named z
# stands where the last one's folder must be made. Only the first file of a
# folder finds it missing: the files after it come to a folder already made.
@pytest.mark.parametrize("names", [
    ("x\\a.txt", "x\\b.txt", "z\\last.txt"),
    ("x\\a.txt", "x\\y\\b.txt", "x\\y\\c.txt", "x\\d.txt", "z\\last.txt"),
    ("x\\y\\a.txt", "x\\b.txt", "x\\y\\c.txt", "z\\last.txt"),
], ids=["two-in-one-folder", "nested-made-later", "nested-made-at-once"])
def test_every_folder_made_goes_when_a_later_file_cannot_be_made(case, installed, names):
    installed.lay(OLD)
    installed.lay({"z": b"a file where a folder must be made"})
    before = snapshot(installed.folder)

    code = kit.exit_code(installed.installer("all-or-nothing", added(*names)), display=False)

    assert code == 107
    assert snapshot(installed.folder) == before, "no file replaced, made or left behind"


def test_file_by_file_replaces_what_it_can(case, installed):
    installed.lay(OLD)
    unknown_version(installed)

    assert kit.exit_code(installed.installer("file-by-file"), display=False) == 200
    after = snapshot(installed.folder)
    assert after["app.exe"] == NEW["app.exe"] and after["core.dll"] == NEW["core.dll"]
    assert after["lib.dll"] == b"a library the user rebuilt"


@pytest.mark.parametrize("mode", ["all-or-nothing", None])
def test_a_product_that_can_be_updated_is_updated_whole(case, installed, mode):
    """With every file ready, all or nothing ends as file by file (or a patch
    without the mode) does."""
    installed.lay(OLD)
    assert kit.exit_code(installed.installer(mode), display=False) == 0
    assert {name: content for name, content in snapshot(installed.folder).items()
            if content is not None} == {name.replace("\\", "/"): content
                                        for name, content in NEW.items()}


# --- interrupted runs --------------------------------------------------------

# New files in new folders, each folder receiving more than one: plugins is
# made for a.dat, plugins\extra for b.dat, and c.dat finds it made.
NESTED = ("plugins\\a.dat", "plugins\\extra\\b.dat", "plugins\\extra\\c.dat")


def with_nested_new_files(targets):
    return targets + [Target(name, "full", [b"", name.encode() * 40], None) for name in NESTED]


def folders(tree):
    return {p.relative_to(tree).as_posix() for p in tree.rglob("*") if p.is_dir()}


def new_version_folders(product):
    """The folders the product has at the new version: those installed, and
    those the new files need."""
    needed = {parent.as_posix() for t in product.targets
              for parent in PureWindowsPath(t.name).parents if parent.name}
    return folders(product.case.path("pristine")) | needed


class AllOrNothingProduct(Product):
    def __init__(self, case):
        super().__init__(case, with_nested_new_files(product_targets()),
                         dict(KILL_TEXTS, **ALL_OR_NOTHING))

    def held(self, target, folder):
        """Whether the target's new version waits, whole, beside it."""
        path = self.path(target, folder)
        return any(p.exists() and p.read_bytes() == target.new
                   for p in (path.with_name(path.name + ".~up"),
                             path.with_name(path.name + ".~up.~up")))


def first_placement(product, calls):
    """The first call that changes an installed file itself: where the files
    made ready begin to take their places."""
    folder = kit.to_windows(product.folder).lower() + "\\"
    names = {folder + t.name.lower() for t in product.targets}
    return next(call for call in calls
                if call.name in ("RecycleFile", "DeleteFile", "MoveFile")
                and call.path.lower() in names)


@pytest.fixture
def killable(case):
    product = AllOrNothingProduct(case)
    log = case.path("kill.log")
    product.install_old()
    assert product.run(product.killable, SP_KILL_LOG=kit.to_windows(log)) == 0
    product.calls = killpoints.changes(killpoints.logged_calls(log))
    return product


def test_a_run_killed_anywhere_leaves_the_product_old_or_ready_and_the_next_run_ends_it(
        killable, capsys):
    product = killable
    calls = product.calls
    placing = first_placement(product, calls)
    lines = kill_loops(product, calls, workers=2)
    product.forget_recycled()

    snapshots = product.case.path("snapshots")
    faults = []
    for call, line in zip(calls, lines, strict=True):
        where = f"killed before call {call.number}: {call.name} {call.path.replace(product.case.win, '')}"
        faults += [f"{where}: {fault}"
                   for fault in killpoints.kill_loop_line_faults(line, call.number)]
        killed = snapshots / str(call.number) / "killed"
        states = {t.name: product.state(t, killed) for t in product.targets}
        if call.number <= placing.number:
            changed = {t.name: states[t.name] for t in product.targets
                       if states[t.name] != ("old" if steps(t) else "new")}
            if changed:
                faults.append(f"{where}: changed before any file was to be placed: {changed}")
        else:
            unready = [t.name for t in product.targets
                       if states[t.name] == "old" and steps(t) and not product.held(t, killed)]
            wrong = {n: s for n, s in states.items() if s not in ("old", "new", "recoverable")}
            if unready or wrong:
                faults.append(f"{where}: neither new nor ready {unready}, {wrong}")
        faults += rerun_faults(product, snapshots, call.number, where)
        extra = folders(snapshots / str(call.number) / "rerun") - new_version_folders(product)
        if extra:
            faults.append(f"{where}: run again, left folders {sorted(extra)}")
    with capsys.disabled():
        print(f"\nall or nothing: {len(calls)} kill points, the first placement at call "
              f"{placing.number}")
    assert not faults, "\n".join(faults)


class AllOrNothingHeldProduct(HeldProduct):
    def __init__(self, case, made, texts=None):
        super().__init__(case, with_nested_new_files(made), dict(texts or {}, **ALL_OR_NOTHING))


# Leaving a file in use for the restart: when that fails too, the files before
# it are in place and the file stays old until the next run.
DEFERRALS = ("MoveFileEx", "WritePrivateProfileString")


def test_a_failing_call_leaves_the_product_at_one_version_after_the_restart(case, capsys):
    product = failing_product(case, AllOrNothingHeldProduct)
    calls = killpoints.changes(product.calls)
    placing = first_placement(product, calls)
    codes = check_failing_calls(product, calls, 5, capsys)
    faults = []
    for call, code in zip(calls, codes, strict=True):
        restarted = product.snapshots / str(call.number) / "restarted"
        states = {product.state(t, restarted) for t in product.targets}
        where = f"call {call.number} {call.name} failing, exit code {code}: after the restart {states}"
        if call.number < placing.number and code != 0 and states != {"old"}:
            faults.append(f"{where}; it failed before any file was to be placed")
        elif len(states) != 1 and not (call.name in DEFERRALS and code == 107):
            faults.append(where)
        # A folder whose removal is the call that fails stays, empty.
        left = folders(restarted) - folders(product.pristine)
        if call.number < placing.number and code != 0 and left and call.name != "RemoveDirectory":
            faults.append(f"call {call.number} {call.name} failing, exit code {code}: "
                          f"folders made and left {sorted(left)}")
    assert not faults, "\n".join(faults)
