"""The log of a run: a silent run with "/l PATH" that ends with 107 leaves a
log that says why (the folders looked in, the copy found with its CRC, the
CRCs the patch knows, the messages kept back, the exit code); a log that
cannot be written leaves the run exactly as it is without the switch; the
project's `[options] log` presets the log, and /l wins over the preset."""
import re

import pytest

import kit
from boxes import JAPANESE_LOCALE, run_with_boxes
from test_verify import crc32

pytestmark = pytest.mark.usefixtures("no_leftovers")

OLD = b"the installed version\r\n" * 40
NEW = b"the new version\r\n" * 40
UNKNOWN = b"a version of its own\r\n" * 3
TEXTS = {
    "0": "D\u00e9mo", "1": "1.0", "2": "2.0", "5": "%s %s update",
    "23": "File not found (%s)",
    "25": "The installed file is of another version and cannot be updated:\n%s",
    "31": "%s was not updated to version %s.",
}


class Product:
    """tool.dll installed in a folder that a registry value names (key 9)."""

    def __init__(self, case, installed):
        self.case = case
        self.folder = case.path("product")
        self.folder.mkdir(exist_ok=True)
        (self.folder / "tool.dll").write_bytes(installed)
        self.key = r"Software\SelfpatchRunLog\%s" % case.dir.name[-40:]
        kit.reg("add", "HKCU\\" + self.key, "/v", "Folder", "/t", "REG_SZ", "/d",
                kit.to_windows(self.folder))

    def installer(self, extra_texts=None, name="setup.exe"):
        patch = kit.assemble({
            "codepage": 1252,
            "texts": {**TEXTS, "9": self.key + r"\Folder", **(extra_texts or {})},
            "records": [{"name": "tool.dll", "old": {"hex": OLD.hex()},
                         "new": {"hex": NEW.hex()}}],
        }, self.case.path("update.dif"))
        return kit.pack(patch, self.case.path(name), silent=True)

    def files(self):
        return {p.name: p.read_bytes() for p in sorted(self.folder.iterdir())}

    def remove(self):
        kit.reg("delete", "HKCU\\" + self.key, check=False)


@pytest.fixture
def product(case):
    made = []

    def make(installed):
        made.append(Product(case, installed))
        return made[-1]

    yield make
    for item in made:
        item.remove()


def read_log(path):
    """The log's lines without their time of day; every line has one."""
    text = path.read_bytes().decode("utf-8")  # strictly UTF-8
    lines = text.split("\r\n")
    assert lines[-1] == ""
    for line in lines[:-1]:
        assert re.match(r"\d\d:\d\d:\d\d\.\d\d\d ", line), line
    return [line[13:] for line in lines[:-1]]


def code_page_of(lines):
    return int(re.search(r"texts in code page (\d+)", "\n".join(lines)).group(1))


def test_silent_run_ending_with_107_logs_why(case, product):
    item = product(UNKNOWN)
    installer = item.installer()
    log = case.path("run log.txt")  # a space: Wine puts the path in quotes
    code = kit.exit_code(installer, "/l", kit.to_windows(log), display=False)

    assert code == 107
    assert item.files() == {"tool.dll": UNKNOWN}
    lines = read_log(log)
    text = "\n".join(lines)
    folder = kit.to_windows(item.folder)
    unknown_crc, old_crc, new_crc = (crc32(x) for x in (UNKNOWN, OLD, NEW))
    assert lines[0].startswith("==== selfpatch installer: log of the run of ")
    assert re.search(r"^command line: .*setup\.exe /l \"[^\"]*run log\.txt\"$", text, re.M)
    # The product's texts, read in the run's code page, as UTF-8.
    product_name = "D\u00e9mo".encode("cp1252").decode("cp%d" % code_page_of(lines))
    assert "patch update.dif: %s 1.0 to 2.0" % product_name in lines
    # Read in each registry view the system has (named where it has two).
    assert re.search(r"^registry HKCU\\%s( \(\d\d-bit view\))?, value Folder: %s$"
                     % (re.escape(item.key), re.escape(folder)), text, re.M), text
    assert re.search(r"^candidate folders: .*%s" % re.escape(folder), text, re.M)
    assert re.search(r"^  looked for tool\.dll in .*: found %s" % re.escape(folder + "\\tool.dll"),
                     text, re.M)
    verdict = ("file tool.dll: copy %s\\tool.dll, size %d, CRC %08X: a version the patch does "
               "not know (its records take or make CRC %08X %08X), not updated, counted as a "
               "failure (" % (folder, len(UNKNOWN), unknown_crc, old_crc, new_crc))
    assert any(line.startswith(verdict) for line in lines), text
    # Every message the silent run kept back, as the user would have read it.
    assert ("message (error), not shown (silent): The installed file is of another version and "
            "cannot be updated: %s\\tool.dll" % folder) in lines
    assert ("message (error), not shown (silent): %s was not updated to version 2.0."
            % product_name) in lines
    assert lines[-1] == ("exit code 107: updating a file failed, or no file was updated and some "
                         "were missing or of another version")


