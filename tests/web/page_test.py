"""The web page in a real headless Chromium, driven through chromedriver:
a card shaped as games leave one (Shift-JIS titles, animated icons), its
titles and icons shown, a save downloaded (the export verb's bytes), a
save chosen in the file input imported, a delete confirmed, the progress
bar moving during a backup, and a screenshot kept beside the build.

Usage: page_test.py QOR ARTEFACT_DIR. Exits 77 (skipped) where Chromium,
chromedriver or selenium is missing, unless CI=true, where that fails."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import saves  # noqa: E402


def missing(why):
    if os.environ.get("CI") == "true":
        print("the browser test cannot run: " + why, file=sys.stderr)
        sys.exit(1)
    print("skipped: " + why + " (Debian: chromium chromium-driver python3-selenium)")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    missing("no selenium for " + sys.executable)

CHROMIUM = os.environ.get("QOR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = os.environ.get("QOR_CHROMEDRIVER") or shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    missing("no chromium or chromedriver on PATH")
if os.environ.get("QOR_TEST_LINK", "sim") != "sim":
    print("skipped: the page is tested on the simulated card; the verbs it runs are tested on every link")
    sys.exit(SKIP)

QOR = os.path.abspath(sys.argv[1])
ARTEFACTS = sys.argv[2]
os.makedirs(ARTEFACTS, exist_ok=True)
work = tempfile.mkdtemp(prefix="qor-page-")
env = dict(os.environ, QOR_CARD=os.path.join(work, "card.mcr"), QOR_LIBRARY=os.path.join(work, "library"))
env.pop("QOR_LINK", None)
env.pop("QOR_SIM_FAULTS", None)


def qor(*args):
    done = subprocess.run([QOR, *args], cwd=work, env=env, capture_output=True, timeout=60)
    assert done.returncode == 0, (args, done.stderr.decode())
    return done.stdout


def wait(driver, condition, seconds=20):
    return WebDriverWait(driver, seconds, poll_frequency=0.05).until(condition)


def click(driver, selector):
    """Clicks what `selector` finds, found again where the page drew it anew."""
    from selenium.common.exceptions import StaleElementReferenceException
    for _ in range(50):
        try:
            wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, selector)).click()
            return
        except StaleElementReferenceException:
            time.sleep(0.05)
    raise AssertionError("could not click " + selector)


def accept_confirm(driver):
    alert = wait(driver, expected_conditions.alert_is_present())
    text = alert.text
    alert.accept()
    return text


files = []
for name, title, blocks, frames, seed in saves.SAMPLES:
    path = os.path.join(work, name + ".mcs")
    with open(path, "wb") as out:
        out.write(saves.mcs(name, title, blocks, frames, seed))
    files.append(path)
qor("format", "--yes", "--quiet")
qor("import", "--yes", "--quiet", *files)
extra_title = "ＥＸＴＲＡ　データ"
extra = os.path.join(work, "BISLPM-80000EXTRA.mcs")
with open(extra, "wb") as out:
    out.write(saves.mcs("BISLPM-80000EXTRA", extra_title, 1, 3, 9))

# A pause after each frame, so that a backup of the card takes seconds.
server = subprocess.Popen([QOR, "serve", "--port", "0", "--flame", "3"], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
address = server.stdout.readline().decode().strip()
assert address.startswith("http://127.0.0.1:") and "token=" in address, address

downloads = os.path.join(work, "downloads")
os.makedirs(downloads)
options = webdriver.ChromeOptions()
options.binary_location = CHROMIUM
for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--window-size=1280,900", "--user-data-dir=" + os.path.join(work, "profile")]:
    options.add_argument(flag)
if hasattr(os, "geteuid") and os.geteuid() == 0:
    options.add_argument("--no-sandbox")  # Chromium will not start as root without it
options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                          "download.prompt_for_download": False})
driver = webdriver.Chrome(service=Service(DRIVER), options=options)
failed = True
try:
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.get(address)

    # Titles and icons, each save in its element.
    blocks = {1: saves.SAMPLES[0], 2: saves.SAMPLES[1], 4: saves.SAMPLES[2]}  # as imported
    shown_js = ("const t = document.querySelector(arguments[0]); if (!t) return null;"
                "const i = t.querySelector('img');"
                "return [t.querySelector('.title').textContent, i.complete ? i.naturalWidth : 0];")
    for block, (name, title, _, _, _) in blocks.items():
        selector = '[data-block="%d"]' % block
        shown = wait(driver, lambda d: (lambda r: r if r and r[1] == 16 else None)(d.execute_script(shown_js, selector)))
        assert shown[0] == title, (block, shown, title)

    # A save downloaded as .mcs: the export verb's bytes.
    link = wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, '[data-block="4"] a[download$=".mcs"]'))
    assert link.get_attribute("download") == "BASLUS-00067PUZZLE.mcs", link.get_attribute("download")
    click(driver, '[data-block="4"] a[download$=".mcs"]')
    want = os.path.join(downloads, "BASLUS-00067PUZZLE.mcs")
    wait(driver, lambda d: os.path.exists(want) and os.path.getsize(want) > 0)
    qor("export", "4", os.path.join(work, "exported.mcs"))
    with open(want, "rb") as a, open(os.path.join(work, "exported.mcs"), "rb") as b:
        assert a.read() == b.read(), "the download is not the export"

    # A save chosen in the file input, imported after the question.
    driver.find_element(By.ID, "import").send_keys(extra)
    question = accept_confirm(driver)
    assert "BISLPM-80000EXTRA.mcs" in question, question
    wait(driver, lambda d: extra_title in d.find_element(By.ID, "grid").text)
    assert b"BISLPM-80000EXTRA" in qor("list")

    # A delete, confirmed.
    click(driver, '[data-block="1"] .delete')
    accept_confirm(driver)
    wait(driver, lambda d: not d.find_elements(By.CSS_SELECTOR, '[data-block="1"]'))
    assert b"BISLPS-00001ADVENTUR" not in qor("list")

    # The progress bar moves during a backup into the library.
    click(driver, "#backup")
    seen = set()
    end = time.time() + 60
    while time.time() < end:
        busy, value, top = driver.execute_script(
            "const p = document.getElementById('progress');"
            "return [document.body.classList.contains('busy'), p.value, p.max];")
        if busy and 0 < value < top:
            seen.add(value)
        if not busy and len(seen) > 0:
            break
        time.sleep(0.02)
    assert len(seen) >= 2, "the progress bar did not move: %s" % sorted(seen)
    wait(driver, lambda d: "/library/" in d.find_element(By.ID, "message").text or
         "backed up" in d.find_element(By.ID, "message").text)
    driver.save_screenshot(os.path.join(ARTEFACTS, "page.png"))
    failed = False
finally:
    if failed:
        try:
            driver.save_screenshot(os.path.join(ARTEFACTS, "page-failed.png"))
        except Exception:  # noqa: BLE001 - the browser may be gone
            pass
    driver.quit()
    server.send_signal(signal.SIGTERM)
    status = server.wait(timeout=30)
    errors = server.stderr.read().decode()
    shutil.rmtree(work, ignore_errors=True)
assert status == 0, (status, errors)
print("the page showed, downloaded, imported, deleted and backed up; screenshot in " + ARTEFACTS)
