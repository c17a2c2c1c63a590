"""The CI recipe of docs/ci-recipe.md: its script run on the demo product
(releases 2.0 and 3.0 as a .zip and a .tar.gz behind file:// addresses, the
tool from the Linux archive of `make dist`, a throw-away self-signed
certificate), what it publishes, that a failing step publishes nothing, and
that the GitHub Actions workflow gives the script every setting it needs."""
import hashlib
import json
import os
import re
import subprocess
import tarfile
import zipfile

import pytest
import yaml

from conftest import LINUX_ARCHIVE, ROOT, VERSION, tree_commit, write_demo_product

SCRIPT = ROOT / "docs" / "ci" / "build-update.sh"
WORKFLOW = ROOT / "docs" / "ci" / "update-installer.yml"
PASSWORD = "throw-away"
PROJECT = """[product]
name = "Selfpatch Demo"
from = "@OLD_VERSION@"
to = "@NEW_VERSION@"

[folders]
new = "new"
old = ["old"]

[texts]
install_folder_key = 'SOFTWARE\\SelfpatchDemo\\Product\\InstallDir'

[pack]
run = ["notes.exe"]
silent = true
"""


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed code-signing certificate: (PKCS#12 file, certificate PEM)."""
    folder = tmp_path_factory.mktemp("signing")
    key, cert, p12 = folder / "key.pem", folder / "cert.pem", folder / "signing.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Throw-away Test Vendor", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", f"pass:{PASSWORD}"], check=True, capture_output=True)
    return p12, cert


def zip_folder(folder, out):
    with zipfile.ZipFile(out, "w") as archive:
        for path in sorted(folder.rglob("*")):
            archive.write(path, path.relative_to(folder))


def tar_folder(folder, out):
    with tarfile.open(out, "w:gz") as archive:
        for path in sorted(folder.iterdir()):
            archive.add(path, path.name)


@pytest.fixture
def recipe(tmp_path, certificate):
    """The settings of a run: the demo's releases, the product's repository with
    its project file and a follow-up program, the certificate."""
    write_demo_product(tmp_path / "product")
    zip_folder(tmp_path / "product" / "2.0", tmp_path / "demo-2.0.zip")
    tar_folder(tmp_path / "product" / "3.0", tmp_path / "demo-3.0.tar.gz")
    repo = tmp_path / "repo" / "update"
    repo.mkdir(parents=True)
    (repo / "update.toml").write_text(PROJECT)
    (repo / "notes.exe").write_bytes(b"MZ release notes program")
    p12, cert = certificate
    return {
        "SELFPATCH_URL": LINUX_ARCHIVE.as_uri(),
        "SELFPATCH_SHA256": hashlib.sha256(LINUX_ARCHIVE.read_bytes()).hexdigest(),
        "OLD_URL": (tmp_path / "demo-2.0.zip").as_uri(),
        "OLD_SHA256": hashlib.sha256((tmp_path / "demo-2.0.zip").read_bytes()).hexdigest(),
        "NEW_URL": (tmp_path / "demo-3.0.tar.gz").as_uri(),
        "OLD_VERSION": "2.0",
        "NEW_VERSION": "3.0",
        "PROJECT": str(repo / "update.toml"),
        "SIGN_PKCS12": str(p12),
        "SIGN_PASSWORD": PASSWORD,
        "SIGN_NAME": "Selfpatch Demo update",
        "SIGN_CA_FILE": str(cert),
        "PUBLISH_DIR": str(tmp_path / "publish"),
    }


def run_recipe(settings):
    env = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/root"), **settings}
    return subprocess.run(["bash", str(SCRIPT)], env=env, capture_output=True, text=True, timeout=600)


def test_recipe_publishes_the_signed_installer_of_the_demo_and_its_checksum(recipe, linux_tool, tmp_path):
    result = run_recipe(recipe)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"selfpatch {VERSION} (commit {tree_commit()})" in result.stdout

    publish = tmp_path / "publish"
    installer = publish / "update-2.0-to-3.0.exe"
    assert sorted(p.name for p in publish.iterdir()) == [installer.name, installer.name + ".sha256"]
    digest = hashlib.sha256(installer.read_bytes()).hexdigest()
    assert (publish / (installer.name + ".sha256")).read_text() == f"{digest}  {installer.name}\n"

    signature = subprocess.run(["osslsigncode", "verify", "-CAfile", recipe["SIGN_CA_FILE"], "-in", installer],
                               capture_output=True, text=True)
    assert signature.returncode == 0, signature.stdout + signature.stderr
    assert "Throw-away Test Vendor" in signature.stdout

    inspected = json.loads(subprocess.run([str(linux_tool), "inspect", "--json", installer],
                                          capture_output=True, text=True).stdout)
    assert inspected["valid"], inspected["fault"]
    assert inspected["made_by"] == {"name": "selfpatch", "release": VERSION, "commit": tree_commit()}
    assert [entry["name"] for entry in inspected["payload"]][2:] == ["notes.exe"]
    texts = {text["key"]: text["text"] for text in inspected["patch"]["texts"]}
    assert (texts[1], texts[2]) == ("2.0", "3.0")
    for version in ("2.0", "3.0"):
        verify = subprocess.run([str(linux_tool), "verify", installer, "--from", tmp_path / "product" / version],
                                capture_output=True, text=True)
        assert verify.returncode == 0, verify.stdout


@pytest.mark.parametrize("setting, value, message", [
    ("SELFPATCH_SHA256", "0" * 64, "wrong SHA-256"),
    ("OLD_SHA256", "0" * 64, "wrong SHA-256"),
    ("SIGN_PASSWORD", "not the password", "signing failed"),
    ("PROJECT", "", "PROJECT is not set"),
])
def test_a_failing_step_publishes_nothing(recipe, tmp_path, setting, value, message):
    result = run_recipe({**recipe, setting: value})
    assert result.returncode != 0
    assert message in result.stderr
    publish = tmp_path / "publish"
    assert not publish.exists() or list(publish.iterdir()) == []


def test_workflow_runs_the_script_with_every_setting_it_requires():
    workflow = yaml.safe_load(WORKFLOW.read_text())
    required = set(re.search(r"^for name in (.*?); do", SCRIPT.read_text(), re.M | re.S).group(1).split())
    required -= {"\\"}
    steps = workflow["jobs"]["update-installer"]["steps"]
    runs = [step for step in steps if "build-update.sh" in step.get("run", "")]
    assert len(runs) == 1
    given = set(workflow.get("env", {})) | set(runs[0].get("env", {}))
    assert required <= given, required - given
