#!/usr/bin/env python3
"""The touch manager's debug commands over the real program's "--tcp" server,
from a plain socket client: every reply form, direct pointer events that
become a tap, scripted commands and their step counts, and lines that must
fall through to the session's own handlers.

usage: touch_debug_run.py PROGRAM FIXTURE_DIR
"""
import os
import re
import shutil
import sys
import tempfile

import tcp_debug_run as tcp
from tcp_debug_run import Client, Program, check

STATUS_KEYS = ["ok", "claims", "active_pointers", "script_pending", "script_clock", "events", "gestures",
               "synth_frames", "drawable", "layout", "view", "margins", "px_per_mm", "insets"]
EVENT_KEYS = ["seq", "t_ms", "frame", "pointer", "phase", "source", "dx", "dy", "vx", "vy", "in_view"]
GESTURE_KEYS = ["seq", "kind", "t_ms", "frame", "pointer", "x", "y", "start_x", "start_y", "velocity_x",
                "velocity_y", "duration_ms", "swipe", "fingers", "start_in_view", "source"]


def raw(c, line):
    c.send(line + "\n")
    return c.line()


def run(work):
    prog = Program(work, ["--tcp", "{port}"])
    if not check(prog.port is not None, "the program listens"):
        return
    c = Client(prog.port)

    status = c.ask({"cmd": "touch_status"})
    check(list(status) == STATUS_KEYS, f"status members in order: {list(status)}")
    check(status.get("view") == [240, 160] and status.get("events") == 0, f"status before any touch: {status}")
    text = raw(c, '{"cmd":"touch_status"}')
    check(re.search(r'"px_per_mm":\d+\.\d{3},', text or "") is not None, f"px_per_mm with three decimals: {text}")

    check(c.ask({"cmd": "touch_down", "x": 60, "y": 40, "pointer": 3}) == {"ok": True}, "touch_down is done")
    check(c.ask({"cmd": "touch_up", "x": 60, "y": 40, "pointer": "3"}) == {"ok": True}, "touch_up is done")
    ev = c.ask({"cmd": "touch_events"})
    check(ev.get("total") == 2 and ev.get("oldest") == 1 and ev.get("newest") == 2, f"event list head: {ev}")
    events = ev.get("events", [])
    check(len(events) == 2 and all(list(e) == EVENT_KEYS for e in events), f"event entries: {events}")
    if len(events) == 2:
        check([e["phase"] for e in events] == ["down", "up"] and events[0]["source"] == "tcp",
              f"phases and source: {events}")
        check(events[0]["vx"] == 60 and events[0]["in_view"] is True, f"view position kept: {events[0]}")
    text = raw(c, '{"cmd":"touch_events","since":1}')
    check(re.search(r'"dx":-?\d+\.\d,"dy":-?\d+\.\d,"vx":-?\d+\.\d\d,', text or "") is not None,
          f"event number forms: {text}")
    check(text is not None and '"seq":1,' not in text and '"seq":2,' in text, f"since 1 lists event 2: {text}")

    g = c.ask({"cmd": "touch_gestures"})
    gestures = g.get("gestures", [])
    check(len(gestures) == 1 and list(gestures[0]) == GESTURE_KEYS, f"one gesture entry: {g}")
    if gestures:
        check(gestures[0]["kind"] == "tap" and gestures[0]["pointer"] == 3 and gestures[0]["swipe"] == "none",
              f"the direct events made a tap: {gestures[0]}")

    ks = c.ask({"cmd": "key_synth"})
    check(ks.get("ok") is True and "total" in ks and isinstance(ks.get("samples"), list), f"key_synth: {ks}")

    queued = [
        ({"cmd": "touch_tap", "x": 120, "y": 80}, 2),
        ({"cmd": "touch_long_press", "x": 120, "y": 80}, 2),
        ({"cmd": "touch_two_finger_tap", "x": 100, "y": 50}, 4),
        ({"cmd": "touch_three_finger_tap", "x": 100, "y": 50}, 6),
        ({"cmd": "touch_drag", "points": [[10, 10], [50, 10], [90, 10]]}, 4),
        ({"cmd": "touch_script", "steps": [{"f": 0, "phase": "down"}, {"f": 2, "phase": "up"}]}, 2),
    ]
    for request, steps in queued:
        r = c.ask(request)
        check(r == {"ok": True, "queued_steps": steps}, f"{request['cmd']} queues {steps}: {r}")
    check(c.ask({"cmd": "touch_status"}).get("script_pending") == 2, "the last script replaced the others")

    errors = [
        ({"cmd": "touch_dance"}, "unknown touch command"),
        ({"cmd": "touch_drag", "points": [[1, 2]]}, "touch_drag needs points:[[x,y],...] (>=2)"),
        ({"cmd": "touch_drag", "points": [[1, 2], [3]]}, "touch_drag point must be [x,y]"),
        ({"cmd": "touch_script"}, "touch_script needs steps:[{f,phase,pointer,x,y}]"),
        ({"cmd": "touch_script", "steps": [{"phase": "hover"}]}, "touch_script step needs phase down|move|up|cancel"),
    ]
    for request, message in errors:
        r = c.ask(request)
        check(r == {"ok": False, "error": message}, f"{request} -> {message}: {r}")
    check(c.ask({"cmd": "touch_back"}) == {"ok": True}, "touch_back is done")
    check(c.ask({"cmd": "touch_gestures", "since": 1}).get("gestures", [{}])[-1].get("kind") == "back",
          "the back gesture is listed")

    # Lines that are not touch requests reach the session's handlers.
    check(c.ask({"cmd": "ping", "note": "touch_tap"}).get("who") == "corvantel_native", "ping with a touch_ word")
    check(c.ask({"cmd": "mod_cheats"}).get("cheats") == [], "mod_cheats still answered")
    c.ask({"cmd": "quit"})
    c.close()
    code, _, err = prog.finish()
    check(code == 0, f"clean exit {code}: {err[-400:]}")


def main(argv):
    tcp.PROGRAM, tcp.FIXTURES = tcp.private_program(os.path.abspath(argv[1])), os.path.abspath(argv[2])
    work = tempfile.mkdtemp(prefix="quenlo_touch_")
    tcp.STATE_HOME = os.path.join(work, "xdg_state")  # the default state folder stays in the scratch folder
    try:
        run(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if tcp.FAILURES:
        print(f"{len(tcp.FAILURES)} failure(s)")
        return 1
    print("touch debug commands: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
