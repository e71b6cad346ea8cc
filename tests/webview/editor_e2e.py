#!/usr/bin/env python3
"""The whole editor as a user meets it: the built VST3 opened by the editor host (tools/editor-host,
"--drive"), its embedded page in the real web view (WebKitGTK) under Xvfb, driven with the real
pointer and keyboard through xdotool and photographed with ImageMagick's import. The host runs audio
the whole time and answers what it sees of the parameters (values, gesture begin and end).

Where to click comes from the page's own layout numbers (stage px, read from ui/main.js) and the
stage fitting of the page runtime (the content box plus an even margin, scaled to fit the window and
centred); popover rows come from the style sheet's measures.

Run under xvfb-run with a screen of at least 1400 x 1300 (the window at 150 % with the drawer open is
1296 x 1193):
  editor_e2e.py --host marrow-editor-host --bundle "Copper Newt.vst3" --ui ui --out DIR [--cycles 20]
The screenshots land in DIR (window-closed.png, window-open.png); --shots FOLDER also copies them there.
Exit status 0 when every check passed.
"""

import argparse
import json
import math
import os
import re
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
    def __init__(self, host, bundle):
        self.proc = subprocess.Popen([host, "--bundle", bundle, "--drive"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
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

    def quit(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
        except OSError:
            pass
        return self.proc.wait(timeout=30)


# ------------------------------------------------------------------------------- page geometry
def page_layout(ui):
    """The page's layout numbers (stage px) as main.js exports them."""
    text = open(os.path.join(ui, "main.js"), encoding="utf-8").read()
    nums = {m[0]: float(m[1]) for m in re.findall(r"export const (\w+) = (-?[\d.]+);", text)}
    box = re.search(r"export const BOX = \{ left: ([\d.]+), right: ([\d.]+), top: ([\d.]+) \}", text)
    nums["BOX"] = tuple(float(v) for v in box.groups())
    return nums


class Geometry:
    """Stage px to screen px for the open window, as the page fits its stage."""

    FRAME_MARGIN = 0.035

    def __init__(self, L, win, drawer_open):
        left, right, top = L["BOX"]
        pad = round(self.FRAME_MARGIN * (right - left))
        bottom = L["H_OPEN"] if drawer_open else L["H_CLOSED"]
        vx, vy = left - pad, top - pad
        vw, vh = right - left + 2 * pad, bottom + pad - vy
        self.s = min(win["w"] / vw, win["h"] / vh)
        self.ox = win["x"] + (win["w"] - vw * self.s) / 2 - vx * self.s
        self.oy = win["y"] + (win["h"] - vh * self.s) / 2 - vy * self.s
        self.off = L["OFF"]

    def stage(self, x, y):
        return (round(self.ox + x * self.s), round(self.oy + y * self.s))

    def body(self, x, y):
        """A point of the unit (the page's body, OFF under the stage's top)."""
        return self.stage(x, y + self.off)


# ---------------------------------------------------------------------------------------- input
def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def click(pt, repeat=1):
    xdo("mousemove", "--sync", *pt)
    time.sleep(0.05)
    xdo("click", "--repeat", repeat, "--delay", 90, 1)


def drag(pt, dx, dy, steps=10):
    xdo("mousemove", "--sync", *pt)
    time.sleep(0.05)
    xdo("mousedown", 1)
    for i in range(1, steps + 1):
        xdo("mousemove", "--sync", pt[0] + dx * i // steps, pt[1] + dy * i // steps)
        time.sleep(0.02)
    xdo("mouseup", 1)


def wheel(pt, notches_up):
    xdo("mousemove", "--sync", *pt)
    time.sleep(0.05)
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


def crop_diff(a, b):
    """Mean absolute difference of two same-sized images, 0..255."""
    pa, pb = a.tobytes(), b.tobytes()
    return sum(abs(x - y) for x, y in zip(pa, pb)) / max(1, len(pa))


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
    ap.add_argument("--out", required=True)
    ap.add_argument("--shots")
    ap.add_argument("--cycles", type=int, default=20)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)

    L = page_layout(a.ui)
    CX, PITCH, WELL_Y = L["CX"], L["PITCH"], L["WELL_Y"]
    SD, DY = L["SD"], L["DY"]
    dx = lambda x: CX + (x - 759.5) * SD                   # the drawer art's x into the unit
    KY = DY + 375 * SD                                      # the drawer's knob and switch line
    PLATE_OPEN = DY + 537 * SD + 2
    presets = json.load(open(os.path.join(a.ui, "presets.json"), encoding="utf-8"))["presets"]

    # The top rail (stage px): display window, arrows, push buttons, popovers.
    rail_x = lambda rx: CX + (rx - 742.5) * 0.8
    rail_y = lambda ry: 6 + ry * 0.8
    face = rail_y(56)
    display = (rail_x(433), rail_y(24), rail_x(1052), rail_y(87))
    prev_arrow = (display[0] + 22, (display[1] + display[3]) / 2)
    next_arrow = (display[2] - 22, prev_arrow[1])
    name_button = (CX, prev_arrow[1])
    right_button = lambda k: (CX + 408 + (k - 1) * 62, face)
    left_button = lambda k: (CX - 408 + (k - 1) * 62, face)
    ab_button, save_button, menu_button = left_button(2), right_button(1), right_button(2)
    pop_top = display[3] + 14
    line = lambda px: px * 1.215                            # the font's normal line height
    heading = line(13) + 6
    item_h = line(17) + 10
    # The menu: right-aligned to the menu button's right edge, 270 wide, padding 18 / 20.
    menu_right = right_button(2)[0] + 22
    chips_y = pop_top + 18 + heading + (line(15) + 12) / 2
    chip_x = lambda i: menu_right - 270 + 20 + 4 + i * 57 + 25.5
    menu_item_y = lambda i: pop_top + 18 + heading + line(15) + 12 + 21 + item_h * (i + 0.5)
    # The preset list: 880 wide, centred; the uncategorised row, then the category columns.
    list_left = CX - 440 + 20
    column_x = lambda c: list_left + c * (272 + 12) + 60
    column_item_y = lambda k: pop_top + 18 + item_h + 23 + heading + item_h * (k + 0.5)

    host = Host(a.host, a.bundle)
    log_path = os.path.join(host.home, ".local/state/Copper Newt/ui.log")
    preset_dir = os.path.join(host.home, "Music/Marrowick Audio/Copper Newt/Presets")
    log_lines = lambda: open(log_path, encoding="utf-8").read().splitlines() if os.path.exists(log_path) else []
    ready_lines = lambda: [l for l in log_lines() if " ready " in l]
    figures = {}

    def geometry():
        return {k: int(v) for k, v in host.fields("geometry").items()}

    def settle(seconds=0.4):
        time.sleep(seconds)

    def open_editor():
        count = len(ready_lines())
        t0 = time.time()
        win = host.fields("open")
        win = {k: int(v) for k, v in win.items()}
        ok = until(lambda: len(ready_lines()) > count, 60)
        took = time.time() - t0 if ok else None
        # The page sets the window's size from its saved state before it reports ready.
        settle(0.3)
        return (geometry() if ok else win), took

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
        figures["idle CPU % of one core: editor host without its audio thread, editor closed"] = round(
            cpu_percent([host.proc.pid], 3)[host.proc.pid], 1)

        # 1. Open and wait for the page's ready line.
        win, took = open_editor()
        check(took is not None, "the page writes its ready line")
        figures["time to ready (first open, s)"] = round(took or -1, 2)
        last = ready_lines()[-1] if ready_lines() else ""
        check(last.endswith("images=46/46 lit=8/8 font=true presets=25+0"), "ready line: " + last)
        check((win["w"], win["h"]) == (864, 623), f"the window opens at 864 x 623 ({win['w']} x {win['h']})")
        settle(1.0)
        g = Geometry(L, win, False)
        shot_closed = window_shot(os.path.join(a.out, "window-closed.png"), win)

        # Idle cost with the page open and audio running: host and web-view processes.
        procs = host.ask("processes").split()
        pids = {int(p.split(":")[0]): p.split(":", 1)[1] for p in procs}
        pids[host.proc.pid] = "editor host without its audio thread"

        settle(2.0)
        idle = cpu_percent(list(pids), 5)
        for p, name in pids.items():
            if name:
                figures[f"idle CPU % of one core: {name}"] = round(idle[p], 1)
                figures[f"resident MB (proportional MB): {name.replace(' without its audio thread', '')}"] = (
                    f"{rss_mb(p):.1f} ({pss_mb(p):.1f})")

        # 2. Drive: a drag is one gesture; a wheel burst is one gesture with every notch; a double
        #    click sets the default; Ctrl-Z undoes it.
        drive_at = g.body(CX - PITCH, WELL_Y)
        start = host.value("Drive")
        host.ask("reset")
        drag(drive_at, 0, -40)
        until(lambda: host.counts("Drive")["ends"] >= 1, 5)
        settle(0.2)
        c = host.counts("Drive")
        dragged = host.value("Drive")
        check(c["begins"] == 1 and c["ends"] == 1 and c["changes"] > 0 and c["outside"] == 0,
              f"a drag of Drive: one begin/end pair around its changes ({c})")
        check(dragged > start + 0.1, f"the drag raised Drive ({start:.4f} -> {dragged:.4f})")

        host.ask("reset")
        wheel(drive_at, 5)
        until(lambda: host.counts("Drive")["ends"] >= 1, 5)   # the burst ends a moment after its last notch
        settle(0.2)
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
        click(g.body(CX - PITCH, L["PLAQUE_Y"]), repeat=2)
        settle()
        key("ctrl+a")
        xdo("type", "--delay", 40, "7.5")
        key("Return")
        until(lambda: host.text("Drive").startswith("7.5"), 5)
        check(host.text("Drive").split()[0] in ("7.5", "7.50"), f"a value typed on the plaque reaches the host ({host.text('Drive')})")
        key("ctrl+z")
        until(lambda: near(host.value("Drive"), wheeled + 0.02, 2e-4), 5)
        check(near(host.value("Drive"), wheeled + 0.02, 2e-4), "Ctrl-Z undoes the typed value")

        # 5a. The drawer opens: 864 x 796.
        click(g.body(CX, 878))
        until(lambda: geometry()["h"] == 796, 5)
        win = geometry()
        check((win["w"], win["h"]) == (864, 796), f"with the drawer open the window is 864 x 796 ({win['w']} x {win['h']})")
        g = Geometry(L, win, True)
        settle(0.5)
        shot_open = window_shot(os.path.join(a.out, "window-open.png"), win)

        # 3. Style, power, a toggle and Quality: each one step of the right parameter.
        def one_step(name, at, step, wrap=None):
            before = host.value(name)
            host.ask("reset")
            click(at)
            until(lambda: host.value(name) != before, 5)
            settle(0.2)
            after = host.value(name)
            want = before + step if wrap is None or before + step <= 1.0 + 1e-6 else wrap
            c = host.counts(name)
            return check(near(after, want, 1e-3) and c["begins"] == 1 and c["ends"] == 1 and c["outside"] == 0,
                         f"{name}: one click is one step in one gesture ({before:.3f} -> {after:.3f}, {c})")

        one_step("Style", g.body(CX - 2 * PITCH, WELL_Y), 0.25, wrap=0.0)
        bypass_before = host.value("Bypass")
        click(g.body(CX, 774))
        until(lambda: host.value("Bypass") != bypass_before, 5)
        check(host.value("Bypass") == 1.0 - bypass_before, f"the power switch flips Bypass ({bypass_before} -> {host.value('Bypass')})")
        click(g.body(CX, 774))
        until(lambda: host.value("Bypass") == bypass_before, 5)
        one_step("Thump", g.body(dx(843), KY - 4), 1.0, wrap=0.0)
        one_step("Quality", g.body(dx(1357.5), KY - 12 + 20), 0.5, wrap=0.0)

        # 4. Presets: the arrows step, the list loads, a save writes a file, the menu deletes it.
        def matches(preset):
            v = preset["values"]
            want_drive = float(v.get("drive", 0))
            return near(float(host.text("Drive").split()[0]), want_drive, 0.051)

        click(g.stage(*next_arrow))
        until(lambda: matches(presets[1]), 5)
        check(matches(presets[1]), f"the next arrow loads \"{presets[1]['name']}\" (Drive {host.text('Drive')})")
        click(g.stage(*next_arrow))
        until(lambda: matches(presets[2]), 5)
        click(g.stage(*prev_arrow))
        until(lambda: matches(presets[1]), 5)
        check(matches(presets[1]), f"next, next, previous: \"{presets[1]['name']}\" again (Drive {host.text('Drive')})")

        click(g.stage(*name_button))
        settle(0.6)
        categories = []
        for p in presets:
            if p.get("category") and p["category"] not in categories:
                categories.append(p["category"])
        second_column = [p for p in presets if p.get("category") == categories[1]]
        target = second_column[1]
        click(g.stage(column_x(1), column_item_y(1)))
        until(lambda: matches(target), 5)
        check(matches(target) and host.text("Style") == target["values"].get("style", host.text("Style")),
              f"the list loads \"{target['name']}\" (Drive {host.text('Drive')}, Style {host.text('Style')})")

        click(g.stage(*save_button))
        settle(0.4)
        xdo("type", "--delay", 40, "E2E Keeper")
        key("Return")
        saved = os.path.join(preset_dir, "E2E Keeper.json")
        check(until(lambda: os.path.exists(saved), 5), "saving through the name field writes E2E Keeper.json")
        settle(0.4)
        click(g.stage(*menu_button))
        settle(0.5)
        click(g.stage(menu_right - 135, menu_item_y(1)))
        check(until(lambda: not os.path.exists(saved), 5), "the menu's Delete removes the file")
        settle(0.4)

        # 5b. 150 % in the menu: 1296 wide at the current aspect; the drawer closes.
        click(g.stage(*menu_button))
        settle(0.5)
        click(g.stage(chip_x(3), chips_y))
        until(lambda: geometry()["w"] == 1296, 5)
        settle(0.3)
        key("Escape")
        win = geometry()
        check(win["w"] == 1296 and abs(win["h"] - round(1296 * 796 / 864)) <= 1,
              f"150 %: 1296 wide at the drawer-open aspect ({win['w']} x {win['h']})")
        g = Geometry(L, win, True)
        click(g.body(CX, PLATE_OPEN))
        until(lambda: geometry()["h"] < 1100, 5)
        win = geometry()
        check(win["w"] == 1296 and abs(win["h"] - round(1296 * 623 / 864)) <= 1,
              f"the drawer closes: 1296 wide at the closed aspect ({win['w']} x {win['h']})")
        g = Geometry(L, win, False)

        # 6. Automation from the host: the page's knob follows (its pointer's angle on screen).
        drive_at = g.body(CX - PITCH, WELL_Y)
        radius = 68 * g.s
        host.ask("reset")
        for v in (0.0, 0.5, 0.9):
            host.ask(f"set {v} Drive")
            want = -135 + 270 * v
            for attempt in range(5):
                settle(0.4)
                angle = pointer_angle(grab(os.path.join(a.out, "automation.png")), drive_at, radius)
                if angle is not None and abs(angle - want) < 8:
                    break
            check(angle is not None and abs(angle - want) < 8,
                  f"automation Drive {v}: the knob's pointer at {angle if angle is None else round(angle, 1)} deg (wanted {want})")
        c = host.counts("Drive")
        check(c["begins"] == 0 and c["changes"] == 0, f"the page follows automation without sending it back ({c})")

        # 7. Close and reopen 20 times with audio running; the interface state comes back.
        click(g.body(CX, 878))                                      # drawer open again
        until(lambda: geometry()["h"] > 1100, 5)
        settle(0.3)
        win = geometry()
        g = Geometry(L, win, True)
        ab_crop = lambda img: img.crop((*(p - 20 for p in g.stage(*ab_button)), *(p + 20 for p in g.stage(*ab_button))))
        ab_a = ab_crop(grab(os.path.join(a.out, "ab.png")))
        click(g.stage(*ab_button))
        settle(0.8)
        ab_b = ab_crop(grab(os.path.join(a.out, "ab.png")))
        check(crop_diff(ab_a, ab_b) > 3, "the A/B button shows the other slot")
        state = (win["w"], win["h"])
        settle(0.5)   # the interface state is saved a moment after the last change

        # The first close comes in the middle of a drag: the host sees the gesture end all the same.
        drive_at = g.body(CX - PITCH, WELL_Y)
        host.ask("reset")
        xdo("mousemove", "--sync", *drive_at)
        xdo("mousedown", 1)
        for i in range(1, 6):
            xdo("mousemove", "--sync", drive_at[0], drive_at[1] - 6 * i)
            time.sleep(0.03)
        settle()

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
                settle(1.0)
                now = ab_crop(grab(os.path.join(a.out, "ab.png")))
                check(crop_diff(now, ab_b) < crop_diff(now, ab_a) and crop_diff(now, ab_b) < 3,
                      f"cycle {n}: A/B comes back on B")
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
        errors = [l for l in log_lines() if "error" in l]
        check(not errors, "no script errors in ui.log" + ("" if not errors else ": " + errors[0]))
    except Exception as e:  # a host that ended or a step that could not run
        check(False, f"{type(e).__name__}: {e}")
    finally:
        final_log = log_lines()
        code = host.quit()
        check(code == 0, f"the host ends cleanly (status {code})")

    print("--- figures")
    for k, v in figures.items():
        print(f"{k}: {v}")
    print("--- interface log")
    print("\n".join(l for l in final_log if " ready " not in l))
    print("PASS" if not failures else f"FAIL ({len(failures)})")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
