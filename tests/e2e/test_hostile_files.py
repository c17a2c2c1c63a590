"""`inspect` and `verify` on hostile files: what they inflate, decode and copy
is bounded by the installer's own limits, a file that breaks one is refused
with the limit and its offset, and texts from a patch reach the terminal with
their control characters escaped.

The crafted inputs are small files that claim gigabytes: an installer whose
patch entry inflates to 4 GiB, a patch whose delta decodes to 20 GB, and an
installer whose resources name one block of 4 MiB thousands of times. The
Linux tool runs each under a cap on its address space, and its peak memory
(resident set) is checked; both builds of the tool give the same message.
"""
import os
import resource
import struct
import subprocess
import zlib

import pytest

import kit

MIB = 1 << 20
PEAK_LIMIT_MIB = 100


def zeros_stream(mebibytes):
    """A valid zlib stream of MEBIBYTES MiB of zeros, made without compressing
    them: after a sync flush each further MiB compresses to the same bytes."""
    compressor = zlib.compressobj(9)
    first = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_SYNC_FLUSH)
    repeated = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_SYNC_FLUSH)
    end = compressor.flush(zlib.Z_FINISH)[:-4]
    adler = (mebibytes * MIB % 65521) << 16 | 1
    return first + repeated * (mebibytes - 1) + end + struct.pack(">I", adler)


def resource_bomb(path, names):
    """A program of one resource section whose NAMES resources (RT_RCDATA, ids
    0 up) all point at one data entry of a 4 MiB block."""
    section_rva, raw_offset = 0x1000, 0x400
    data_entry = 0x30 + 16 + 8 * names
    block_at = (data_entry + 16 + 7) // 8 * 8
    tree = struct.pack("<12xHH", 0, 1) + struct.pack("<II", 10, 0x80000000 | 0x18)
    tree += struct.pack("<12xHH", 0, 1) + struct.pack("<II", 100, 0x80000000 | 0x30)
    tree += struct.pack("<12xHH", 0, names)
    tree += b"".join(struct.pack("<II", name, data_entry) for name in range(names))
    tree += struct.pack("<IIII", section_rva + block_at, 4 * MIB, 0, 0)
    section = tree.ljust(block_at, b"\0") + b"R" * (4 * MIB)
    raw_size = (len(section) + 0x3FF) // 0x400 * 0x400
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<IIII", optional, 32, 0x1000, 0x400, 0, 0)
    struct.pack_into("<III", optional, 56, section_rva + (len(section) + 0xFFF) // 0x1000 * 0x1000,
                     0x400, 0)
    struct.pack_into("<HH", optional, 68, 2, 0)  # a GUI program
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 8 * 2, section_rva, len(section))
    header = bytearray(0x400)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", header, 0x44, 0x14C, 1, 0, 0, 0, len(optional), 0x102)
    header[0x58:0x58 + len(optional)] = optional
    struct.pack_into("<8sIIIIIIHHI", header, 0x58 + len(optional), b".rsrc", len(section),
                     section_rva, raw_size, raw_offset, 0, 0, 0, 0, 0x40000040)
    path.write_bytes(bytes(header) + section.ljust(raw_size, b"\0"))
    return path


def peak_mib(args):
    """The Linux tool's run with ARGS and its peak resident memory in MiB,
    measured by a process of its own so that no other child counts."""
    probe = ("import resource, subprocess, sys\n"
             "def cap():\n"
             "    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
             "run = subprocess.run(sys.argv[1:], capture_output=True, preexec_fn=cap)\n"
             "sys.stdout.buffer.write(run.stdout)\n"
             "sys.stderr.buffer.write(run.stderr)\n"
             "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
             "sys.stderr.write('\\npeak-kib=%d\\n' % peak)\n"
             "sys.exit(run.returncode)\n")
    run = subprocess.run(["/usr/bin/python3", "-c", probe, str(kit.SELFPATCH), *map(str, args)],
                         capture_output=True, timeout=60)
    stderr = run.stderr.decode("utf-8", "replace")
    stderr, _, peak = stderr.rpartition("\npeak-kib=")
    return run.returncode, run.stdout.decode("utf-8", "replace"), stderr, int(peak) / 1024


