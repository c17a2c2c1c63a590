"""Every command of the tool that writes a file refuses an output that is one
of its own inputs, however the path names it (another spelling, a symbolic
link, a hard link; for the Windows tool a Windows path in other letters), with
exit code 1 and a message naming the input, and leaves the input as it was.
Run by each build of the tool (`tool`)."""
import json
import os
import shutil

import pytest

import kit


@pytest.fixture
def inputs(case):
    """A product in two versions and its project, a patch, a delta, a follow-up
    program, an installer program to pack into and a patch description."""
    for version in ("v1", "v2"):
        folder = case.path(version)
        (folder / "data").mkdir(parents=True)
        (folder / "app.exe").write_bytes(b"MZ app " + version.encode() * 500)
        (folder / "data" / "help.txt").write_bytes(b"help for " + version.encode())
    case.path("product.toml").write_text(
        '[product]\nname = "Sample"\nfrom = "1.0"\nto = "2.0"\n'
        '[folders]\nnew = "v2"\nold = ["v1"]\n[texts]\ninstall_folder_key = \'Software\\Sample\\Dir\'\n')
    kit.selfpatch("make", case.path("product.toml"), "-o", case.path("update.dif"))
    kit.selfpatch("diff", case.path("v1/app.exe"), case.path("v2/app.exe"), "-o", case.path("app.delta"))
    case.path("notes.exe").write_bytes(b"MZ notes")
    shutil.copyfile(kit.SFX, case.path("stub.exe"))
    case.path("update.json").write_text(json.dumps(
        {"texts": {"0": "Sample"}, "records": [{"name": "app.exe", "content": {"file": "v2/app.exe"}}]}))
    return case


# Each writing command, and the input its output is pointed at.
COMMANDS = {
    "make over the project file": (["make", "product.toml"], "product.toml"),
    "make over a new file": (["make", "product.toml"], "v2/app.exe"),
    "make over an old file": (["make", "product.toml"], "v1/data/help.txt"),
    "build over the installer program": (["build", "product.toml", "--stub", "stub.exe"], "stub.exe"),
    "pack over the patch": (["pack", "update.dif", "--stub", "stub.exe", "--run", "notes.exe"], "update.dif"),
    "pack over a follow-up program": (["pack", "update.dif", "--stub", "stub.exe", "--run", "notes.exe"],
                                      "notes.exe"),
    "diff over the old file": (["diff", "v1/app.exe", "v2/app.exe"], "v1/app.exe"),
    "apply over the delta": (["apply", "v1/app.exe", "app.delta"], "app.delta"),
    "assemble over a file it reads": (["assemble", "update.json"], "v2/app.exe"),
}


def named_as_given(case, target, tool):
    return case.path(target)


def named_otherwise(case, target, tool):
    """v2/app.exe as v2/data/../app.exe."""
    path = case.path(target)
    return path.parent / "data" / ".." / path.name if path.parent != case.dir else case.dir / "v1" / ".." / path.name


def through_a_symbolic_link(case, target, tool):
    link = case.path("link-to-" + target.replace("/", "-"))
    link.symlink_to(case.path(target))
    return link


def through_a_hard_link(case, target, tool):
    link = case.path("hard-link-to-" + target.replace("/", "-"))
    os.link(case.path(target), link)
    return link


def in_the_systems_own_form(case, target, tool):
    """For the Windows tool C:\\SPTESTS\\...\\V2\\APP.EXE, whose file system
    ignores the letters' case; for the Linux tool .../v2//app.exe."""
    if tool == "windows":
        return kit.to_windows(case.path(target)).upper()
    path = case.path(target)
    return f"{path.parent}//{path.name}"


SPELLINGS = [named_as_given, named_otherwise, through_a_symbolic_link, through_a_hard_link,
             in_the_systems_own_form]

CASES = ([(command, named_as_given) for command in COMMANDS]
         + [(command, spelling) for command in ("make over a new file", "pack over the patch")
            for spelling in SPELLINGS[1:]])


@pytest.mark.parametrize("command,spelling", CASES, ids=[f"{c}, {s.__name__}" for c, s in CASES])
def test_an_output_that_is_an_input_is_refused_and_the_input_kept(inputs, tool, command, spelling):
    case = inputs
    args, target = COMMANDS[command]
    before = case.path(target).read_bytes()
    output = spelling(case, target, tool)
    files = sorted(p.name for p in case.dir.rglob("*"))

    result = kit.run_tool(tool, *[case.path(a) if (case.path(a)).exists() else a for a in args],
                          "-o", output)

    assert result.returncode == 1, kit.described(result)
    assert f"selfpatch {args[0]}: {output}: the output names the same file as " in result.stderr, result.stderr
    assert os.path.basename(target) in result.stderr.split("the output names the same file as", 1)[1]
    assert "writing it would destroy what the command reads; name another output" in result.stderr
    assert case.path(target).read_bytes() == before
    assert sorted(p.name for p in case.dir.rglob("*")) == files, "a temporary file was left"


def test_a_new_file_in_an_input_folder_is_written(inputs, tool):
    """Only what exists can be destroyed: a new file beside the inputs is an
    output like any other."""
    case = inputs
    result = kit.run_tool(tool, "make", case.path("product.toml"), "-o", case.path("v2/update.dif"))
    assert result.returncode == 0, kit.described(result)
    assert case.path("v2/update.dif").read_bytes() == case.path("update.dif").read_bytes()
