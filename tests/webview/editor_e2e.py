#!/usr/bin/env python3
"""The whole editor as a user meets it: the built VST3 opened by the editor host (tools/editor-host,
"--drive"), its page in the real web view (WebKitGTK) under Xvfb, driven with the real pointer and
keyboard through xdotool and photographed with ImageMagick's import. The host runs audio the whole
time and answers what it sees of the parameters (values, gesture begin and end) and its program.

The editor first opens once with the page the plug-in embeds. After that the host serves the same
page files itself, with its probe (tests/webview/probe.js) added, and every click lands where the
page says its element is: the test asks the page for the element's rectangle, and waits for what the
host or the page reports rather than for fixed times.

A window manager runs as on every desktop (openbox, started here): one that focuses a window on each
click, as hosts are used, decides where the keys go after a click into the page.

Run under xvfb-run with a screen of at least 1400 x 1300 (the window at 150 % with the drawer open is
1296 x 1193):
  editor_e2e.py --host marrow-editor-host --bundle "Copper Newt.vst3" --ui ui --juce-js index.js
                --probe probe.js --out DIR [--cycles 20]
The screenshots land in DIR (window-closed.png, window-open.png); --shots FOLDER also copies them there.
Exit status 0 when every check passed.
"""

import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


# ------------------------------------------------------------------------------------------- host
class Host:
    def __init__(self, a):
        self.proc = subprocess.Popen([a.host, "--bundle", a.bundle, "--drive", "--page", a.ui,
                                      "--juce-js", a.juce_js, "--probe", a.probe],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        first = self.proc.stdout.readline().strip()
        if not first.startswith("ready home="):
            raise RuntimeError("host did not start: " + first)
        self.home = first.split("home=", 1)[1]

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise RuntimeError(f"host: {line} -> {answer or 'no answer (ended?)'}")
        return answer[2:].strip()

    def fields(self, line):
        return {k: v for k, v in (f.split("=", 1) for f in self.ask(line).split() if "=" in f)}

    def value(self, name):
        return float(self.ask("param " + name).split()[0])

    def text(self, name):
        return self.ask("param " + name).split(" ", 1)[1]

    def counts(self, name):
        f = self.fields("counts " + name)
        return {k: float(v) if k == "last" else int(v) for k, v in f.items()}

    def program(self, index=None):
        """The host's current program (index, name); with an index, chosen from the host's menu."""
        answer = self.ask("program" + ("" if index is None else f" {index}"))
        number, name = answer.split(" ", 1)
        return int(number), name

    def element(self, selector, index=0, text=None):
        """What the served page says of an element: its rectangle on the screen, text and state."""
        question = {"selector": selector, "index": index}
        if text is not None:
            question["text"] = text
        return json.loads(self.ask("element " + json.dumps(question)))

    def quit(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
        except OSError:
            pass
        return self.proc.wait(timeout=30)


def centre(r):
    return (round(r["x"] + r["w"] / 2), round(r["y"] + r["h"] / 2))


# ---------------------------------------------------------------------------------------- input
def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def click(pt, repeat=1):
    xdo("mousemove", "--sync", *pt)
    xdo("click", "--repeat", repeat, "--delay", 90, 1)


def drag(pt, dx, dy, steps=10):
    xdo("mousemove", "--sync", *pt)
    xdo("mousedown", 1)
    for i in range(1, steps + 1):
        xdo("mousemove", "--sync", pt[0] + dx * i // steps, pt[1] + dy * i // steps)
    xdo("mouseup", 1)


def wheel(pt, notches_up):
    xdo("mousemove", "--sync", *pt)
    xdo("click", "--repeat", notches_up, "--delay", 60, 4)


def key(*keys):
    xdo("key", "--clearmodifiers", *keys)


def grab(path):
    subprocess.run(["import", "-window", "root", path], check=True)
    return Image.open(path).convert("RGB")


def window_shot(path, win):
    full = grab(path + ".root.png")
    shot = full.crop((win["x"], win["y"], win["x"] + win["w"], win["y"] + win["h"]))
    shot.save(path)
    os.remove(path + ".root.png")
    return shot


def pointer_angle(img, centre, radius):
    """The angle (degrees, 0 up, clockwise) of the knob's pink pointer, from the pink pixels in the
    ring between 0.45 and 1.05 of the knob's radius; None when there are none."""
    cx, cy = centre
    sx = sy = n = 0
    r = int(radius * 1.1) + 1
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d = math.hypot(x - cx, y - cy)
            if not 0.45 * radius <= d <= 1.05 * radius:
                continue
            red, green, blue = img.getpixel((x, y))
            if red > 170 and green < 110 and blue > 70 and red - green > 100:
                sx += x - cx
                sy += y - cy
                n += 1
    if n < 5:
        return None
    return math.degrees(math.atan2(sx / n, -sy / n))


# --------------------------------------------------------------------------------------- waiting
def until(predicate, timeout, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def near(a, b, tol=1e-4):
    return abs(a - b) <= tol


# ------------------------------------------------------------------------------------------ main
def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--ui", required=True)
    ap.add_argument("--juce-js", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--shots")
    ap.add_argument("--cycles", type=int, default=20)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    presets = json.load(open(os.path.join(a.ui, "presets.json"), encoding="utf-8"))["presets"]

    # The window manager, until the end of the test. Under the load of the tests that run beside
    # this one it has been seen to take more than 10 s to announce itself.
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                      capture_output=True, text=True).stdout, 30),
          "the window manager runs")
    host = Host(a)
    log_path = os.path.join(host.home, ".local/state/Copper Newt/ui.log")
    preset_dir = os.path.join(host.home, "Music/Marrowick Audio/Copper Newt/Presets")
    log_lines = lambda: open(log_path, encoding="utf-8").read().splitlines() if os.path.exists(log_path) else []
    ready_lines = lambda: [l for l in log_lines() if " ready " in l]
    figures = {}

    def geometry():
        return {k: int(v) for k, v in host.fields("geometry").items()}

    def element(selector, index=0, text=None):
        """The element as the page has it, waiting (a little) until the page has built it."""
        found = {}

        def look():
            found.update(host.element(selector, index, text))
            return found.get("found", False)

        check(until(look, 5), f"the page has {selector}" + ("" if text is None else f" \"{text}\""))
        return found

    def at(selector, index=0, text=None):
        return centre(element(selector, index, text))

    def showing(selector):
        r = host.element(selector)
        return r.get("found", False) and not r["hidden"]

    def open_editor(served=True):
        count = len(ready_lines())
        t0 = time.time()
        host.ask("open served" if served else "open")
        # The page applies its saved window size before it writes its ready line, and then fades in.
        ok = until(lambda: len(ready_lines()) > count, 60)
        took = time.time() - t0 if ok else None
        if ok and served:
            check(until(lambda: host.element("body")["opacity"] == 1, 5), "the page fades in")
        return geometry(), took

    def cpu_ticks(pid):
        """User and system CPU ticks; for the host, all threads but the audio thread's."""
        def ticks(stat):
            fields = open(stat).read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])
        try:
            if pid != host.proc.pid:
                return ticks(f"/proc/{pid}/stat")
            total = 0
            for t in os.listdir(f"/proc/{pid}/task"):
                if open(f"/proc/{pid}/task/{t}/comm").read().strip() != "marrow audio":
                    total += ticks(f"/proc/{pid}/task/{t}/stat")
            return total
        except (OSError, IndexError):
            return 0

    def rss_mb(pid):
        try:
            for row in open(f"/proc/{pid}/status"):
                if row.startswith("VmRSS:"):
                    return int(row.split()[1]) / 1024
        except OSError:
            pass
        return 0.0

    def pss_mb(pid):
        """The proportional set: resident memory with shared pages divided among their users."""
        try:
            for row in open(f"/proc/{pid}/smaps_rollup"):
                if row.startswith("Pss:"):
                    return int(row.split()[1]) / 1024
        except OSError:
            pass
        return 0.0

    def cpu_percent(pids, seconds):
        hz = os.sysconf("SC_CLK_TCK")
        before = {p: cpu_ticks(p) for p in pids}
        t0 = time.time()
        time.sleep(seconds)
        span = time.time() - t0
        return {p: 100.0 * (cpu_ticks(p) - before[p]) / hz / span for p in pids}

    try:
        # The host alone, audio running and no editor: the baseline of the idle figures below.
        closed_cpu = cpu_percent([host.proc.pid], 5)[host.proc.pid]
        figures["idle CPU % of one core: editor host without its audio thread, editor closed"] = round(closed_cpu, 1)

        # 1. The page the plug-in embeds: every file comes from the plug-in's own table.
        win, took = open_editor(served=False)
        check(took is not None, "the embedded page writes its ready line")
        figures["time to ready (first open, embedded page, s)"] = round(took or -1, 2)
        last = ready_lines()[-1] if ready_lines() else ""
        check(last.endswith("images=46/46 lit=8/8 font=true presets=25+0"), "ready line: " + last)
        check((win["w"], win["h"]) == (864, 623), f"the window opens at 864 x 623 ({win['w']} x {win['h']})")
        check(host.fields("close")["exited"] == "1", "the embedded page's web-view processes end with the editor")

        # 2. The same page served by the host, with its probe, from here on.
        win, took = open_editor()
        check(took is not None, "the served page writes its ready line")
        last = ready_lines()[-1] if ready_lines() else ""
        check(last.endswith("images=46/46 lit=8/8 font=true presets=25+0"), "ready line of the served page: " + last)
        window_shot(os.path.join(a.out, "window-closed.png"), win)

        # Idle cost with the page open and audio running: host and web-view processes.
        procs = host.ask("processes").split()
        pids = {int(p.split(":")[0]): p.split(":", 1)[1] for p in procs}
        pids[host.proc.pid] = "editor host without its audio thread"
        idle = cpu_percent(list(pids), 5)
        for p, name in pids.items():
            if name:
                figures[f"idle CPU % of one core: {name}"] = round(idle[p], 1)
                figures[f"resident MB (proportional MB): {name.replace(' without its audio thread', '')}"] = (
                    f"{rss_mb(p):.1f} ({pss_mb(p):.1f})")
        figures["idle CPU % of one core, host without its audio thread plus web view: editor shown"] = round(
            sum(idle.values()), 1)

        # 3. Hidden as Ardour hides a plug-in window: only the host's top-level window is unmapped.
        #    The editor notices within a quarter of a second; then it sends the page nothing and the
        #    web view's processes rest. (The host's own message thread keeps the framework's display
        #    timers of both windows, which every JUCE window has; see the figures.)
        levels = lambda: host.element("body")["levels"]
        host.ask("hide")
        time.sleep(0.5)
        seen_before = levels()
        hidden = cpu_percent(list(pids), 5)
        seen_after = levels()
        hidden_web = sum(v for p, v in hidden.items() if p != host.proc.pid)
        if hidden_web > 0.5:
            # Tests running beside this one can show in a single 5 s window: the processes rest if
            # they do in one of two.
            again = cpu_percent(list(pids), 5)
            hidden_web = min(hidden_web, sum(v for p, v in again.items() if p != host.proc.pid))
        figures["idle CPU % of one core, host without its audio thread plus web view: editor hidden"] = round(
            sum(hidden.values()), 1)
        figures["idle CPU % of one core, web view processes: editor shown / hidden"] = (
            round(sum(v for p, v in idle.items() if p != host.proc.pid), 1), round(hidden_web, 1))
        check(seen_after == seen_before, f"hidden, the page gets no levels events ({seen_after - seen_before} in 5 s)")
        check(hidden_web <= 0.5, f"hidden, the web view's processes rest ({hidden_web:.1f} % of a core)")
        # Meanwhile the host chooses a program; the page learns of it once it can be seen again.
        chosen = 7
        host.program(chosen)
        host.ask("show")
        check(until(lambda: levels() > seen_after, 1), "shown again, levels events come at once")
        check(until(lambda: host.element(".display .title")["text"] == presets[chosen]["name"], 3),
              f"shown again, the page shows the program chosen meanwhile ({host.element('.display .title')['text']})")
        check(until(lambda: not host.element('.tb-btn[aria-label="Undo"]')["disabled"], 3),
              "shown again, the page's undo state follows the editor's history")
        host.program(0)
        check(until(lambda: host.element(".display .title")["text"] == presets[0]["name"], 3), "back on the first program")

        # 4. Drive: a drag is one gesture; a wheel burst is one gesture with every notch; a double
        #    click sets the default; Ctrl-Z undoes it.
        drive_at = at('[role="slider"][aria-label="Drive"]')
        start = host.value("Drive")
        host.ask("reset")
        drag(drive_at, 0, -40)
        until(lambda: host.counts("Drive")["ends"] >= 1, 5)
        c = host.counts("Drive")
        dragged = host.value("Drive")
        check(c["begins"] == 1 and c["ends"] == 1 and c["changes"] > 0 and c["outside"] == 0,
              f"a drag of Drive: one begin/end pair around its changes ({c})")
        check(dragged > start + 0.1, f"the drag raised Drive ({start:.4f} -> {dragged:.4f})")

        host.ask("reset")
        wheel(drive_at, 5)
        until(lambda: host.counts("Drive")["ends"] >= 1, 5)   # the burst ends a moment after its last notch
        c = host.counts("Drive")
        wheeled = host.value("Drive")
        check(c["begins"] == 1 and c["ends"] == 1 and c["outside"] == 0, f"a wheel burst: one begin/end pair ({c})")
        check(near(wheeled - dragged, 5 * 0.012, 2e-4), f"five notches, five steps ({dragged:.4f} -> {wheeled:.4f})")

        click(drive_at, repeat=2)
        until(lambda: near(host.value("Drive"), start), 5)
        default = host.value("Drive")
        check(near(default, start), f"a double click sets the default ({wheeled:.4f} -> {default:.4f}, default {start:.4f})")
        key("ctrl+z")
        until(lambda: near(host.value("Drive"), wheeled), 5)
        undone = host.value("Drive")
        check(near(undone, wheeled), f"Ctrl-Z in the editor: the host sees the value return ({undone:.4f}, wanted {wheeled:.4f})")

        # Keys inside the host's window: an arrow on the focused knob, a typed value on its plaque.
        click(drive_at)
        key("Up")
        until(lambda: near(host.value("Drive"), wheeled + 0.02, 2e-4), 5)
        check(near(host.value("Drive"), wheeled + 0.02, 2e-4), f"Up on the focused knob: one key step ({host.value('Drive'):.4f})")
        click(at("#controls .plaque-hit", 0), repeat=2)             # Drive's plaque, the main row's first
        check(until(lambda: showing(".value-entry"), 3), "a double click on the plaque opens its value field")
        key("ctrl+a")
        xdo("type", "--delay", 40, "7.5")
        key("Return")
        until(lambda: host.text("Drive").startswith("7.5"), 5)
        check(host.text("Drive").split()[0] in ("7.5", "7.50"), f"a value typed on the plaque reaches the host ({host.text('Drive')})")
        key("ctrl+z")
        until(lambda: near(host.value("Drive"), wheeled + 0.02, 2e-4), 5)
        check(near(host.value("Drive"), wheeled + 0.02, 2e-4), "Ctrl-Z undoes the typed value")

        # 5. A switch click and Ctrl-Z, four times: each undo takes back that click, also when an
        #    empty part of the page was clicked first (the page's margin).
        def click_then_undo(name, selector, empty_first):
            undone = 0
            for _ in range(4):
                if empty_first:
                    w = geometry()
                    click((w["x"] + 4, w["y"] + w["h"] // 2))
                before = host.value(name)
                click(at(selector))
                if not until(lambda: host.value(name) != before, 3):
                    continue
                key("ctrl+z")
                undone += until(lambda: host.value(name) == before, 3)
            return undone

        def switch_undo(name, selector):
            for empty_first in (False, True):
                undone = click_then_undo(name, selector, empty_first)
                check(undone == 4, f"[{'empty click, ' if empty_first else ''}{name} click, Ctrl-Z] x4: "
                                   f"{undone} of 4 clicks undone")

        switch_undo("Bypass", ".snout")

        # 6a. The drawer opens: 864 x 796.
        click(at("#more"))
        until(lambda: geometry()["h"] == 796, 5)
        win = geometry()
        check((win["w"], win["h"]) == (864, 796), f"with the drawer open the window is 864 x 796 ({win['w']} x {win['h']})")
        check(until(lambda: "drawer-open" in host.element("body")["classes"], 3), "the drawer slides out")
        window_shot(os.path.join(a.out, "window-open.png"), win)

        switch_undo("Thump", '[role="switch"][aria-label="Thump"]')

        # 7. Style, power, a toggle and Quality: each one step of the right parameter.
        def one_step(name, selector, step, wrap=None):
            before = host.value(name)
            host.ask("reset")
            click(at(selector))
            until(lambda: host.value(name) != before and host.counts(name)["ends"] >= 1, 5)
            after = host.value(name)
            want = before + step if wrap is None or before + step <= 1.0 + 1e-6 else wrap
            c = host.counts(name)
            return check(near(after, want, 1e-3) and c["begins"] == 1 and c["ends"] == 1 and c["outside"] == 0,
                         f"{name}: one click is one step in one gesture ({before:.3f} -> {after:.3f}, {c})")

        one_step("Style", ".style-hit", 0.25, wrap=0.0)
        bypass_before = host.value("Bypass")
        click(at(".snout"))
        until(lambda: host.value("Bypass") != bypass_before, 5)
        check(host.value("Bypass") == 1.0 - bypass_before, f"the power switch flips Bypass ({bypass_before} -> {host.value('Bypass')})")
        click(at(".snout"))
        until(lambda: host.value("Bypass") == bypass_before, 5)
        one_step("Thump", '[role="switch"][aria-label="Thump"]', 1.0, wrap=0.0)
        one_step("Quality", '[role="slider"][aria-label="Quality"]', 0.5, wrap=0.0)

        # 8. Presets: the arrows step, the list loads, a save writes a file, the menu deletes it. A
        #    factory preset chosen in the page is the host's program too, as if chosen in its menu.
        def matches(preset):
            return near(float(host.text("Drive").split()[0]), float(preset["values"].get("drive", 0)), 0.051)

        def is_program(preset):
            return host.program()[1] == preset["name"]

        click(at(".display .arrow.next"))
        until(lambda: matches(presets[1]), 5)
        check(matches(presets[1]), f"the next arrow loads \"{presets[1]['name']}\" (Drive {host.text('Drive')})")
        check(until(lambda: is_program(presets[1]), 3), f"the host's program follows the arrow ({host.program()})")
        click(at(".display .arrow.next"))
        until(lambda: matches(presets[2]), 5)
        click(at(".display .arrow.prev"))
        until(lambda: matches(presets[1]), 5)
        check(matches(presets[1]), f"next, next, previous: \"{presets[1]['name']}\" again (Drive {host.text('Drive')})")

        target = presets[9]
        click(at(".display .name"))
        check(until(lambda: showing(".preset-list"), 3), "the name opens the preset list")
        click(at(".preset-list .item", text=target["name"]))
        until(lambda: matches(target), 5)
        check(matches(target) and host.text("Style") == target["values"].get("style", host.text("Style")),
              f"the list loads \"{target['name']}\" (Drive {host.text('Drive')}, Style {host.text('Style')})")
        check(until(lambda: is_program(target), 3),
              f"the host's program is the preset chosen in the list ({host.program()}, wanted {target['name']})")
        check(not showing(".preset-list"), "choosing closes the list")

        click(at('.tb-btn[aria-label="Save preset"]'))
        check(until(lambda: showing(".save-name"), 3), "Save opens the name field")
        xdo("type", "--delay", 40, "E2E Keeper")
        key("Return")
        saved = os.path.join(preset_dir, "E2E Keeper.json")
        check(until(lambda: os.path.exists(saved), 5), "saving through the name field writes E2E Keeper.json")
        check(until(lambda: host.element(".display .title")["text"] == "E2E Keeper", 3), "the saved preset is current")
        click(at('.tb-btn[aria-label="Menu"]'))
        check(until(lambda: showing(".menu"), 3), "Menu opens the menu")
        click(at(".menu .item.danger"))
        check(until(lambda: not os.path.exists(saved), 5), "the menu's Delete removes the file")

        # 6b. 150 % in the menu: 1296 wide at the current aspect; the drawer closes.
        click(at('.tb-btn[aria-label="Menu"]'))
        check(until(lambda: showing(".menu"), 3), "Menu opens the menu again")
        click(at(".menu .chip", text="150%"))
        until(lambda: geometry()["w"] == 1296, 5)
        key("Escape")
        win = geometry()
        check(win["w"] == 1296 and abs(win["h"] - round(1296 * 796 / 864)) <= 1,
              f"150 %: 1296 wide at the drawer-open aspect ({win['w']} x {win['h']})")
        click(at("#more"))
        until(lambda: geometry()["h"] < 1100, 5)
        win = geometry()
        check(win["w"] == 1296 and abs(win["h"] - round(1296 * 623 / 864)) <= 1,
              f"the drawer closes: 1296 wide at the closed aspect ({win['w']} x {win['h']})")

        # 9. Automation from the host: the page's knob follows (its pointer's angle on screen).
        pointer_box = element("#controls .rot", 0)                  # Drive's, the main row's first knob
        drive_centre, radius = centre(pointer_box), pointer_box["w"] / 2
        host.ask("reset")
        for v in (0.0, 0.5, 0.9):
            host.ask(f"set {v} Drive")
            want = -135 + 270 * v
            angle = None

            def pointing():
                nonlocal angle
                angle = pointer_angle(grab(os.path.join(a.out, "automation.png")), drive_centre, radius)
                return angle is not None and abs(angle - want) < 8

            check(until(pointing, 3, step=0.2),
                  f"automation Drive {v}: the knob's pointer at {angle if angle is None else round(angle, 1)} deg (wanted {want})")
        c = host.counts("Drive")
        check(c["begins"] == 0 and c["changes"] == 0, f"the page follows automation without sending it back ({c})")

        # 10. Close and reopen 20 times with audio running; the interface state comes back.
        click(at("#more"))                                           # drawer open again
        until(lambda: geometry()["h"] > 1100, 5)
        win = geometry()
        ab = '.tb-btn[aria-label="A/B compare"]'
        click(at(ab))
        check(until(lambda: host.element(ab)["text"] == "B", 3), "the A/B button shows the other slot")
        state = (win["w"], win["h"])
        time.sleep(0.5)   # the page saves its interface state 300 ms after the last change

        # The first close comes in the middle of a drag: the host sees the gesture end all the same.
        drive_at = at('[role="slider"][aria-label="Drive"]')
        host.ask("reset")
        xdo("mousemove", "--sync", *drive_at)
        xdo("mousedown", 1)
        for i in range(1, 6):
            xdo("mousemove", "--sync", drive_at[0], drive_at[1] - 6 * i)
        until(lambda: host.counts("Drive")["changes"] > 0, 3)

        rss, times = [], []
        for n in range(1, a.cycles + 1):
            closed = host.fields("close")
            if n == 1:
                xdo("mouseup", 1)
                c = host.counts("Drive")
                check(c["begins"] == 1 and c["ends"] == 1 and c["changes"] > 0,
                      f"closed mid-drag: the host sees one begin and one end ({c})")
            if n > 1:
                rss.append(int(closed["rss"]))
            if closed["exited"] != "1" or n in (1, a.cycles):
                check(closed["exited"] == "1", f"cycle {n}: the web-view processes end when the editor closes")
            win, took = open_editor()
            times.append(took or -1)
            if not check(took is not None, f"cycle {n}: the page comes up"):
                break
            if (win["w"], win["h"]) != state or n in (1, a.cycles):
                check((win["w"], win["h"]) == state, f"cycle {n}: drawer and size come back ({win['w']} x {win['h']})")
            if n in (1, a.cycles):
                check(host.element(ab)["text"] == "B", f"cycle {n}: A/B comes back on B")
            if n == a.cycles:
                # A host that resizes the window freely: the page's aspect holds.
                asked = host.fields("resize 1000 1000")
                w, h = int(asked["w"]), int(asked["h"])
                check(abs(w / h - state[0] / state[1]) < 0.01, f"a host resize to 1000 x 1000 keeps the aspect ({w} x {h})")
        procs = host.ask("processes").split()
        check(len(procs) >= 2, "the reopened editor runs its web view")
        closed = host.fields("close")
        rss.append(int(closed["rss"]))
        check(closed["exited"] == "1", "the last close ends the web-view processes")
        if len(rss) >= 19:
            figures["host resident MB after cycle 2"] = round(rss[0] / 2**20, 1)
            figures["host resident MB after cycle 20"] = round(rss[18] / 2**20, 1)
            check(rss[18] - rss[0] <= 50 * 2**20, "resident memory after cycle 20 within 50 MB of cycle 2")
        figures["page ready per reopen, s (min/median/max)"] = (
            round(min(times), 2), round(sorted(times)[len(times) // 2], 2), round(max(times), 2))
        check(int(closed["blocks"]) > 0, f"audio ran throughout ({closed['blocks']} blocks)")

        if a.shots:
            os.makedirs(a.shots, exist_ok=True)
            for name in ("window-closed.png", "window-open.png"):
                shutil.copy(os.path.join(a.out, name), os.path.join(a.shots, name))
        errors = [l for l in log_lines() if "error" in l or "failed" in l]
        check(not errors, "no script errors in ui.log" + ("" if not errors else ": " + errors[0]))
    except Exception as e:  # a host that ended or a step that could not run
        check(False, f"{type(e).__name__}: {e}")
    finally:
        final_log = log_lines()
        code = host.quit()
        check(code == 0, f"the host ends cleanly (status {code})")
        wm.terminate()
        wm.wait(timeout=10)

    print("--- figures")
    for k, v in figures.items():
        print(f"{k}: {v}")
    print("--- interface log")
    print("\n".join(l for l in final_log if " ready " not in l))
    print("PASS" if not failures else f"FAIL ({len(failures)})")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
