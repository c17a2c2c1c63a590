"""The differential campaign: the installer and `selfpatch verify` told the
same story of generated product states.

Each state is a patch of a few files (chains, chains with a missing middle,
deltas only, full contents; optional, no-create and platform flags; record
names in another letter case; files in a subfolder; empty versions; a name
updated by two groups; file by file or all or nothing) and an installation of
one or two folders holding for each file nothing, one of its versions, an
empty file or the user's own content. The state is run through `verify --json --end-state` (silent, or with
its window and answers) and then through the installer in the Wine prefix
(silent, or under boxbot answering as verify did), and the two are compared:
the exit code, every file each folder ends with (name without regard to case,
size and CRC), and for window runs every box shown with its answer.

    python3 tests/e2e/campaign.py --states 300 [--first 0]   # inside scripts/with-wine.sh

States are deterministic from their number. The slice in `make test` is
tests/e2e/test_campaign.py."""
from __future__ import annotations

import argparse
import random
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import kit  # noqa: E402
from boxes import run_with_boxes  # noqa: E402

CAMPAIGN = kit.CASES / "campaign"
FOLDERS = [CAMPAIGN / "F1", CAMPAIGN / "F2"]  # the order the installer searches them
# One uninstall entry per folder, each naming its folder as InstallLocation.
UNINSTALL_KEYS = ["SelfpatchCampaign1", "SelfpatchCampaign2"]
# The model's names for the folders of an installation (builder/verify.cpp).
MODEL_FOLDERS = ["C:\\Program Files\\Product", "C:\\Program Files\\Product (2)"]

TEXTS = {
    "0": "Campaign", "1": "1.0", "2": "3.0", "5": "%s %s", "6": "Update %s?",
    "7": "%s %s finished", "8": "%s %s incomplete", "12": "updating", "13": "updating %s",
    "14": "ended", "25": "other version: %s", "26": "cannot open %s (%u)",
    "27": "cannot map %s (%u)", "28": "cannot create %s", "29": "failed %s",
    "30": "rename %s to %s", "31": "%s %s not updated", "33": "scan the drives for %s?",
    "34": "%s of another version in %s: search on?", "35": "%s found in %s: update it?",
    "36": "all up to date", "37": "restart for %s %s",
}
FILE_NOT_FOUND = "%s was not found"

# What an installed copy of a file may be.
INSTALLED = ["absent", "v1", "v2", "v3", "user", "empty"]


