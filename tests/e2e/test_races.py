"""A user who may write into the product's folder, racing the installer.

The installer runs elevated; the user may not. Wherever the user can write
into the product's folder, they can rename a folder away between the
installer's check of a path and its act on it, and put a link to another
folder in its place. The installer holds every folder it works in open
without delete sharing from its first look until the walk ends, so the rename
fails; the user's attack is played by a Windows program (fileop), for which
Wine keeps the sharing rules (Wine's own Unix side does not, and no Windows
user has it). Since Wine makes no links for Windows programs, the link itself
is planted from Unix once the rename went through. In every case nothing
outside the product changes.

Also here: links and hard links planted under the installer's temporary
names, waiting files planted where the product is not, and copies on the
search path when the registry names the product.
"""
import os
import shutil
import threading
import time

import pytest

import kit
import killpoints

OLD = bytes(range(256)) * 12
NEW = OLD[:700] + b"the new version of the file" + OLD[700:2900]
DROPPED = b"a file the new version drops\r\n" * 30
OUTSIDE = b"somebody else's file, outside the product\r\n" * 30
TEXTS = {"0": "Races", "2": "2.0", "5": "%s %s", "8": "%s %s: incomplete",
         "23": "missing %s", "25": "other version %s", "26": "cannot open %s (%u)"}
MODES = {"file by file": {}, "all or nothing": {"18": "all-or-nothing"}}
FILEOP = kit.WIN_BIN / "fileop.exe"
SHARING_VIOLATION = 32


@pytest.fixture
def registry_key(case):
    key = r"Software\SelfpatchRaces." + case.dir.name[-40:]
    yield key
    kit.reg("delete", "HKCU\\" + key, check=False)


def versioned(name):
    """A delta from OLD to NEW and NEW's full content."""
    return [{"name": name, "old": {"file": "old"}, "new": {"file": "new"}},
            {"name": name, "content": {"file": "new"}}]


class Product:
    """app.exe, lib\\core.dll and sub\\old.dat (which the new version drops)
    in a product folder that the registry names; OUTSIDE holds a file of the
    same name for each, the files a link would lead to."""

    def __init__(self, case, registry_key, mode, stub=kit.SFX, extra_records=()):
        self.case = case
        for name, content in (("old", OLD), ("new", NEW)):
            case.path(name).write_bytes(content)
        records = (versioned("app.exe") + versioned("lib\\core.dll")
                   + [{"name": "sub\\old.dat", "remove": {"file": "dropped"}}, *extra_records])
        case.path("dropped").write_bytes(DROPPED)
        texts = dict(TEXTS, **MODES[mode], **{"9": registry_key + r"\Path"})
        patch = kit.assemble({"texts": texts, "records": records}, case.path("update.dif"))
        self.installer = kit.pack(patch, case.path("update.exe"), silent=True, stub=stub)
        self.folder = case.path("product")
        self.outside = case.path("outside")
        kit.reg("add", "HKCU\\" + registry_key, "/v", "Path", "/t", "REG_SZ", "/d",
                kit.to_windows(self.folder) + r"\app.exe")

    def lay_old(self):
        """The old version in the product and OUTSIDE's files, afresh."""
        for folder in (self.folder, self.outside):
            shutil.rmtree(folder, ignore_errors=True)
        for name, content in (("app.exe", OLD), ("lib/core.dll", OLD), ("sub/old.dat", DROPPED)):
            for folder in (self.folder, self.outside):
                path = folder / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(content)
        (self.outside / "old.dat").write_bytes(OUTSIDE)
        (self.outside / "core.dll").write_bytes(OLD)
        # Read-only, so that its attributes change before it gives way.
        (self.folder / "lib/core.dll").chmod(0o444)

    def outside_state(self):
        return {p.relative_to(self.outside).as_posix(): (p.read_bytes(), p.stat().st_mtime_ns)
                for p in sorted(self.outside.rglob("*")) if p.is_file()}

    def is_new(self):
        return ((self.folder / "app.exe").read_bytes() == NEW
                and (self.folder / "lib/core.dll").read_bytes() == NEW
                and not (self.folder / "sub/old.dat").exists())

    def swap(self, folder):
        """The user's attack on FOLDER (relative to the product): renamed away
        by a Windows program, then a link to OUTSIDE in its place. Returns the
        rename's exit code (0: it went through and the link is there)."""
        path = self.folder / folder
        moved = path.with_name(path.name + ".moved")
        code = kit.exit_code(FILEOP, "rename", kit.to_windows(path), kit.to_windows(moved))
        if code == 0:
            os.symlink(self.outside, path)
        return code

    def swap_when_free(self, folder, stop):
        """As swap, trying the rename again and again until it goes through or
        the file STOP appears; the link is planted the moment the folder is
        gone (Unix sees the rename at once). Returns how often the system
        refused the rename."""
        path = self.folder / folder
        moved = path.with_name(path.name + ".moved")
        planter = threading.Thread(target=plant_link_when_moved, args=(path, moved, self.outside, stop))
        planter.start()
        run = kit.run(FILEOP, "rename-loop", kit.to_windows(path), kit.to_windows(moved),
                      kit.to_windows(stop))
        planter.join(60)
        return int(run.stdout.split("refused=")[1].split()[0])


