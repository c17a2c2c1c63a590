"""A slice of the differential campaign (tests/e2e/campaign.py): generated
product states run through `selfpatch verify` and through the installer, which
must tell the same story: exit code, every file each folder ends with, and
every box of a run with its window. `make campaign` runs the whole campaign."""
import os

import pytest

import campaign

# Enough states that every kind of file, record shape and answer appears.
SLICE = range(int(os.environ.get("SP_CAMPAIGN_SLICE", "40")))


@pytest.fixture(scope="module", autouse=True)
def product_registered():
    campaign.register_product()


@pytest.mark.parametrize("number", SLICE)
def test_verify_and_the_installer_agree(number):
    state = campaign.generate(number)
    assert campaign.run_state(state) == [], campaign.describe(state)