def crc32_bzip2(data: bytes) -> int:
    """The patch format's CRC-32 (polynomial 0x04C11DB7, not reflected)."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc = (crc << 8 & 0xFFFFFFFF) ^ _TABLE[(crc >> 24) ^ byte]
    return crc ^ 0xFFFFFFFF


def _table():
    table = []
    for i in range(256):
        value = i << 24
        for _ in range(8):
            value = (value << 1 ^ 0x04C11DB7) if value & 0x80000000 else value << 1
        table.append(value & 0xFFFFFFFF)
    return table


_TABLE = _table()


@dataclass
class FileState:
    name: str               # as the records write it (may hold "sub\\", letters in another case)
    disk_name: str          # as the folders hold it ('/' between folders)
    versions: list          # v1, v2, v3 contents
    records: list           # assemble records, in order; a list per group
    installed: list         # per folder: one of INSTALLED
    user: bytes = b""       # the user's own content


@dataclass
class State:
    number: int
    files: list = field(default_factory=list)
    folders: int = 1
    subfolder: list = field(default_factory=list)  # per folder: whether "sub" exists
    file_not_found: str = FILE_NOT_FOUND
    window: bool = False
    answers: list = field(default_factory=list)
    all_or_nothing: bool = False

    def description(self) -> dict:
        groups = [group for state in self.files for group in state.records]
        # A second group for a file stands after the others' first groups.
        ordered = [g for g in groups if not g["later"]] + [g for g in groups if g["later"]]
        texts = dict(TEXTS)
        texts["23"] = self.file_not_found
        # The entries of a list are probed in turn, each one's folder put
        # first: the last one named is searched first.
        texts["3"] = ";".join(reversed(UNINSTALL_KEYS[:self.folders]))
        if self.all_or_nothing:
            texts["18"] = "all-or-nothing"
        return {"texts": texts, "records": [r for group in ordered for r in group["records"]]}


def _edited(rng: random.Random, content: bytes) -> bytes:
    data = bytearray(content)
    for _ in range(rng.randint(1, 4)):
        if data and rng.random() < 0.6:
            at = rng.randrange(len(data))
            data[at:at + rng.randint(1, 8)] = bytes(rng.randrange(256) for _ in range(rng.randint(0, 12)))
        else:
            data[rng.randint(0, len(data)):0] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
    return bytes(data)


def _versions(rng: random.Random) -> list:
    v1 = bytes(rng.randrange(256) for _ in range(rng.randint(40, 1500)))
    v2, v3 = _edited(rng, v1), None
    v3 = _edited(rng, v2)
    versions = [v1, v2, v3]
    # An empty version now and then: the CRC of no bytes is 0.
    if rng.random() < 0.15:
        versions[rng.randrange(3)] = b""
    return versions


def _delta(name, old, new, flags=0):
    return {"name": name, "flags": flags, "old": {"hex": old.hex()}, "new": {"hex": new.hex()}}


def _full(name, content, flags=0):
    return {"name": name, "flags": flags, "content": {"hex": content.hex()}}


def _records(rng: random.Random, name: str, versions: list) -> list:
    """The file's groups: one, or two that stand apart."""
    v1, v2, v3 = versions
    steps = []
    shape = rng.choice(["chain", "missing middle", "skip", "deltas only", "full only", "chain"])
    if shape in ("chain", "deltas only"):
        steps = [(v1, v2), (v2, v3)]
    elif shape == "missing middle":
        steps = [(v1, v2)]
    elif shape == "skip":
        steps = [(v1, v3)]
    # A delta starts from content: an empty old version is served by the full content alone.
    records = [_delta(name, old, new) for old, new in steps if old and old != new]
    if shape != "deltas only" or not records:
        records.append(_full(name, v3))
    flags = 0
    if rng.random() < 0.2:
        flags |= 8  # optional
    if rng.random() < 0.2:
        flags |= 4  # no-create
    records[0]["flags"] = flags
    if rng.random() < 0.1:
        # A record for the 9x family first: on NT the next record begins the group.
        records.insert(0, dict(records[-1], flags=flags | 1))
    elif len(records) > 1 and rng.random() < 0.1:
        records[-1]["flags"] |= 1  # a 9x-only record inside the group still counts
    groups = [{"records": records, "later": False}]
    if len(records) > 1 and rng.random() < 0.15:
        # The same file in two groups apart: the second finds what the first wrote.
        cut = rng.randint(1, len(records) - 1)
        later = [dict(r, name=name.upper()) for r in records[cut:]]
        groups = [{"records": records[:cut], "later": False}, {"records": later, "later": True}]
    return groups


def generate(number: int) -> State:
    rng = random.Random(number)
    state = State(number)
    state.folders = 2 if rng.random() < 0.25 else 1
    state.subfolder = [rng.random() < 0.6 for _ in range(state.folders)]
    if rng.random() < 0.2:
        state.file_not_found = ""
    for index in range(rng.randint(1, 4)):
        stem = f"c{number}x{index}"
        in_sub = rng.random() < 0.25
        disk = ("sub/" if in_sub else "") + stem + rng.choice([".dll", ".dat", ".txt"])
        name = disk.replace("/", "\\")
        if rng.random() < 0.2:
            name = name.upper()  # the record's letters in another case than the disk's
        versions = _versions(rng)
        installed = [rng.choice(INSTALLED) for _ in range(state.folders)]
        user = bytes(rng.randrange(256) for _ in range(rng.randint(1, 300)))
        state.files.append(FileState(name, disk, versions, _records(rng, name, versions), installed, user))
    if rng.random() < 0.35:
        state.window = True
        state.answers = [rng.choice(["yes", "no", "no", "cancel"]) for _ in range(4)]
    state.all_or_nothing = rng.random() < 0.5
    return state


def _content(file: FileState, kind: str):
    if kind == "absent":
        return None
    if kind == "user":
        return file.user
    if kind == "empty":
        return b""
    return file.versions[int(kind[1]) - 1]


def install(state: State) -> None:
    """Puts the state's old installation into the prefix's folders."""
    for folder in FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)
    for f in range(state.folders):
        FOLDERS[f].mkdir(parents=True)
        if state.subfolder[f]:
            (FOLDERS[f] / "sub").mkdir()
        for file in state.files:
            content = _content(file, file.installed[f])
            path = FOLDERS[f] / file.disk_name
            if content is None or (file.disk_name.startswith("sub/") and not state.subfolder[f]):
                continue
            path.write_bytes(content)


def end_state(folders: int) -> list:
    """Every file each folder holds: [(lowered path, size, crc)], sorted."""
    listing = []
    for f in range(folders):
        files = []
        for path in sorted(FOLDERS[f].rglob("*")):
            if path.is_file():
                data = path.read_bytes()
                files.append((path.relative_to(FOLDERS[f]).as_posix().lower(), len(data), crc32_bzip2(data)))
        listing.append(sorted(files))
    return listing


