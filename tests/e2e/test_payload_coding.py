"""Installers whose payload entries are coded with LZMA (the tool's default),
as zlib streams (`--compression zlib`), and with LZMA coded by another encoder
(liblzma, its stream ending with an end mark, its dictionary smaller than the
patch): each brings a product's file to its new version. Damaged entries of
either coding: test_launcher.py."""

import pefile
import pytest

import kit
from kit import entry, lzma_entry_data, payload_entries

pytestmark = pytest.mark.usefixtures("no_leftovers")

# Large enough that LZMA wins over zlib, with repeats beyond deflate's window.
OLD = b"".join(b"old line %d of the product's library\r\n" % (i % 500) for i in range(3000))
NEW = OLD[:20000] + bytes(range(256)) * 200 + OLD[20000:] + OLD[:40000]


def payload_of(installer):
    """The entries of the installer's language-neutral RT_RCDATA 100."""
    pe = pefile.PE(str(installer))
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id == 10:
            for name_entry in type_entry.directory.entries:
                for language in name_entry.directory.entries:
                    if name_entry.id == 100 and language.id == 0:
                        data = language.data.struct
                        return payload_entries(pe.get_data(data.OffsetToData, data.Size))
    raise AssertionError("no payload")


def is_zlib(data):
    return data[0] == 0x78


def installer_with(case, coding):
    patch = kit.assemble({
        "texts": {"0": "Demo", "2": "2.0", "5": "%s %s"},
        "records": [{"name": "library.dll", "old": {"file": "old"}, "new": {"file": "new"}},
                    {"name": "library.dll", "content": {"file": "new"}}],
    }, case.path("update.dif"))
    if coding == "another encoder":
        # A dictionary of 64 KiB: the installer's window is written round.
        data = lzma_entry_data(patch.read_bytes(), dict_size=1 << 16)
        payload = entry("arg00") + entry("update.dif", data=data)
        return kit.pack_raw(payload, case.path("setup.exe"), switches=" /s")
    return kit.pack(patch, case.path("setup.exe"), silent=True, compression=coding)


@pytest.mark.parametrize("coding", ["lzma", "zlib", "another encoder"])
def test_an_installer_of_each_coding_updates_the_product(case, coding):
    case.path("old").write_bytes(OLD)
    case.path("new").write_bytes(NEW)
    installer = installer_with(case, coding)
    (name, data), = [e for e in payload_of(installer) if e[0] == "update.dif"]
    assert is_zlib(data) == (coding == "zlib")
    product = case.path("product")
    product.mkdir()
    (product / "library.dll").write_bytes(OLD)
    # With no install folder from the registry, the installer looks on the
    # program search path.
    assert kit.exit_code(installer, env={"WINEPATH": kit.to_windows(product)}) == 0
    assert (product / "library.dll").read_bytes() == NEW
