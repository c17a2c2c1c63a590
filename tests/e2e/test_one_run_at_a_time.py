"""One update at a time on a machine.

Two runs that replace the same files side by side lose some of them, so a run
holds a lock from before it asks or touches anything until its files are done:
a second run started meanwhile waits for it with its window saying so, or,
silent, ends with 108 and nothing done. Where the patch has the question of
key 19, the window run asks: Retry goes on once the other run has ended (and
asks again while it has not), Cancel ends with 108 as a silent run does. A run
that dies leaves nothing that blocks the next one.

The product has 30 files (deltas, chains, full contents) and one of them is
held open by another program, so every run leaves its new version waiting for
the next restart. Each round of the stress test starts two installers 0 to 1 s
apart, restarts Windows and checks every file: 4 rounds per pair in `make test`
(about a minute in all); SP_CONCURRENT_ROUNDS sets another number.
"""

import os
import random
import threading
import time
from collections import Counter
from typing import List

import pytest

import kit
import killpoints
from boxes import run_with_boxes
from test_interrupted_update import Product, Target, evolve, product_targets
from test_run_log import read_log

HELD = "tool.dll"
ROUNDS = int(os.environ.get("SP_CONCURRENT_ROUNDS", "4"))
ANOTHER_RUN = 108

# Without key 19, as patches made before the question: a window run waits
# without asking.
TEXTS = {
    "0": "Demo", "1": "1.0", "2": "3.0", "5": "%s %s update",
    "6": "Update %s from %s to %s?%s",
    "7": "%s %s is updated.",
    "8": "%s %s: some files were not updated.",
    "37": "Restart Windows to finish %s %s.",
    "38": "Another update is running. %s waits for it.",
    "11": "Looking for %s",
    "14": "The update has ended",
    **{str(key): f"error {key}: %s" for key in range(25, 33)},
}
CAPTION = "Demo 3.0 update"
WAITING = "Another update is running. Demo waits for it."
CONFIRM = "Update Demo from 1.0 to 3.0?"
REPORTS = {"Demo 3.0 is updated.", "Restart Windows to finish Demo 3.0."}
ASKING = "Another update is running. Retry to update Demo once it has ended."
ASKING_TEXTS = {**TEXTS, "19": "Another update is running. Retry to update %s once it has ended."}
RETRY_CANCEL_WARNING = 5 + 48  # MB_RETRYCANCEL | MB_ICONWARNING


def targets() -> List[Target]:
    """30 files: deltas, chains from either old version, full contents, deltas
    with a full fallback, and the held file."""
    rng = random.Random(20261227)
    kinds = ["delta"] * 14 + ["chain"] * 6 + ["delta+full"] * 5 + ["full"] * 4
    made = []
    for index, kind in enumerate(kinds):
        name = f"part{index:02}.dll" if index % 5 else f"data\\table{index:02}.dat"
        versions = [rng.randbytes(rng.randrange(500_000, 1_500_000))]
        for _ in range(2 if kind == "chain" else 1):
            versions.append(evolve(rng, versions[-1], 6))
        made.append(Target(name, kind, versions, index % 2 if kind == "chain" else 0))
    held = [rng.randbytes(1_000_000)]
    held.append(evolve(rng, held[0], 6))
    made.append(Target(HELD, "delta", held, 0))
    return made


class TwoRunProduct(Product):
    def __init__(self, case, files=None, texts=None):
        super().__init__(case, files or targets(), texts or TEXTS)
        self.window = kit.pack(case.path("update.dif"), case.path("window.exe"))

    def contents(self) -> dict:
        return {str(p.relative_to(self.folder)): p.read_bytes()
                for p in sorted(self.folder.rglob("*")) if p.is_file()}

    def hold(self, round_number: int) -> kit.FileHolder:
        work = self.case.path(f"hold{round_number}")
        work.mkdir()
        return kit.FileHolder(self.path(self.target(HELD)), work)

    def target(self, name: str) -> Target:
        return next(t for t in self.targets if t.name == name)

    def run_window(self, **kwargs):
        return run_with_boxes(self.window, env=self.env, timeout=120, **kwargs)


@pytest.fixture
def product(case):
    product = TwoRunProduct(case)
    product.install_old()
    return product


