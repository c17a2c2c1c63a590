"""The log of a run: a silent run with "/l PATH" that ends with 107 leaves a
log that says why (the folders looked in, the copy found with its CRC, the
CRCs the patch knows, the messages kept back, the exit code); a log that
cannot be written leaves the run exactly as it is without the switch; the
project's `[options] log` presets the log, and /l wins over the preset. An
elevated run writes its log only into a plain file of its own: never through
a link or into a file that another name shares, and a preset only below the
installer's folder or on a drive."""
import os
import re
import resource
import signal
import subprocess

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


# A log that has reached the largest file the run may write: with writes
# beyond RLIMIT_FSIZE failing (and its signal ignored, as the run inherits it),
# the file opens and its first line fails as on a full disk. The other files
# of the run are far smaller.
FULL_LOG_SIZE = 256 * 1024


def exit_code_on_a_full_disk(installer, *args):
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (FULL_LOG_SIZE, FULL_LOG_SIZE))

    command = ["wine", str(kit.RUNWAIT), kit.to_windows(installer), *args]
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    result = subprocess.run(command, capture_output=True, text=True, timeout=120,
                            env=environment, preexec_fn=limit_file_size)
    return kit.runwait_code(result.stdout, result.stderr, result.returncode, command)


@pytest.mark.parametrize("installed,expected_code", [(OLD, 0), (UNKNOWN, 107)])
def test_a_log_that_cannot_be_written_changes_nothing(case, product, installed, expected_code):
    item = product(installed)
    installer = item.installer()
    assert kit.exit_code(installer, display=False) == expected_code
    without_switch = item.files()

    case.path("locked.log").write_bytes(b"")
    holder = kit.FileHolder(case.path("locked.log"), case.dir, locked=True)
    # A device behind a link: refused as both.
    case.path("device.log").symlink_to("/dev/full")
    logs = dict(unwritable_logs(case), **{"device": kit.to_windows(case.path("device.log"))})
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

    full = case.path("full.log")
    full.write_bytes(b"x" * FULL_LOG_SIZE)
    (item.folder / "tool.dll").write_bytes(installed)
    assert exit_code_on_a_full_disk(installer, "/l", kit.to_windows(full)) == expected_code
    assert item.files() == without_switch
    assert full.read_bytes() == b"x" * FULL_LOG_SIZE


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


SCRIPT = b"@echo off\r\nrem another program's file\r\n"


def plant(link, kind, target):
    """Puts a symbolic link or a hard link named LINK to TARGET."""
    if kind == "symbolic link":
        link.symlink_to(target)
    else:
        os.link(target, link)


@pytest.mark.parametrize("kind", ["symbolic link", "hard link"])
@pytest.mark.parametrize("source", ["preset", "switch"])
def test_a_log_planted_as_a_link_is_never_written_through(case, product, kind, source):
    # A preset "update.log" lands beside the installer, often in a downloads
    # folder that others may write: a link planted there must not make the
    # elevated run add lines to a script, nor to a file the link shares.
    item = product(OLD)
    script = case.path("startup.bat")
    script.write_bytes(SCRIPT)
    log = case.path("update.log")
    plant(log, kind, script)
    if source == "preset":
        installer, args = item.installer({"39": "update.log"}), []
    else:
        # Named by its folder: to_windows would resolve the link.
        installer, args = item.installer(), ["/l", kit.to_windows(case.dir) + r"\update.log"]
    assert kit.exit_code(installer, *args, display=False) == 0
    assert item.files() == {"tool.dll": NEW}
    assert script.read_bytes() == SCRIPT
    assert log.read_bytes() == SCRIPT
    assert sorted(p.name for p in case.dir.glob("*.log")) == ["update.log"]

    # The same file once it is no link: the log of the next run.
    log.unlink()
    (item.folder / "tool.dll").write_bytes(OLD)
    assert kit.exit_code(installer, *args, display=False) == 0
    assert read_log(log)[-1].startswith("exit code 0: ")
    assert script.read_bytes() == SCRIPT


# Preset log paths the tool refuses and the installer passes over, each with a
# part of the reason the tool gives.
REFUSED_PRESETS = [
    (r"..\..\..\x.log", "a '.' or '..' component"),
    (r"\\.\pipe\x.log", "a network or device path"),
    (r"\\server\share\x.log", "a network or device path"),
    (r"\\?\C:\x.log", "a network or device path"),
    ("name.bat:s.log", "':' (a drive letter or a stream)"),
    ("C:x.log", "a drive without '\\' after it"),
    (r"\x.log", "a path from the root of the current drive"),
    ("update.log.", "a component that ends in a dot or a space"),
    ("nul.log", "a device name"),
]


def test_the_tool_refuses_a_preset_log_outside_the_rule(case, tool):
    for version, content in (("v1", OLD), ("v2", NEW)):
        case.path(version).mkdir(exist_ok=True)
        (case.path(version) / "tool.dll").write_bytes(content)
    out = case.path("update.dif")
    for preset, reason in REFUSED_PRESETS:
        case.path("product.toml").write_text(
            '[product]\nname = "Sample"\nfrom = "1.0"\nto = "2.0"\n'
            "[folders]\nnew = \"v2\"\nold = [\"v1\"]\n[options]\nlog = '%s'\n" % preset)
        result = kit.run_tool(tool, "make", case.path("product.toml"), "-o", out)
        assert result.returncode == 1, (preset, result.stdout + result.stderr)
        assert "product.toml:9: [options] log '%s' is refused: %s" % (preset, reason) \
            in result.stderr, result.stderr
        assert "a preset log is a .log file below the installer's folder or on a drive" \
            in result.stderr
        assert not out.exists()


def logs_near_the_root():
    """The .log files in the root of drive C: and in the folders there."""
    return set(kit.DRIVE_C.glob("*.log")) | set(kit.DRIVE_C.glob("*/*.log"))


def test_the_installer_passes_over_a_preset_log_outside_the_rule(case, product):
    # A patch made by other means may preset anything; so may a variable that
    # the preset names: the installer checks the path it would open, expanded.
    item = product(OLD)
    script = case.path("name.bat")
    script.write_bytes(SCRIPT)
    before = logs_near_the_root()
    presets = [preset for preset, _ in REFUSED_PRESETS] + [r"%SP_LOG_FOLDER%\x.log"]
    env = {"SP_LOG_FOLDER": r"..\..\.."}
    for number, preset in enumerate(presets):
        installer = item.installer({"39": preset}, name="preset%d.exe" % number)
        (item.folder / "tool.dll").write_bytes(OLD)
        beside = set(case.dir.iterdir())
        assert kit.exit_code(installer, env=env, display=False) == 0, preset
        assert item.files() == {"tool.dll": NEW}, preset
        assert logs_near_the_root() == before, preset
        assert set(case.dir.iterdir()) == beside, preset
    assert script.read_bytes() == SCRIPT

    # The same variable naming a folder below the installer's: the log is kept.
    case.path("logs").mkdir()
    (item.folder / "tool.dll").write_bytes(OLD)
    assert kit.exit_code(installer, env={"SP_LOG_FOLDER": "logs"}, display=False) == 0
    assert read_log(case.path("logs") / "x.log")[-1].startswith("exit code 0: ")
