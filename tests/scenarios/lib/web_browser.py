#!/usr/bin/python3
"""An operator's browser on the web interface: Debian's headless Chromium
driven through chromium-driver.

  web_browser.py BASE COOKIE SHOTS STEP...

BASE is the interface's address ("https://127.0.0.1:8447"), COOKIE the
session cookie ("sessionID=...", "-" for none), SHOTS the directory for the screenshots.
Steps, run in order; each prints one line the scenario compares:
  open PATH                  loads the page; prints "page PATH"
  tick ID                    clicks the check box ID unless it is ticked
  untick ID                  clicks the check box ID if it is ticked
  choose ID VALUE            picks VALUE in the select ID
  type ID TEXT               replaces the text of the input ID
  submit ID                  clicks the button ID (or "css:SELECTOR");
                             prints "page PATH" of the page it leads to
  click SELECTOR             clicks the element the CSS selector finds
  wait-page PATH SECONDS     waits until the browser shows PATH (a refresh
                             or redirect); prints "page PATH" of where it is
  post-without-token PATH    sends a form to PATH from the page, without the
                             session's token; prints "page PATH"
  wait-visible ID SECONDS    waits for the element to show; prints
                             "visible ID" or "hidden ID"
  text SELECTOR              prints "text SELECTOR=..." of the element
  attr SELECTOR NAME         prints "attr SELECTOR NAME=..." of the element
                             ("None" when it has no such attribute)
  value NAME                 prints "value NAME=..." of the form field NAME
  shot NAME                  saves SHOTS/NAME.png
Every page is also checked for script errors and for a script a catalog
text could have smuggled in (the page title must be the interface's own):
"script-ran" or "js-error: ..." is printed when one happened."""
import sys
import time
from urllib.parse import urlparse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select


def main():
    base, cookie, shots = sys.argv[1:4]
    steps = sys.argv[4:]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--ignore-certificate-errors", "--window-size=1200,1400", "--no-first-run"):
        options.add_argument(arg)
    options.accept_insecure_certs = True
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    try:
        # The cookie belongs to the interface's address: set it on a page
        # that needs no login.
        if cookie != "-":
            driver.get(base + "/css/style.css")
            name, value = cookie.split("=", 1)
            driver.add_cookie({"name": name, "value": value, "path": "/"})
        i = 0
        while i < len(steps):
            step = steps[i]
            if step == "open":
                driver.get(base + steps[i + 1])
                report(driver)
                i += 2
            elif step == "tick":
                box = driver.find_element(By.ID, steps[i + 1])
                if not box.is_selected():
                    box.click()
                i += 2
            elif step == "untick":
                box = driver.find_element(By.ID, steps[i + 1])
                if box.is_selected():
                    box.click()
                i += 2
            elif step == "choose":
                Select(driver.find_element(By.ID, steps[i + 1])).select_by_value(steps[i + 2])
                i += 3
            elif step == "type":
                field = driver.find_element(By.ID, steps[i + 1])
                field.clear()
                field.send_keys(steps[i + 2])
                i += 3
            elif step == "submit":
                old = driver.find_element(By.TAG_NAME, "html")
                target = steps[i + 1]
                if target.startswith("css:"):
                    driver.find_element(By.CSS_SELECTOR, target[4:]).click()
                else:
                    driver.find_element(By.ID, target).click()
                wait_for_next_page(old)
                report(driver)
                i += 2
            elif step == "wait-page":
                path, seconds = steps[i + 1], float(steps[i + 2])
                end = time.time() + seconds
                while time.time() < end and urlparse(driver.current_url).path != path:
                    time.sleep(0.2)
                report(driver)
                i += 3
            elif step == "post-without-token":
                old = driver.find_element(By.TAG_NAME, "html")
                driver.execute_script(
                    "var f = document.createElement('form'); f.method = 'post'; f.action = arguments[0];"
                    "var i = document.createElement('input'); i.name = 'source_type'; i.value = 'mirror';"
                    "f.appendChild(i); document.body.appendChild(f); f.submit();", steps[i + 1])
                wait_for_next_page(old)
                report(driver)
                i += 2
            elif step == "wait-visible":
                element_id, seconds = steps[i + 1], float(steps[i + 2])
                end = time.time() + seconds
                shown = False
                while time.time() < end and not shown:
                    shown = driver.find_element(By.ID, element_id).is_displayed()
                    if not shown:
                        time.sleep(0.2)
                print(("visible " if shown else "hidden ") + element_id)
                check(driver)
                i += 3
            elif step == "click":
                driver.find_element(By.CSS_SELECTOR, steps[i + 1]).click()
                i += 2
            elif step == "text":
                element = driver.find_element(By.CSS_SELECTOR, steps[i + 1])
                print("text %s=%s" % (steps[i + 1], element.get_attribute("textContent")))
                i += 2
            elif step == "attr":
                element = driver.find_element(By.CSS_SELECTOR, steps[i + 1])
                print("attr %s %s=%s" % (steps[i + 1], steps[i + 2], element.get_attribute(steps[i + 2])))
                i += 3
            elif step == "value":
                field = driver.find_element(By.NAME, steps[i + 1])
                print("value %s=%s" % (steps[i + 1], field.get_attribute("value")))
                i += 2
            elif step == "shot":
                driver.save_screenshot("%s/%s.png" % (shots, steps[i + 1]))
                i += 2
            else:
                raise SystemExit("unknown step " + step)
            sys.stdout.flush()
    finally:
        driver.quit()


def wait_for_next_page(old):
    """Until the page that was shown (its html element) has gone."""
    for _ in range(300):
        try:
            old.tag_name
        except Exception:
            return
        time.sleep(0.1)


def report(driver):
    print("page " + urlparse(driver.current_url).path)
    check(driver)


def check(driver):
    if "hacked" in driver.title:
        print("script-ran")
    for entry in driver.get_log("browser"):
        # Missing files (the gauge images, a favicon) are no script errors.
        if entry["level"] == "SEVERE" and "Failed to load resource" not in entry["message"]:
            print("js-error: " + entry["message"])


main()