@pytest.fixture
def bombs(case):
    """The three crafted inputs, and an old folder for verify."""
    made = {}
    payload = kit.entry("arg00") + kit.entry("update.dif", data=zeros_stream(4096))
    made["inflate"] = kit.pack_raw(payload, case.path("inflate.exe"))
    old = case.path("old")
    old.mkdir()
    (old / "big.dll").write_bytes(b"o" * (4 * MIB))
    blocks = [{"copy": {"length": 4 * MIB, "distance": 0 if i == 0 else -4 * MIB}}
              for i in range(5000)]
    made["decode"] = kit.assemble({"texts": {"0": "Bomb"}, "records": [
        {"name": "big.dll", "old": {"file": "old/big.dll"}, "blocks": blocks, "newCrc": 0}]},
        case.path("decode.dif"))
    made["resources"] = resource_bomb(case.path("resources.exe"), 1000)
    made["resource count"] = resource_bomb(case.path("count.exe"), 65535)
    made["old"] = old
    return made


# What each crafted input makes the tool say: the limit it breaks and where.
EXPECTED = {
    "inflate": (["inspect"], 1, "INVALID: payload offset 10 (0x0000000A): entry 'update.dif': zlib "
                "stream inflates to more than 536870912 bytes (512.0 MiB) (past byte "),
    "decode": (["inspect"], 1, "INVALID: patch offset 11 (0x0000000B): delta of 'big.dll' makes a "
               "file of 20971520000 bytes (20000.0 MiB), more than the installer's limit for one "
               "file, 536870912 bytes (512.0 MiB), which it maps whole"),
    "resources": (["inspect"], 1, "resource section, file offset 0x2380: resource data (at "
                  "section offset 0x1F90, 4194304 bytes) overlaps the data of another resource"),
    "resource count": (["inspect"], 1, "resource section, file offset 0x430: more than 65536 "
                       "resource directory entries in all"),
}


@pytest.mark.parametrize("bomb", sorted(EXPECTED))
def test_a_file_that_claims_gigabytes_is_refused_with_the_limit_in_little_memory(bombs, bomb):
    command, code, message = EXPECTED[bomb]
    returncode, out, err, peak = peak_mib([*command, bombs[bomb]])
    assert (returncode, message in out + err) == (code, True), out[-2000:] + err[-2000:]
    assert peak < PEAK_LIMIT_MIB, f"{peak:.0f} MiB"
    windows = kit.run_tool("windows", *command, bombs[bomb])
    assert (windows.returncode, message in windows.stdout + windows.stderr) == (code, True)


@pytest.mark.parametrize("source", ["decode", "inflate"])
def test_verify_refuses_the_patch_before_it_decodes_or_inflates_it(bombs, source):
    returncode, out, err, peak = peak_mib(["verify", bombs[source], "--from", bombs["old"]])
    assert returncode == 2, out + err
    assert ("512.0 MiB" in err and "offset" in err), err
    assert peak < PEAK_LIMIT_MIB, f"{peak:.0f} MiB"


def test_inspect_shows_texts_and_names_of_a_patch_with_their_control_characters_escaped(case):
    """A patch whose texts and record name carry a carriage return and terminal
    commands cannot rewrite what inspect prints: they come out escaped."""
    patch = kit.assemble({"texts": {"0": "Demo\r\x1b[2Kvalid", "5": "\x1b]0;owned\x07%s %s",
                                    "13": "next line\u0085and CSI\u009b2J"},
                          "records": [{"name": "a\x1b[1Ab.dll", "content": "x",
                                       "allowUnsafeName": True}]},
                         case.path("escape.dif"))
    for tool in kit.TOOLS:
        run = kit.run_tool(tool, "inspect", "--codepage", "65001", patch)
        shown = run.stdout + run.stderr
        assert run.returncode == 1, shown
        assert not any(c in shown for c in "\r\x1b\x07\u0085\u009b"), repr(shown)
        assert '"Demo\\x0D\\x1B[2Kvalid"' in shown
        assert '"\\x1B]0;owned\\x07%s %s"' in shown
        assert '"next line\\u0085and CSI\\u009B2J"' in shown
        assert "record name 'a\\x1B[1Ab.dll' is refused" in shown
        assert shown.rstrip().splitlines()[-1].startswith("INVALID: ")
