#!/usr/bin/python3
"""webkit_bridge.py - WebKitGTK for the browser tests' driver layer
(drivers.js): Debian's MiniBrowser through its WebKitWebDriver, driven by
python3-selenium, on the X display in $DISPLAY (GDK_SCALE sets the
device pixel ratio).  One JSON command a line on standard input, one JSON
answer a line on standard output: {"ok": value} or {"error": text}.

Commands (op and its fields):
  size w h        the viewport to w x h CSS pixels (the window's own
                  chrome added, as measured)
  get url [frame] loads url, waits for its load event; with frame, the
                  scripts and keys go to the page's first iframe
  run script args execute_async_script: the script's last argument is
                  the callback
  shot [w h]      a screenshot of the viewport, PNG, base64 (its top-left
                  w x h device pixels)
  click x y n     n clicks of the mouse at (x, y) CSS pixels
  tap x y         a touch at (x, y)
  key key         a key press and release (WebDriver key names)
  hide            the window minimised: the page is hidden (it still runs
                  scripts; another tab in front would take them)
  show            the window restored to its size
  quit
Ends (and takes the browser down) when its standard input closes.
"""
import base64
import io
import json
import sys

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.webkitgtk.options import Options

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
KEYS = {"Escape": Keys.ESCAPE, "Space": " ", "Enter": Keys.ENTER, "Tab": Keys.TAB}


def start():
    options = Options()
    options.binary_location = MINIBROWSER
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)


def main():
    driver = start()
    driver.set_script_timeout(120)
    out = sys.stdout
    size = None
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        try:
            if op == "show" and size:
                command = {"op": "size", "w": size[0], "h": size[1]}
                op = "size"
            if op == "size":
                w, h = command["w"], command["h"]
                size = (w, h)
                driver.set_window_size(w, h)
                for _ in range(3):
                    inner = driver.execute_script("return [innerWidth, innerHeight]")
                    if inner == [w, h]:
                        break
                    window = driver.get_window_size()
                    driver.set_window_size(window["width"] + w - inner[0], window["height"] + h - inner[1])
                answer = driver.execute_script("return [innerWidth, innerHeight, devicePixelRatio]")
            elif op == "get":
                driver.get(command["url"])
                if command.get("frame"):
                    driver.switch_to.frame(0)
                answer = True
            elif op == "run":
                answer = driver.execute_async_script(command["script"], *command["args"])
            elif op == "shot":
                png = driver.get_screenshot_as_png()
                if command.get("w"):
                    from PIL import Image
                    picture = Image.open(io.BytesIO(png)).crop((0, 0, command["w"], command["h"]))
                    cropped = io.BytesIO()
                    picture.save(cropped, "PNG")
                    png = cropped.getvalue()
                answer = base64.b64encode(png).decode("ascii")
            elif op == "click":
                mouse = PointerInput(interaction.POINTER_MOUSE, "mouse")
                actions = ActionBuilder(driver, mouse=mouse)
                actions.pointer_action.move_to_location(int(command["x"]), int(command["y"]))
                for _ in range(command.get("n", 1)):
                    actions.pointer_action.pointer_down().pointer_up()
                actions.perform()
                answer = True
            elif op == "tap":
                finger = PointerInput(interaction.POINTER_TOUCH, "finger")
                actions = ActionBuilder(driver, mouse=finger)
                actions.pointer_action.move_to_location(int(command["x"]), int(command["y"]))
                actions.pointer_action.pointer_down().pointer_up()
                actions.perform()
                answer = True
            elif op == "key":
                key = KEYS.get(command["key"], command["key"])
                ActionChains(driver).key_down(key).key_up(key).perform()
                answer = True
            elif op == "hide":
                driver.minimize_window()
                answer = True
            elif op == "quit":
                break
            else:
                raise ValueError("no command " + op)
            out.write(json.dumps({"ok": answer}) + "\n")
        except Exception as e:  # the test reports it as its case's failure
            out.write(json.dumps({"error": "%s: %s" % (type(e).__name__, e)}) + "\n")
        out.flush()
    driver.quit()


if __name__ == "__main__":
    main()