def first_change_to(product, suffix: str) -> int:
    """The number of the kill-point build's first change to a file whose name
    ends with SUFFIX, in an update of the old version."""
    log = product.case.path("kill.log")
    assert product.run(product.killable, SP_KILL_LOG=kit.to_windows(log)) == 0
    product.install_old()
    calls = killpoints.changes(killpoints.logged_calls(log))
    return next(call.number for call in calls if call.path.lower().endswith(suffix))


def test_while_a_run_works_a_silent_one_ends_untouched_and_a_window_one_waits(product):
    """The first run is held before it writes its first new file. A silent run
    then ends with 108 at once, having unpacked and changed nothing; a run with
    a window says that it waits, and goes on (question, update, report) only
    once the first has ended."""
    marker = product.case.path("paused")
    pause_at = first_change_to(product, ".~up")
    unpacked_before = kit.unpack_folders()
    seen = {}

    def let_the_first_go_on(_progress):
        # Held as the window run goes to show its waiting text: it has found
        # the first run working and done nothing yet.
        if "untouched" not in seen:
            seen["untouched"] = product.contents() == seen["snapshot"]
            marker.unlink(missing_ok=True)

    def while_paused():
        seen["snapshot"] = product.contents()
        seen["silent"] = product.run(product.shipped)
        seen["silent untouched"] = product.contents() == seen["snapshot"]
        seen["unpacked"] = kit.unpack_folders() - unpacked_before
        seen["window"] = product.run_window(script=["Yes", "OK"],
                                            on_progress={CAPTION: let_the_first_go_on})

    first = killpoints.run_paused(lambda env: product.run(product.killable, **env), pause_at,
                                  marker, while_paused, timeout=180)
    assert first == 0
    assert (seen["silent"], seen["silent untouched"]) == (ANOTHER_RUN, True)
    assert len(seen["unpacked"]) == 1  # the first run's own folder only
    window = seen["window"]
    assert seen["untouched"]
    assert window.exit_code == 0
    assert window.progress_texts[:4] == [CAPTION, WAITING, CAPTION, "Looking for Demo"]
    assert [box.text for box in window.boxes] == [CONFIRM, "Demo 3.0 is updated."]
    assert {t.name: product.state(t) for t in product.targets} == {
        t.name: "new" for t in product.targets}
    assert ANOTHER_RUN in kit.readme_exit_codes()


def test_a_run_that_dies_holding_the_lock_blocks_no_later_run(product):
    assert product.run(product.killable, SP_KILL_AT=1) == killpoints.KILLED
    assert product.run(product.shipped) == 0
    assert [product.state(t) for t in product.targets] == ["new"] * len(product.targets)


def delays(rng: random.Random) -> List[float]:
    """Gaps between the two starts: 0 s, 1 s and random ones in between."""
    return [0.0, 1.0, *(rng.uniform(0, 1) for _ in range(max(ROUNDS - 2, 0)))][:ROUNDS]


@pytest.mark.parametrize("second", ["silent", "window"])
def test_two_runs_started_together_leave_every_file_new_after_the_restart(product, second,
                                                                           capsys):
    """A silent run, then 0 to 1 s later another silent one or one with a window
    (which then waits for the silent one), over and over. Whichever gets to
    work updates the product; after the restart that it asked for every file is
    new and nothing is left over."""
    codes = Counter()
    waited = 0
    faults = []
    for round_number, delay in enumerate(delays(random.Random(20261228))):
        product.install_old()
        holder = product.hold(round_number)
        results = {}
        first = threading.Thread(target=lambda: results.update(first=product.run(product.shipped)))
        first.start()
        time.sleep(delay)
        if second == "silent":
            results["second"] = product.run(product.shipped)
        else:
            window = product.run_window(script=["Yes", "OK"])
            results["second"] = window.exit_code
            waited += WAITING in window.progress_texts
            if [box.text for box in window.boxes][:1] != [CONFIRM] or not (
                    {box.text for box in window.boxes[1:]} <= REPORTS):
                faults.append(f"round {round_number}: the window run showed {window.texts}")
        first.join(180)
        holder.release()
        kit.restart_windows()
        pair = (results.get("first"), results.get("second"))
        codes[pair] += 1
        where = f"round {round_number}, {delay:.2f} s apart, exit codes {pair}"
        expected = {(0, 0), (0, ANOTHER_RUN), (ANOTHER_RUN, 0)}
        if pair not in expected:
            faults.append(f"{where}: not one of {sorted(expected)}")
        states = {t.name: product.state(t) for t in product.targets}
        if set(states.values()) != {"new"} or product.leftovers():
            faults.append(f"{where}: {[n for n, s in states.items() if s != 'new']} not new, "
                          f"left {product.leftovers()}")
    with capsys.disabled():
        print(f"\ntwo runs, silent and {second}: exit codes {dict(codes)}"
              + (f"; the window run waited in {waited} of {sum(codes.values())} rounds"
                 if second == "window" else ""))
    assert not faults, "\n".join(faults)
    assert set(code for pair in codes for code in pair) <= kit.readme_exit_codes()