def plant_links_at(log, target, stop):
    """Puts a link to TARGET wherever the log LOG is about to be, or is,
    again and again until STOP appears (Unix ignores Windows sharing: the
    run's own file is unlinked from under it)."""
    while not stop.exists():
        try:
            if os.path.lexists(log) and not os.path.islink(log):
                os.unlink(log)
            if not os.path.lexists(log):
                os.symlink(target, log)
        except OSError:
            pass
        time.sleep(0.0005)


def plant_link_when_moved(path, moved, target, stop):
    """Puts a link to TARGET at PATH as soon as PATH was renamed to MOVED
    (until STOP appears); the run may have made PATH again first."""
    while not stop.exists():
        if moved.exists():
            try:
                os.symlink(target, path)
            except FileExistsError:
                pass
            return
        time.sleep(0.0005)


def pause_point(product, pick):
    """The number of the call that PICK chooses among those an undisturbed run
    of the kill-point build reaches."""
    log = product.case.path("calls.log")
    product.lay_old()
    assert kit.exit_code(product.installer, env={"SP_KILL_LOG": kit.to_windows(log)}) == 0
    calls = killpoints.logged_calls(log)
    log.unlink()
    return pick(calls)


def first(name, *path_ends):
    """The first call NAME on a path with the first of PATH_ENDS that has one
    (all or nothing recycles the targets in one call, named after the first)."""
    def pick(calls):
        for path_end in path_ends:
            try:
                return killpoints.first_call(calls, name, path_end).number
            except StopIteration:
                continue
        raise AssertionError(f"no call {name} on {path_ends}")
    return pick


def once_held(folder):
    """The call after the run, having made FOLDER for a new file, opened it to
    hold it."""
    def pick(calls):
        made = killpoints.first_call(calls, "CreateDirectory", folder)
        return next(call.number for call in calls if call.number > made.number
                    and call.name == "CreateFile" and call.path.lower().endswith(folder)) + 1
    return pick


