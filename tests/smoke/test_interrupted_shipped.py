"""The shipped 32-bit installer and its kill-point build, interrupted: a slice
of the loops of tests/e2e/test_failing_calls.py and
test_interrupted_deferred_update.py, one call failing with each error (each
one that must end the run naming the file concerned) and one run killed, each
followed by a restart and a run of the shipped installer that must finish the
update.

The calls come before the file held open is reached: under CPU emulation that
file is now and then gone from its folder after the old version is recycled,
hold or not, so the calls after it are not numbered alike from one run to the
next."""
import kit
import killpoints
from test_failing_calls import check_failing_calls, failing_product
from test_interrupted_deferred_update import HeldProduct, check_kill_loop_around_held_file


class ShippedProduct(HeldProduct):
    killable_stub = killpoints.SHIPPED_SFX
    shipped_stub = kit.SHIPPED_SFX


# kind, call, the end of its path, the error it fails with
FAILING = [
    ("change", "CreateFile", "core.dll.~up", 5),
    ("change", "WriteFile", "app.exe.~up", 112),
    ("read", "CreateFile", "lang.dll", 32),
]
# The run is ended just before the first new version is made.
KILLED = ("change", "CreateFile", "app.exe.~up")


def test_the_shipped_installer_with_one_call_failing_or_its_run_killed(case, capsys):
    for program in (killpoints.SHIPPED_SFX, kit.SHIPPED_SFX):
        assert not kit.is_64bit_program(program), f"{program} is not the 32-bit program"
    product = failing_product(case, ShippedProduct)
    calls = product.calls

    def call(kind, name, path_end):
        return killpoints.first_call([c for c in calls if c.kind == kind], name, path_end)

    for kind, name, path_end, error in FAILING:
        check_failing_calls(product, [call(kind, name, path_end)], error, capsys)

    product.calls = [call(*KILLED)]
    lines = product.loop(killpoints.numbers(product.calls))
    product.forget_recycled()
    check_kill_loop_around_held_file(product, lines, "the shipped installer killed", capsys)