@pytest.fixture
def asking(case):
    """The small product of the interrupted-update tests, with a patch that
    asks (key 19) while another run works."""
    product = TwoRunProduct(case, product_targets(), ASKING_TEXTS)
    product.install_old()
    return product


def while_another_run_works(product, window_run):
    """Holds a run of the kill-point build before its first new file, the lock
    taken, and calls window_run(release) meanwhile: release() lets the held run
    finish and returns once it has ended. Returns the held run's exit code and
    what window_run returned."""
    marker = product.case.path("paused")
    pause_at = first_change_to(product, ".~up")
    ended = threading.Event()
    seen = {}

    def start(env):
        try:
            return product.run(product.killable, **env)
        finally:
            ended.set()

    def release():
        marker.unlink(missing_ok=True)
        assert ended.wait(120), "the held run did not end"

    def while_paused():
        seen["window"] = window_run(release)

    first = killpoints.run_paused(start, pause_at, marker, while_paused, timeout=180)
    return first, seen["window"]


def test_a_window_run_asks_and_retry_goes_on_once_the_other_has_ended(asking):
    """Retry while the other run still works asks again; Retry once it has
    ended takes the lock and the run goes on as if just started."""
    log = asking.case.path("waiting.log")
    seen = {}

    def still_working(_box):
        seen["untouched while asking"] = asking.contents() == seen["before"]

    def window_run(release):
        seen["before"] = asking.contents()
        return asking.run_window(args=["/l", kit.to_windows(log)], script=[
            ("Retry", still_working), ("Retry", lambda _box: release()), "Yes", "OK"])

    first, window = while_another_run_works(asking, window_run)
    assert first == 0
    assert window.exit_code == 0
    assert [box.text for box in window.boxes] == [ASKING, ASKING, CONFIRM, "Demo 3.0 is updated."]
    for box in window.boxes[:2]:
        assert (box.style, box.caption, box.owner) == (RETRY_CANCEL_WARNING, CAPTION, "progress")
        assert box.progress.text == WAITING
    assert window.progress_texts[:3] == [CAPTION, WAITING, CAPTION]
    assert seen["untouched while asking"]
    assert {t.name: asking.state(t) for t in asking.targets} == {
        t.name: "new" for t in asking.targets}
    lines = read_log(log)
    waits = lines.index("another update is running on this computer: this run waits for it")
    question = "message (warning), shown, answered retry: " + ASKING
    assert lines[waits + 1:waits + 6] == [
        "progress: " + WAITING, question, "the other update is still running", question,
        "the other update has ended: this run goes on"]
    assert lines[-1].startswith("exit code 0: ")


def test_cancel_while_another_run_works_ends_with_108_and_changes_nothing(asking):
    """Cancel ends the window run as a silent one ends at once: 108, nothing
    unpacked left, no file touched; the run that works goes on undisturbed."""
    log = asking.case.path("cancelled.log")
    seen = {}

    def window_run(_release):
        before, unpacked = asking.contents(), kit.unpack_folders()
        seen["silent"] = asking.run(asking.shipped)
        run = asking.run_window(args=["/l", kit.to_windows(log)], script=["Cancel"])
        seen["untouched"] = asking.contents() == before
        seen["left"] = kit.unpack_folders() - unpacked
        return run

    first, window = while_another_run_works(asking, window_run)
    assert seen["silent"] == ANOTHER_RUN
    assert window.exit_code == ANOTHER_RUN
    assert [(box.text, box.style) for box in window.boxes] == [(ASKING, RETRY_CANCEL_WARNING)]
    assert (seen["untouched"], seen["left"]) == (True, set())
    assert first == 0
    assert {t.name: asking.state(t) for t in asking.targets} == {
        t.name: "new" for t in asking.targets}
    lines = read_log(log)
    assert lines[-3:] == [
        "message (warning), shown, answered cancel: " + ASKING,
        "the wait for the other update was cancelled",
        "exit code 108: another update was running"]