def register_product() -> None:
    """The uninstall entries through which the installer finds the folders."""
    for name, folder in zip(UNINSTALL_KEYS, FOLDERS):
        key = f"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{name}"
        kit.reg("add", key, "/v", "InstallLocation", "/d", kit.to_windows(folder))


def verify(installer: Path, state: State) -> dict:
    folders = ";".join(str(FOLDERS[f]) for f in range(state.folders))
    args = ["verify", installer, "--from", folders, "--json", "--end-state"]
    if state.window:
        args += ["--window"]
        if state.answers:
            args += ["--answers", ",".join(state.answers)]
    result = subprocess.run([str(kit.SELFPATCH), *map(str, args)], capture_output=True, text=True,
                            timeout=300)
    if result.returncode not in (0, 1):
        raise AssertionError(f"verify failed ({result.returncode}): {result.stderr}")
    return kit.output_json(result)["installations"][0]


def _drive_scan_said_yes(verdict: dict) -> bool:
    return any(m["text"].startswith("scan the drives") and m["answer"] == "Yes"
               for m in verdict["messages"])


def _no_drive_scan(installer: Path, state: State) -> dict:
    """verify's run, with every "yes" that would start a scan of the drives
    (the whole Linux filesystem through Z:) turned into "no"."""
    for _ in range(len(state.answers) + 1):
        verdict = verify(installer, state)
        if not _drive_scan_said_yes(verdict):
            return verdict
        asked = [m for m in verdict["messages"] if m["answer"] in ("Yes", "No", "Cancel")]
        for index, message in enumerate(asked):
            if message["text"].startswith("scan the drives") and message["answer"] == "Yes":
                state.answers[index] = "no"
                break
    raise AssertionError("the answers keep starting a drive scan")


def _installer_texts(text: str, state: State) -> str:
    """A box text of the model with its folders named as in the prefix."""
    for f in reversed(range(state.folders)):
        text = text.replace(MODEL_FOLDERS[f], kit.to_windows(FOLDERS[f]))
    return text


def expected_boxes(verdict: dict, state: State) -> list:
    boxes = [("Update Campaign?", "Yes")]
    boxes += [(_installer_texts(m["text"], state), m["answer"]) for m in verdict["messages"]]
    code = verdict["exit_code"]
    if code in (0, 200):
        boxes.append((f"Campaign 3.0 {'finished' if code == 0 else 'incomplete'}", "OK"))
    return boxes


def run_installer(installer: Path, state: State, boxes: list):
    """The installer's exit code, and for a window run the boxes it showed."""
    if not state.window:
        return kit.run(installer, "/s").code, []
    run = run_with_boxes(installer, [], [answer for _, answer in boxes], timeout=120,
                         allow_unexpected=True, allow_unused=True)
    return run.exit_code, [(box.text, box.answer) for box in run.boxes]


def run_state(state: State) -> list:
    """Runs one state both ways; returns the disagreements (empty: none)."""
    work = CAMPAIGN / "run"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    patch = kit.assemble(state.description(), work / "update.dif")
    installer = kit.pack(patch, work / "update.exe")
    install(state)
    verdict = _no_drive_scan(installer, state) if state.window else verify(installer, state)
    boxes = expected_boxes(verdict, state) if state.window else []
    code, shown = run_installer(installer, state, boxes)
    found = end_state(state.folders)
    predicted = [sorted((f["path"].lower(), f["size"], f["crc"]) for f in folder)
                 for folder in verdict["files"]]
    differences = []
    if code != verdict["exit_code"]:
        differences.append(f"exit code: installer {code}, verify {verdict['exit_code']}")
    for f in range(state.folders):
        if found[f] != predicted[f]:
            differences.append(f"folder F{f + 1}: installer {found[f]}, verify {predicted[f]}")
    if state.window and shown != boxes:
        differences.append(f"boxes: installer {shown}, verify {boxes}")
    return differences


def describe(state: State) -> str:
    files = ", ".join(f"{f.name} ({'/'.join(f.installed)}; "
                      f"{'+'.join(str(len(g['records'])) for g in f.records)} records)"
                      for f in state.files)
    mode = f"window {','.join(state.answers)}" if state.window else "silent"
    return f"state {state.number}: {state.folders} folder(s), {mode}: {files}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--states", type=int, default=300)
    parser.add_argument("--first", type=int, default=0)
    args = parser.parse_args()
    register_product()
    disagreements = 0
    windows = 0
    for number in range(args.first, args.first + args.states):
        state = generate(number)
        windows += state.window
        differences = run_state(state)
        if differences:
            disagreements += 1
            print(describe(state))
            for difference in differences:
                print("  " + difference)
    print(f"campaign: {args.states} states ({windows} with the window), "
          f"{disagreements} disagreement(s)")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
