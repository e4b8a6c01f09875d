#!/usr/bin/python3
"""webkit_bridge.py - WebKitGTK for the browser tests' driver layer
(drivers.js): Debian's MiniBrowser through its WebKitWebDriver, driven by
python3-selenium, on the X display in $DISPLAY (GDK_SCALE sets the
device pixel ratio).  One JSON command a line on standard input, one JSON
answer a line on standard output: {"ok": value} or {"error": text}.

Commands (op and its fields):
  size w h        the viewport to w x h CSS pixels (the window's own
                  chrome added, as measured)
  get url         loads url, waits for its load event
  run script args execute_async_script: the script's last argument is
                  the callback
  shot            a screenshot of the viewport, PNG, base64
  click x y n     n clicks of the mouse at (x, y) CSS pixels
  tap x y         a touch at (x, y)
  key key         a key press and release (WebDriver key names)
  newtab          a new tab in front (the test's page is hidden)
  back            the test's tab in front again, the other closed
  quit
Ends (and takes the browser down) when its standard input closes.
"""
import base64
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
    home = driver.current_window_handle
    out = sys.stdout
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        try:
            if op == "size":
                w, h = command["w"], command["h"]
                driver.set_window_size(w, h)
                for _ in range(3):
                    inner = driver.execute_script("return [innerWidth, innerHeight]")
                    if inner == [w, h]:
                        break
                    size = driver.get_window_size()
                    driver.set_window_size(size["width"] + w - inner[0], size["height"] + h - inner[1])
                answer = driver.execute_script("return [innerWidth, innerHeight, devicePixelRatio]")
            elif op == "get":
                driver.get(command["url"])
                answer = True
            elif op == "run":
                answer = driver.execute_async_script(command["script"], *command["args"])
            elif op == "shot":
                answer = base64.b64encode(driver.get_screenshot_as_png()).decode("ascii")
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
            elif op == "newtab":
                driver.switch_to.new_window("tab")
                answer = True
            elif op == "back":
                for handle in driver.window_handles:
                    if handle != home:
                        driver.switch_to.window(handle)
                        driver.close()
                driver.switch_to.window(home)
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