# The moments between a check and an act, and the folder the user swaps then.
PAUSES = {
    "a dropped file's removal": (first("SetFileAttributes", "sub\\old.dat"), "sub"),
    "a dropped file's recycling": (first("RecycleFile", "sub\\old.dat"), "sub"),
    "a target handing over": (first("SetFileAttributes", "lib\\core.dll"), "lib"),
    "a target's recycling": (first("RecycleFile", "lib\\core.dll", "app.exe"), "lib"),
    "a new file taking its place": (first("MoveFile", "lib\\core.dll.~up"), "lib"),
    "a folder just made": (once_held("newdir"), "newdir"),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("moment", PAUSES)
def test_a_folder_cannot_be_swapped_for_a_link_while_the_run_acts_in_it(
        case, registry_key, mode, moment):
    pick, folder = PAUSES[moment]
    product = Product(case, registry_key, mode, stub=killpoints.SFX,
                      extra_records=[{"name": "newdir\\new.dat", "content": "a new file"}])
    at = pause_point(product, pick)
    product.lay_old()
    before = product.outside_state()
    swapped = {}

    def attack():
        swapped["code"] = product.swap(folder)

    code = killpoints.run_paused(lambda env: kit.exit_code(product.installer, env=env),
                                 at, case.path("paused"), attack)
    assert swapped["code"] == SHARING_VIOLATION, "the folder could be renamed while the run held it"
    assert product.outside_state() == before
    assert code == 0 and product.is_new()
    assert (product.folder / "newdir/new.dat").read_bytes() == b"a new file"


@pytest.mark.parametrize("mode", MODES)
def test_a_folder_swapped_between_its_making_and_its_hold_is_refused(case, registry_key, mode):
    """A folder cannot be made and opened at once: the user may swap it in
    between, and the run finds out when it opens it."""
    product = Product(case, registry_key, mode, stub=killpoints.SFX,
                      extra_records=[{"name": "newdir\\new.dat", "content": "a new file"}])
    at = pause_point(product, lambda calls: killpoints.first_call(
        calls, "CreateDirectory", "newdir").number + 1)
    product.lay_old()
    before = product.outside_state()
    swapped = {}

    def attack():
        swapped["code"] = product.swap("newdir")

    code = killpoints.run_paused(lambda env: kit.exit_code(product.installer, env=env),
                                 at, case.path("paused"), attack)
    assert swapped["code"] == 0 and code != 0
    assert product.outside_state() == before


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("kind", ["symbolic link", "hard link"])
def test_a_link_planted_under_a_temporary_name_is_refused_not_deleted_through(
        case, registry_key, mode, kind):
    product = Product(case, registry_key, mode)
    product.lay_old()
    victim = product.outside / "victim.txt"
    victim.write_bytes(OUTSIDE)
    planted = product.folder / "app.exe.~up"
    (os.symlink if kind == "symbolic link" else os.link)(victim, planted)
    before = product.outside_state()

    run = kit.run(product.installer)
    assert run.code == 107, run.described()
    assert product.outside_state() == before
    assert (product.folder / "app.exe").read_bytes() == OLD
    assert os.path.lexists(planted)


def test_a_waiting_file_behind_a_link_is_not_put_in_place(case, registry_key):
    """lib\\ links outside, where core.dll is missing and core.dll.~up holds
    the new version: the run must not rename it there."""
    product = Product(case, registry_key, "file by file")
    product.lay_old()
    (product.outside / "lib/core.dll").unlink()
    (product.outside / "lib/core.dll.~up").write_bytes(NEW)
    shutil.rmtree(product.folder / "lib")
    os.symlink(product.outside / "lib", product.folder / "lib")
    before = product.outside_state()

    kit.exit_code(product.installer)
    assert product.outside_state() == before


def test_a_waiting_file_beside_the_installer_is_not_taken(case):
    """No folder is known: a "<name>.~up" beside the installer is not an
    earlier run's to put in place, and nothing is made there."""
    for name, content in (("old", OLD), ("new", NEW)):
        case.path(name).write_bytes(content)
    records = versioned("app.exe") + [{"name": "lib\\core.dll", "content": "new library"}]
    patch = kit.assemble({"texts": TEXTS, "records": records}, case.path("update.dif"))
    downloads = case.path("downloads")
    downloads.mkdir()
    installer = kit.pack(patch, downloads / "update.exe", silent=True)
    (downloads / "app.exe.~up").write_bytes(NEW)

    assert kit.exit_code(installer) != 0
    assert sorted(p.name for p in downloads.iterdir()) == ["app.exe.~up", "update.exe"]


def test_the_search_path_only_finds_when_the_registry_names_the_product(case, registry_key):
    """The product lacks app.exe; the folder the installer lies in (on its
    search path) holds an old app.exe and the file the new version drops:
    they are another installation's and stay as they are."""
    product = Product(case, registry_key, "file by file")
    product.lay_old()
    (product.folder / "app.exe").unlink()
    stranger = case.path("app.exe")  # beside update.exe
    stranger.write_bytes(OLD)
    dropped = case.path("sub/old.dat")
    dropped.parent.mkdir()
    dropped.write_bytes(DROPPED)

    # The patch holds app.exe whole: it is made in the product's folder.
    assert kit.exit_code(product.installer) == 0
    assert stranger.read_bytes() == OLD and dropped.read_bytes() == DROPPED
    assert product.is_new()


ROUNDS = 20


@pytest.mark.parametrize("mode", MODES)
def test_a_user_racing_the_shipped_installer_changes_nothing_outside(case, registry_key, mode):
    """A user's program renames lib\\ and sub\\ away the moment it can, and a
    link to OUTSIDE takes their place, while the shipped installer runs; the
    log the run is asked for (/l) is replaced by a link to a file OUTSIDE
    again and again: round after round, whatever the timing, nothing outside
    changes."""
    product = Product(case, registry_key, mode,
                      extra_records=[{"name": f"lib\\extra{i:03}.dat", "content": f"extra {i}"}
                                     for i in range(150)])
    stop = case.path("stop")
    product.lay_old()
    started = time.monotonic()
    assert kit.exit_code(product.installer) == 0
    duration = time.monotonic() - started
    refused_rounds = 0
    for round_number in range(ROUNDS):
        product.lay_old()
        stop.unlink(missing_ok=True)
        swaps = {}

        def attack(folder):
            # Each round starts the user's program a little later into the run.
            time.sleep(duration * round_number / ROUNDS)
            swaps[folder] = product.swap_when_free(folder, stop)

        log = case.path("logs/update.log")
        log.parent.mkdir(exist_ok=True)
        (product.outside / "victim.log").write_bytes(OUTSIDE)
        before = product.outside_state()
        attackers = [threading.Thread(target=attack, args=(folder,)) for folder in ("lib", "sub")]
        attackers.append(threading.Thread(target=plant_links_at,
                                          args=(log, product.outside / "victim.log", stop)))
        for attacker in attackers:
            attacker.start()
        # The log's own name: to_windows resolves the links at it.
        code = kit.exit_code(product.installer, "/l", kit.to_windows(log.parent) + "\\update.log")
        stop.write_text("")
        for attacker in attackers:
            attacker.join(60)
        assert product.outside_state() == before, f"round {round_number}: {swaps}, exit {code}"
        refused_rounds += any(swaps.values())
        if os.path.islink(log):
            log.unlink()
    # The user's program met the run while it held a folder in some rounds.
    assert refused_rounds > 0
