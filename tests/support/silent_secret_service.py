#!/usr/bin/python3
"""A Secret Service that hangs: owns the service's name on the session bus and never answers.

Prints READY once the name is owned, then holds it until it is stopped.
"""
import signal

import dbus

bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("READY", flush=True)
signal.pause()
