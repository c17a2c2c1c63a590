"""A product whose keys live in either registry view of 64-bit Windows is found.

The test prefix is a 64-bit one, so it has both views: the one 32-bit programs
see (Wow6432Node, where 32-bit installers write) and the 64-bit one (where a
64-bit installer writes). The installer reads both whatever its own bitness:
for the shipped 32-bit program the 64-bit view is the other one, for the
64-bit test twin (which stands in for it) the 32-bit view is, so each case
below is read through the view its build does not see by default in one of
the two builds. Which folder %ProgramFiles% names depends on the view the value
comes from, not on the program reading it: those cases check both builds alike.

The product folders are on no search path: a silent run finds them through
the registry or not at all.
"""
import shutil

import pytest

import kit

UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
OLD = b"".join(b"line %04d of the first version\r\n" % i for i in range(300))
NEW = OLD.replace(b"line 0100", b"LINE 0100") + b"added in the second version\r\n"
# The program folders of a 64-bit prefix as each view's ProgramFilesDir names them.
PROGRAM_FOLDERS = {64: "Program Files", 32: "Program Files (x86)"}


class Registry:
    """Keys written for one test, in the view each was written in; removed at the end."""

    def __init__(self, case):
        self.name = "SelfpatchTest." + case.dir.name[-40:]
        self.written = []

    def add(self, key, name, data, view, kind="REG_SZ"):
        self.written.append((key, view))
        kit.reg("add", key, "/v", name, "/t", kind, "/d", data, view=view)

    def uninstall_entry(self, view, **values):
        for name, data in values.items():
            self.add(UNINSTALL + "\\" + self.name, name, data, view)
        return self.name

    def remove(self):
        for key, view in self.written:
            kit.reg("delete", key, check=False, view=view)


@pytest.fixture
def registry(case):
    keys = Registry(case)
    yield keys
    keys.remove()


def install(folder):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "app.exe").write_bytes(OLD)
    return folder / "app.exe"


def installer(case, texts):
    (case.dir / "old").write_bytes(OLD)
    (case.dir / "new").write_bytes(NEW)
    # With a text for a missing file, a silent run that finds nothing ends with 107.
    patch = kit.assemble({"texts": dict({"0": "Demo", "1": "1.0", "2": "2.0", "23": "missing %s"}, **texts),
                          "records": [{"name": "app.exe", "old": {"file": "old"},
                                       "new": {"file": "new"}}]},
                         case.path("update.dif"))
    return kit.pack(patch, case.path("setup.exe"), silent=True)


@pytest.mark.parametrize("view", [64, 32])
def test_uninstall_entry_in_either_view(case, registry, view):
    app = install(case.path("product"))
    entry = registry.uninstall_entry(view, InstallLocation=kit.to_windows(app.parent) + "\\")
    assert kit.exit_code(installer(case, {"3": entry})) == 0
    assert app.read_bytes() == NEW


@pytest.mark.parametrize("view", [64, 32])
def test_install_folder_key_in_either_view(case, registry, view):
    app = install(case.path("product"))
    key = r"HKLM\SOFTWARE\%s" % registry.name
    registry.add(key, "InstallDir", kit.to_windows(app.parent), view)
    assert kit.exit_code(installer(case, {"9": key[len("HKLM\\"):] + r"\InstallDir"})) == 0
    assert app.read_bytes() == NEW


@pytest.mark.parametrize("view,variable", [(64, "ProgramFiles"), (32, "ProgramFiles"),
                                           (32, "ProgramW6432")])
def test_program_files_is_the_folder_of_the_values_view(case, registry, view, variable):
    # A 64-bit installer writes %ProgramFiles% meaning "Program Files", a 32-bit
    # one meaning "Program Files (x86)"; %ProgramW6432% is the 64-bit folder.
    named = 64 if variable == "ProgramW6432" else view
    folder = kit.DRIVE_C / PROGRAM_FOLDERS[named] / ("sp-" + case.dir.name[-40:])
    decoy_folder = kit.DRIVE_C / PROGRAM_FOLDERS[96 - named] / folder.name
    try:
        app = install(folder)
        decoy = install(decoy_folder)
        entry = registry.uninstall_entry(view)
        registry.add(UNINSTALL + "\\" + entry, "DisplayIcon",
                     r"%%%s%%\%s\app.exe,0" % (variable, folder.name), view, kind="REG_EXPAND_SZ")
        assert kit.exit_code(installer(case, {"3": entry})) == 0
        assert app.read_bytes() == NEW
        assert decoy.read_bytes() == OLD
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(decoy_folder, ignore_errors=True)


def test_entries_in_both_views_both_copies_are_updated(case, registry):
    # Every copy of a known old version in the folders found is updated.
    app32 = install(case.path("product32"))
    app64 = install(case.path("product64"))
    registry.uninstall_entry(64, InstallLocation=kit.to_windows(app64.parent))
    entry = registry.uninstall_entry(32, InstallLocation=kit.to_windows(app32.parent))
    assert kit.exit_code(installer(case, {"3": entry})) == 0
    assert app32.read_bytes() == NEW
    assert app64.read_bytes() == NEW


@pytest.mark.parametrize("view,found", [(32, True), (64, False)])
def test_the_9x_family_reads_its_one_view(case, registry, view, found):
    # Wine reports the 9x family to a program set to that version; there the
    # installer reads the one view a 32-bit program sees, as it always did.
    # (Wine itself seems to ignore the access mask of such a program: the 64-bit
    # view stays out of its reach even with the view flags, so this shows the
    # outcome, not that no flag is passed.)
    if kit.is_64bit_program(kit.SFX):
        pytest.skip("the 64-bit twin never runs on the 9x family, and set to win98 under Wine it "
                    "does not reach the 32-bit view it asks for: this runs with the 32-bit "
                    "installer only")
    app = install(case.path("product"))
    entry = registry.uninstall_entry(view, InstallLocation=kit.to_windows(app.parent))
    exe_name = "setup-9x-%s.exe" % case.dir.name[-40:]
    setup = installer(case, {"3": entry}).rename(case.path(exe_name))
    app_defaults = "HKCU\\Software\\Wine\\AppDefaults\\" + exe_name
    registry.add(app_defaults, "Version", "win98", 32)
    assert kit.exit_code(setup) == (0 if found else 107)
    assert app.read_bytes() == (NEW if found else OLD)
