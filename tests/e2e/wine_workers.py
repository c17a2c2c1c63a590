"""A Wine of its own for each pytest-xdist worker after the first.

Tests share nothing but their Wine: one prefix holds the installer's lock of
one run at a time, the recycle bin, the registry and the windows that boxbot
reads. So the first worker takes the Wine that scripts/with-wine.sh set up
around pytest, and each further worker starts with-wine.sh again around a
small holder process, with a prefix, a recycle bin and an X display of its
own; the holder prints that environment and waits until the worker ends, and
with-wine.sh then stops that Wine and that display.

Imported by conftest.py before kit, which reads the prefix when imported."""
import atexit
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
OWN_VARIABLES = ("WINEPREFIX", "XDG_DATA_HOME", "DISPLAY")
HOLDER = ("import json, os, sys; "
          f"print(json.dumps({{name: os.environ[name] for name in {OWN_VARIABLES!r}}}), flush=True); "
          "sys.stdin.read()")


def own_wine_for_this_worker():
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if worker in (None, "gw0"):
        return
    env = dict(os.environ)
    env["WINEPREFIX"] = f"{env['WINEPREFIX']}-{worker}"
    env["XDG_DATA_HOME"] = f"{env['XDG_DATA_HOME']}-{worker}"
    for name in ("DISPLAY", "SP_KEEP_DISPLAY"):
        env.pop(name, None)
    holder = subprocess.Popen(["bash", str(ROOT / "scripts" / "with-wine.sh"), sys.executable, "-c", HOLDER],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    line = holder.stdout.readline()
    if not line:
        holder.stdin.close()
        raise RuntimeError(f"worker {worker}: scripts/with-wine.sh ended with {holder.wait()} "
                           f"before its Wine was ready (prefix {env['WINEPREFIX']})")
    os.environ.update(json.loads(line))

    def stop():
        holder.stdin.close()
        holder.wait(timeout=120)

    atexit.register(stop)
