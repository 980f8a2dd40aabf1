#!/usr/bin/env python3
"""Runs a program on a display of its own, with key presses and clicks from the X server.

    real_display.py xcb  PROGRAM [ARGUMENTS...]   the program on Xvfb with Qt's xcb platform
    real_display.py wine PROGRAM [ARGUMENTS...]   the Windows program under Wine, with Qt's windows
                                                  platform in a Wine virtual desktop on Xvfb

The program asks for input by writing files into the folder named by KORVEX_REAL_INPUT: NNNN.request
holds xdotool commands, one a line (as "key ctrl+F12", "type tovak", "mousemove 600 80", "click 1");
when they have been sent, this driver writes NNNN.done ("ok", or what went wrong). The events come
from the X server as a keyboard's and a mouse's do (XTEST), so they travel the whole way: X, Wine's
driver and the Windows messages, or Qt's xcb platform.

The display is 1024 x 768 (KORVEX_DISPLAY_SIZE, as "1366x768", sets another) and has no window
manager. Under Wine the virtual desktop covers it, so
a point of the Windows screen is the same point of the X screen. WINEPREFIX names the Wine prefix;
KORVEX_WINE names the command that runs a Windows program (wine by default; tools/windows/wine-run.sh
adds the Windows Qt's DLLs); KORVEX_WINE_DPI (96, 120 or 144) sets the display's scale for this run.

The exit code is the program's; everything started here is stopped, also on failure.
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = (int(n) for n in os.environ.get("KORVEX_DISPLAY_SIZE", "1024x768").split("x"))
DESKTOP = "korvex-test"


def start_xvfb():
    """Xvfb on a free display number (it picks one itself and tells it through a pipe)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def serve(folder, program, environment, deadline):
    """Runs xdotool for each request until the program ends; returns its exit code."""
    served = set()
    while True:
        code = program.poll()
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".request") or name in served:
                continue
            served.add(name)
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as request:
                lines = [line.strip() for line in request.read().splitlines() if line.strip()]
            answer = "ok"
            for line in lines:
                result = subprocess.run(["xdotool"] + shlex.split(line), env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
                if result.returncode != 0:
                    answer = f"xdotool {line}: {result.stdout.decode(errors='replace').strip()}"
                    break
            done = path[: -len(".request")]
            with open(done + ".part", "w", encoding="utf-8") as reply:
                reply.write(answer + "\n")
            os.replace(done + ".part", done + ".done")
        if code is not None:
            return code
        if time.monotonic() > deadline:
            print("real_display: the program did not end in time", file=sys.stderr)
            return -1
        time.sleep(0.02)


def wine_command(program, arguments, environment):
    """The program in a Wine virtual desktop of the display's size, at the chosen scale."""
    prefix = environment["WINEPREFIX"]
    dpi = int(environment.get("KORVEX_WINE_DPI", "96"))
    # The virtual desktop and the scale are settings of the prefix's user: they are set for this
    # program's name only, and the scale back to 96 afterwards by the caller (wine_restore).
    exe = os.path.basename(program)
    settings = [
        ["reg", "add", rf"HKCU\Software\Wine\AppDefaults\{exe}\Explorer", "/v", "Desktop", "/d", DESKTOP, "/f"],
        ["reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", DESKTOP, "/d", f"{WIDTH}x{HEIGHT}", "/f"],
    ]
    if dpi != 96:
        settings.append(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                         "/d", str(dpi), "/f"])
    for setting in settings:
        subprocess.run(["wine"] + setting, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
    return [environment.get("KORVEX_WINE", "wine"), program] + arguments


def wine_restore(environment):
    if int(environment.get("KORVEX_WINE_DPI", "96")) != 96:
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", "96", "/f"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("xcb", "wine"):
        print(__doc__, file=sys.stderr)
        return 2
    platform, program, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    # Stopped from outside (ctest's time-out), everything started here is stopped as well.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    for tool in ["Xvfb", "xdotool"] + (["wine"] if platform == "wine" else []):
        if not shutil.which(tool):
            print(f"real_display: {tool} is not installed", file=sys.stderr)
            return 1
    folder = tempfile.mkdtemp(prefix="korvex-input-")
    xvfb, display = start_xvfb()
    program_process = None
    environment = dict(os.environ, DISPLAY=display)
    environment.pop("WAYLAND_DISPLAY", None)
    try:
        if platform == "xcb":
            environment.update(QT_QPA_PLATFORM="xcb", KORVEX_REAL_INPUT=folder)
            command = [program] + arguments
        else:
            environment.update(WINEDEBUG="-all", KORVEX_REAL_INPUT="Z:" + folder.replace("/", "\\"))
            command = wine_command(program, arguments, environment)
        program_process = subprocess.Popen(command, env=environment, start_new_session=True)
        return serve(folder, program_process, environment, time.monotonic() + 240)
    finally:
        if program_process is not None and program_process.poll() is None:
            os.killpg(program_process.pid, signal.SIGKILL)
            program_process.wait()
        if platform == "wine":
            wine_restore(environment)
            # Wine's own processes of the prefix (the virtual desktop) end before their display.
            subprocess.run(["wineserver", "-k"], env=environment, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
