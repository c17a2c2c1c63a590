import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from wine_workers import own_wine_for_this_worker  # noqa: E402

own_wine_for_this_worker()

from fixtures import case, no_leftovers, tool  # noqa: E402,F401
