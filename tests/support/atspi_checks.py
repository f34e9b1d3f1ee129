"""What the AT-SPI tests share: checks that count their failures, an event loop pumped while
waiting, and a search of the accessible tree. The tests read the program from outside, as a
screen reader does."""
import time

from gi.repository import GLib

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(condition, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        pump(0.05)
    return condition()


def find(node, role, name):
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role and child.name == name:
            return child
        found = find(child, role, name)
        if found:
            return found
    return None


def application(registry, name):
    for app in registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def summary():
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0