def test_a_successful_run_logs_the_record_chosen(case, product):
    item = product(OLD)
    log = case.path("ok.log")
    assert kit.exit_code(item.installer(), "/L", kit.to_windows(log), display=False) == 0
    lines = read_log(log)
    old_crc, new_crc = crc32(OLD), crc32(NEW)
    assert ("  record: delta from size %d, CRC %08X to CRC %08X; made CRC %08X, as it should"
            % (len(OLD), old_crc, new_crc, new_crc)) in lines
    assert any(line.startswith("file tool.dll: copy %s\\tool.dll, size %d, CRC %08X: updated "
                               "through 1 record(s), now CRC %08X ("
                               % (kit.to_windows(item.folder), len(OLD), old_crc, new_crc))
               for line in lines)
    assert lines[-1] == "exit code 0: updated, or everything was already up to date"


def unwritable_logs(case):
    """Log paths that cannot be written: a missing folder, a folder, a file
    that another program holds locked, a name the file system refuses."""
    case.path("a folder").mkdir(exist_ok=True)
    return {
        "missing folder": kit.to_windows(case.path("no such folder")) + r"\run.log",
        "a folder": kit.to_windows(case.path("a folder")),
        "locked file": kit.to_windows(case.path("locked.log")),
        "bad name": kit.to_windows(case.dir) + r"\bad|name.log",
    }


@pytest.mark.parametrize("installed,expected_code", [(OLD, 0), (UNKNOWN, 107)])
def test_a_log_that_cannot_be_written_changes_nothing(case, product, installed, expected_code):
    item = product(installed)
    installer = item.installer()
    assert kit.exit_code(installer, display=False) == expected_code
    without_switch = item.files()

    case.path("locked.log").write_bytes(b"")
    holder = kit.FileHolder(case.path("locked.log"), case.dir, locked=True)
    # A full disk: the file opens, and its first write fails (ENOSPC).
    case.path("full.log").symlink_to("/dev/full")
    logs = dict(unwritable_logs(case), **{"full disk": kit.to_windows(case.path("full.log"))})
    try:
        for label, path in logs.items():
            (item.folder / "tool.dll").write_bytes(installed)
            code = kit.exit_code(installer, "/l", path, display=False)
            assert code == expected_code, label
            assert item.files() == without_switch, label
    finally:
        holder.release()
    assert case.path("locked.log").read_bytes() == b""
    assert not case.path("no such folder").exists()


def build_with_log_option(case, log_option):
    """An installer built from a project whose [options] log is LOG_OPTION."""
    for version, content in (("v1", OLD), ("v2", NEW)):
        case.path(version).mkdir(exist_ok=True)
        (case.path(version) / "tool.dll").write_bytes(content)
    case.path("product.toml").write_text(
        '[product]\nname = "Sample"\nfrom = "1.0"\nto = "2.0"\n'
        '[folders]\nnew = "v2"\nold = ["v1"]\n'
        '[options]\nlog = %s\n[pack]\nsilent = true\n' % log_option)
    out = case.path("update.exe")
    result = kit.run_tool("linux", "build", case.path("product.toml"), "-o", out, "--stub",
                          kit.SFX, "--zopfli-iterations", "0")
    assert result.returncode == 0, result.stderr
    return out


def test_project_option_presets_the_log_and_the_switch_wins(case):
    product = case.path("product")
    product.mkdir()
    env = {"WINEPATH": kit.to_windows(product)}
    # A relative preset is taken beside the installer program.
    installer = build_with_log_option(case, '"logs-%USERNAME%.LOG"')
    (product / "tool.dll").write_bytes(OLD)
    assert kit.exit_code(installer, env=env, display=False) == 0
    assert (product / "tool.dll").read_bytes() == NEW
    presets = list(case.dir.glob("logs-*.LOG"))
    assert len(presets) == 1, "one log beside the installer, %USERNAME% expanded"
    assert "%" not in presets[0].name
    lines = read_log(presets[0])
    assert "log preset by the patch, texts in code page %d" % code_page_of(lines) in lines
    assert lines[-1].startswith("exit code 0: ")

    # With /l the log goes where the switch says; the preset file gains nothing.
    before = presets[0].read_bytes()
    (product / "tool.dll").write_bytes(OLD)
    chosen = case.path("chosen.log")
    assert kit.exit_code(installer, "/l", kit.to_windows(chosen), env=env, display=False) == 0
    assert presets[0].read_bytes() == before
    assert "log asked for by the switch /l, texts in code page %d" % code_page_of(
        read_log(chosen)) in read_log(chosen)



