#!/usr/bin/env python3
"""An operator's browser for the web scenarios: headless Chromium driven
through Selenium, one group of steps per call. The session cookie is kept in
the state directory between calls.

browser.py STATE_DIR BASE_URL STEP [ARG...] [-- STEP [ARG...]] ...

Steps:
  open PATH             load the page (PATH relative to BASE_URL)
  shot NAME             screenshot to STATE_DIR/shots/NAME.png
  text TEXT             the page's visible text holds TEXT
  notext TEXT           ... does not hold it
  source TEXT           the page's markup holds TEXT
  nosource TEXT         ... does not hold it
  click CSS             click the element
  tick CSS              tick the check box unless it is ticked
  tick-label TEXT       tick the check box of the label that shows TEXT
  menu TEXT ENTRY       open the menu of the component whose name holds TEXT
                        and choose ENTRY
  js CODE               run the script in the page
  fill CSS VALUE        replace the field's value
  choose CSS VALUE      choose the option of a select element by value
  submit CSS            click the element and wait for the next page
  confirm               accept the browser's confirm dialog
  wait TEXT SECONDS     reload-free wait until the visible text holds TEXT
  url TEXT              the address holds TEXT
  only-at TEXT N        the next N steps only while the address holds TEXT
  fetch PATH FILE       GET PATH from the page's script; body to FILE,
                        "status content-type content-disposition" printed
Each step prints "ok: ..." or, on failure, "FAIL: ..." with the page's text,
takes a screenshot STATE_DIR/shots/failure.png and ends with exit code 1.
"""
import json
import os
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def start():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1280,1400", "--ignore-certificate-errors"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def split_steps(args):
    steps, current = [], []
    for arg in args:
        if arg == "--":
            if current:
                steps.append(current)
            current = []
        else:
            current.append(arg)
    if current:
        steps.append(current)
    return steps


def main():
    state, base = sys.argv[1], sys.argv[2].rstrip("/")
    shots = os.path.join(state, "shots")
    os.makedirs(shots, exist_ok=True)
    cookies_file = os.path.join(state, "cookies.json")
    driver = start()
    driver.set_page_load_timeout(120)
    failed = False
    try:
        # Cookies belong to the site: load a page that needs no session first.
        driver.get(base + "/css/style.css")
        if os.path.exists(cookies_file):
            for cookie in json.load(open(cookies_file)):
                cookie.pop("expiry", None)
                driver.add_cookie(cookie)
        steps = split_steps(sys.argv[3:])
        # A group that does not open a page goes on where the last one ended.
        last_file = os.path.join(state, "last_url")
        if steps and steps[0][0] != "open" and os.path.exists(last_file):
            driver.get(open(last_file).read())
        skip = 0
        for step in steps:
            if skip:
                skip -= 1
                continue
            if step[0] == "only-at" and step[1] not in driver.current_url:
                print("ok: %s (not there: left out)" % " ".join(step))
                skip = int(step[2])
                continue
            try:
                note = run(driver, base, state, shots, step)
                print("ok: %s%s" % (" ".join(step), (" -> " + note) if note else ""))
            except (AssertionError, WebDriverException, TimeoutException) as e:
                failed = True
                print("FAIL: %s: %s" % (" ".join(step), str(e).strip()[:500]))
                try:
                    print("page %s:\n%s" % (driver.current_url, driver.find_element(By.TAG_NAME, "body").text[:3000]))
                    driver.save_screenshot(os.path.join(shots, "failure.png"))
                except WebDriverException:
                    pass
                break
        json.dump(driver.get_cookies(), open(cookies_file, "w"))
        with open(last_file, "w") as out:
            out.write(driver.current_url)
    finally:
        driver.quit()
    sys.exit(1 if failed else 0)


def body_text(driver):
    return driver.find_element(By.TAG_NAME, "body").text


def run(driver, base, state, shots, step):
    name, args = step[0], step[1:]
    if name == "open":
        driver.get(base + "/" + args[0].lstrip("/"))
    elif name == "shot":
        driver.save_screenshot(os.path.join(shots, args[0] + ".png"))
    elif name == "text":
        assert args[0] in body_text(driver), "the page does not show %r" % args[0]
    elif name == "notext":
        assert args[0] not in body_text(driver), "the page shows %r" % args[0]
    elif name == "source":
        assert args[0] in driver.page_source, "the page's markup lacks %r" % args[0]
    elif name == "nosource":
        assert args[0] not in driver.page_source, "the page's markup holds %r" % args[0]
    elif name == "click":
        driver.find_element(By.CSS_SELECTOR, args[0]).click()
    elif name == "tick":
        box = driver.find_element(By.CSS_SELECTOR, args[0])
        if not box.is_selected():
            box.click()
    elif name == "tick-label":
        box = driver.find_element(By.XPATH, "//label[contains(normalize-space(.), %s)]//input" % xpath_text(args[0]))
        if not box.is_selected():
            box.click()
    elif name == "menu":
        row = driver.find_element(
            By.XPATH, "(//span[contains(@class, 'component-name') and contains(normalize-space(.), %s)])[1]"
            "/ancestor::li[1]" % xpath_text(args[0]))
        row.find_element(By.CSS_SELECTOR, ".dropdown-heading").click()
        row.find_element(By.XPATH, ".//li[contains(@class, 'dropdown-item')]/span[normalize-space(.) = %s]"
                         % xpath_text(args[1])).click()
    elif name == "js":
        driver.execute_script(args[0])
    elif name == "fill":
        field = driver.find_element(By.CSS_SELECTOR, args[0])
        field.clear()
        field.send_keys(args[1])
    elif name == "choose":
        Select(driver.find_element(By.CSS_SELECTOR, args[0])).select_by_value(args[1])
    elif name == "submit":
        old = driver.find_element(By.TAG_NAME, "html")
        driver.find_element(By.CSS_SELECTOR, args[0]).click()
        WebDriverWait(driver, 120).until(lambda d: stale(old))
    elif name == "confirm":
        old = driver.find_element(By.TAG_NAME, "html")
        WebDriverWait(driver, 10).until(lambda d: d.switch_to.alert)
        driver.switch_to.alert.accept()
        WebDriverWait(driver, 120).until(lambda d: stale(old))
    elif name == "wait":
        WebDriverWait(driver, float(args[1]), poll_frequency=0.5).until(lambda d: args[0] in body_text(d))
    elif name == "only-at":
        pass
    elif name == "url":
        assert args[0] in driver.current_url, "the address is %s" % driver.current_url
    elif name == "fetch":
        result = driver.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch(arguments[0], {credentials: 'same-origin'}).then(function (r) {"
            "  r.text().then(function (t) { done([r.status, r.headers.get('Content-Type') || '',"
            "    r.headers.get('Content-Disposition') || '', t]); }); });", args[0])
        with open(args[1], "w") as out:
            out.write(result[3])
        return "%s %s %s" % (result[0], result[1], result[2])
    else:
        raise AssertionError("unknown step " + name)
    return ""


def xpath_text(text):
    if "'" not in text:
        return "'%s'" % text
    return "concat(%s)" % ", \"'\", ".join("'%s'" % part for part in text.split("'"))


def stale(element):
    try:
        element.tag_name
        return False
    except WebDriverException:
        return True


if __name__ == "__main__":
    main()