def test_messages_shown_are_logged_with_their_answers(case, product):
    item = product(OLD)
    texts = {"6": "Update %s from %s to %s?%s", "7": "%s is now at version %s.",
             "12": "Updating...", "13": "Updating %s..."}
    patch = kit.assemble({"codepage": 1252,
                          "texts": {**TEXTS, "9": item.key + r"\Folder", **texts},
                          "records": [{"name": "tool.dll", "old": {"hex": OLD.hex()},
                                       "new": {"hex": NEW.hex()}}]}, case.path("update.dif"))
    installer = kit.pack(patch, case.path("window.exe"))
    log = case.path("window.log")
    run = run_with_boxes(installer, ["/l", kit.to_windows(log)], script=["Yes", "OK"])
    assert run.exit_code == 0
    lines = read_log(log)
    name = "D\u00e9mo".encode("cp1252").decode("cp%d" % code_page_of(lines))
    assert "message (question), shown, answered yes: Update %s from 1.0 to 2.0?" % name in lines
    assert "message (information), shown, answered OK: %s is now at version 2.0." % name in lines
    assert "progress: Updating tool.dll..." in lines
    assert lines.index("progress: Updating...") < lines.index("progress: Updating tool.dll...")


def test_texts_of_a_japanese_patch_are_logged_in_utf8(case, product):
    # Under Wine the system's code page follows the Unix locale: 932 here.
    item = product(UNKNOWN)
    name = "\u8868\u793a\u30bd\u30d5\u30c8"  # 表示ソフト: 0x5C as a trail byte twice
    patch = kit.assemble({"codepage": 932,
                          "texts": {"0": name, "1": "1.0", "2": "2.0", "5": "%s %s",
                                    "9": item.key + r"\Folder",
                                    "31": "%sを更新できませんでした。"},
                          "records": [{"name": "tool.dll", "old": {"hex": OLD.hex()},
                                       "new": {"hex": NEW.hex()}}]}, case.path("update.dif"))
    installer = kit.pack(patch, case.path("ja.exe"), silent=True)
    log = case.path("ja.log")
    code = kit.run(installer, "/l", kit.to_windows(log), display=False,
                   env=JAPANESE_LOCALE).code
    assert code == 107
    lines = read_log(log)
    assert code_page_of(lines) == 932
    assert "patch update.dif: %s 1.0 to 2.0" % name in lines
    assert "message (error), not shown (silent): %sを更新できませんでした。" % name in lines


def test_switch_area_presets_the_switch(case, product):
    # As /s and /k, /l may stand in the header switch area (pack --switches).
    item = product(OLD)
    log = kit.CASES / "area-preset.log"
    log.unlink(missing_ok=True)
    patch = kit.assemble({"codepage": 1252, "texts": {**TEXTS, "9": item.key + r"\Folder"},
                          "records": [{"name": "tool.dll", "old": {"hex": OLD.hex()},
                                       "new": {"hex": NEW.hex()}}]}, case.path("update.dif"))
    installer = kit.pack(patch, case.path("area.exe"),
                         switches=r" /s /l C:\sptests\area-preset.log")
    try:
        assert kit.exit_code(installer, display=False) == 0
        lines = read_log(log)
        assert lines[3].startswith("log asked for by the switch /l")
        assert lines[-1].startswith("exit code 0: ")
    finally:
        log.unlink(missing_ok=True)


def test_a_preset_that_names_no_log_file_is_not_written(case, product):
    # A patch made by hand may hold any text for key 39: the installer
    # writes a preset log only into a ".log" file.
    item = product(OLD)
    script = case.path("startup.bat")
    patch = kit.assemble({"codepage": 1252,
                          "texts": {**TEXTS, "9": item.key + r"\Folder",
                                    "39": kit.to_windows(script)},
                          "records": [{"name": "tool.dll", "old": {"hex": OLD.hex()},
                                       "new": {"hex": NEW.hex()}}]}, case.path("update.dif"))
    installer = kit.pack(patch, case.path("bat.exe"), silent=True)
    assert kit.exit_code(installer, display=False) == 0
    assert item.files() == {"tool.dll": NEW}
    assert not script.exists()
