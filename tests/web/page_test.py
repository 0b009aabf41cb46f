"""The web page in a real headless Chromium, driven through chromedriver,
as a user meets it: a card shaped as games leave one (Shift-JIS titles,
animated icons) shown; a save downloaded (the export verb's bytes) and the
card in every card format (the backup verb's); a save imported and one
deleted; the progress bar with its phase during a backup; the library's
backup restored, undone and redone; a card written from a terminal after
the page drew it, whose Delete is refused and changes nothing; a card with
a broken chain (its free count the import verb's); no card at all; 200
slow connections while the page's own requests are answered; a second
server on the port refused; the page at phone width; its accessibility
(axe-core where QOR_AXE or a node_modules names it, and Chromium's own
accessibility tree, the keyboard and the colour contrast always).
Screenshots at 1280 and 390 pixels are kept as artefacts.

Usage: page_test.py QOR ARTEFACT_DIR. Exits 77 (skipped) where Chromium,
chromedriver or selenium is missing, unless CI=true, where that fails."""

import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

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
    from selenium.common.exceptions import (ElementClickInterceptedException, StaleElementReferenceException,
                                            WebDriverException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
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
CARD = os.path.join(work, "card.mcr")
env = dict(os.environ, QOR_CARD=CARD, QOR_LIBRARY=os.path.join(work, "library"))
for name in ("QOR_LINK", "QOR_SIM_FAULTS", "QOR_PROGRESS_FD"):
    env.pop(name, None)


def qor(*args, status=0):
    done = subprocess.run([QOR, *args], cwd=work, env=env, capture_output=True, timeout=60)
    assert done.returncode == status, (args, done.returncode, done.stderr.decode())
    return done


def card_bytes():
    with open(CARD, "rb") as f:
        return f.read()


def wait(driver, condition, seconds=20):
    """`condition` once it holds; an element the page drew anew meanwhile is
    looked for again."""
    return WebDriverWait(driver, seconds, poll_frequency=0.05,
                         ignored_exceptions=[StaleElementReferenceException]).until(condition)


def click(driver, selector):
    """Clicks what `selector` finds, found again where the page drew it anew,
    once the page is no longer busy (its buttons take no click meanwhile)."""
    for _ in range(200):
        try:
            wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, selector)).click()
            return
        except (StaleElementReferenceException, ElementClickInterceptedException):
            time.sleep(0.05)
    raise AssertionError("could not click " + selector)


def accept_confirm(driver):
    alert = wait(driver, expected_conditions.alert_is_present())
    text = alert.text
    alert.accept()
    return text


def message(driver):
    return driver.find_element(By.ID, "message").text


def start_server(extra_env=None, *args):
    server = subprocess.Popen([QOR, "serve", "--port", "0", *args], cwd=work, env=dict(env, **(extra_env or {})),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    address = server.stdout.readline().decode().strip()
    assert address.startswith("http://127.0.0.1:") and "token=" in address, address
    return server, address


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    status = server.wait(timeout=30)
    errors = server.stderr.read().decode()
    assert status == 0, (status, errors)


def browser(downloads):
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
    try:
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    except WebDriverException as e:
        # The browser, not the page: an address-space limit, a missing
        # display library. Said as such, and skipped but under CI=true.
        missing("chromedriver " + DRIVER + " could not start Chromium " + CHROMIUM + ": " + (e.msg or str(e)))
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def downloaded(downloads, name):
    want = os.path.join(downloads, name)
    end = time.time() + 20
    while time.time() < end:
        if os.path.exists(want) and os.path.getsize(want) > 0 and not os.path.exists(want + ".crdownload"):
            with open(want, "rb") as f:
                return f.read()
        time.sleep(0.05)
    raise AssertionError("no download " + name)


def same_file(path, data, what):
    with open(path, "rb") as f:
        assert f.read() == data, what


def shows_card(driver):
    return wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, ".save[data-block]"))


# The card: three saves of games, and one more to import from the page.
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

downloads = os.path.join(work, "downloads")
os.makedirs(downloads)
driver = browser(downloads)
server, address = start_server(None)
failed = True
try:
    driver.get(address)

    # Titles and icons, each save in its tile; a block of its own for each
    # free block.
    blocks = {1: saves.SAMPLES[0], 2: saves.SAMPLES[1], 4: saves.SAMPLES[2]}  # as imported
    shown_js = ("const t = document.querySelector(arguments[0]); if (!t) return null;"
                "const i = t.querySelector('img');"
                "return [t.querySelector('.title').textContent, i && i.complete ? i.naturalWidth : 0];")
    for block, (name, title, _, _, _) in blocks.items():
        selector = '.save[data-block="%d"]' % block
        shown = wait(driver, lambda d: (lambda r: r if r and r[1] == 16 else None)(d.execute_script(shown_js, selector)))
        assert shown[0] == title, (block, shown, title)
    assert "3 saves, 11 of 15 blocks free" in driver.find_element(By.ID, "free").text
    driver.save_screenshot(os.path.join(ARTEFACTS, "page-1280.png"))

    # A save downloaded as .mcs: the export verb's bytes.
    link = wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, '[data-block="4"] a[download$=".mcs"]'))
    assert link.get_attribute("download") == "BASLUS-00067PUZZLE.mcs", link.get_attribute("download")
    click(driver, '[data-block="4"] a[download$=".mcs"]')
    got = downloaded(downloads, "BASLUS-00067PUZZLE.mcs")
    qor("export", "4", os.path.join(work, "exported.mcs"))
    same_file(os.path.join(work, "exported.mcs"), got, "the download is not the export")

    # The card in every card format the program writes: the backup verb's bytes.
    formats = driver.execute_script(
        "return Array.from(document.querySelectorAll('#card-formats a'), a => a.download);")
    assert {"card.mcr", "card.gme", "card.mem"} <= set(formats), formats
    click(driver, "#downloads summary")
    for name in ["card.mcr", "card.gme"]:
        click(driver, '#card-formats a[download="%s"]' % name)
        got = downloaded(downloads, name)
        qor("backup", os.path.join(work, "by-verb-" + name))
        same_file(os.path.join(work, "by-verb-" + name), got, name + " is not the backup verb's")
    click(driver, "#downloads summary")

    # A save chosen in the file input, imported after the question; the
    # message names the user's file, not the server's folder for it.
    driver.find_element(By.ID, "import").send_keys(extra)
    question = accept_confirm(driver)
    assert "BISLPM-80000EXTRA.mcs" in question, question
    wait(driver, lambda d: extra_title in d.find_element(By.ID, "grid").text)
    assert b"BISLPM-80000EXTRA" in qor("list").stdout
    bad = os.path.join(work, "not-a-save.mcs")
    with open(bad, "wb") as out:
        out.write(b"not a save at all")
    driver.find_element(By.ID, "import").send_keys(bad)
    accept_confirm(driver)
    wait(driver, lambda d: "not-a-save.mcs" in message(d))
    assert "qor-serve-" not in message(driver), message(driver)

    # A delete, confirmed: its block shown free.
    click(driver, '.save[data-block="1"] .delete')
    accept_confirm(driver)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.block[data-block="1"][data-state="free"]'))
    assert b"BISLPS-00001ADVENTUR" not in qor("list").stdout

    # The progress bar moves during a backup into the library, its phase
    # named: from a server that pauses after each frame, so that the backup
    # takes seconds; then the page of one that does not, again.
    stop_server(server)
    server, address = start_server(None, "--flame", "2")
    driver.get(address)
    shows_card(driver)
    click(driver, "#backup")
    seen = set()
    words = set()
    end = time.time() + 60
    while time.time() < end:
        busy, value, top, text = driver.execute_script(
            "const p = document.getElementById('progress');"
            "return [document.body.classList.contains('busy'), p.value, p.max,"
            " document.getElementById('progress-text').textContent];")
        if busy and 0 < value < top:
            seen.add(value)
            words.add(text)
        if not busy and len(seen) > 0:
            break
        time.sleep(0.02)
    assert len(seen) >= 2, "the progress bar did not move: %s" % sorted(seen)
    assert any(re.search(r"\d+ of \d+ frames, about \d+ s left", w) for w in words), words
    wait(driver, lambda d: "/library/" in message(d) or "backed up" in message(d))
    stop_server(server)
    server, address = start_server(None)
    port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", address).group(1))
    driver.get(address)
    shows_card(driver)

    # The library: the backup listed, downloaded (the library's bytes), and
    # restored onto the card after another delete; undo and redo by the
    # steps they name.
    backup = glob.glob(os.path.join(work, "library", "card-*.mcr"))
    assert len(backup) == 1, backup
    click(driver, '.save[data-block="2"] .delete')
    accept_confirm(driver)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.block[data-block="2"][data-state="free"]'))
    click(driver, "#history summary")
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '[data-backup="1"] button'))
    click(driver, '[data-backup="1"] a')
    same_file(backup[0], downloaded(downloads, os.path.basename(backup[0])), "the backup's download")
    click(driver, '[data-backup="1"] button')
    assert "backup #1" in accept_confirm(driver)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.save[data-block="2"]'))
    same_file(backup[0], card_bytes(), "the card is not the backup it was restored from")
    undo = wait(driver, lambda d: (lambda b: b if b.is_displayed() and "restore" in b.text else None)(
        d.find_element(By.ID, "undo")))
    undo.click()
    accept_confirm(driver)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.block[data-block="2"][data-state="free"]'))
    redo = wait(driver, lambda d: (lambda b: b if b.is_displayed() and "restore" in b.text else None)(
        d.find_element(By.ID, "redo")))
    redo.click()
    accept_confirm(driver)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.save[data-block="2"]'))
    same_file(backup[0], card_bytes(), "the redo did not put the restore back")

    # The card written from a terminal after the page drew it: the page's
    # Delete of what it showed is refused, and the card is as it was.
    qor("delete", "--yes", "--quiet", "2")
    before = card_bytes()
    click(driver, '.save[data-block="2"] .delete')
    accept_confirm(driver)
    wait(driver, lambda d: "the card changed since the page read it; read it again" in message(d))
    assert card_bytes() == before, "a refused delete changed the card"
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.block[data-block="2"][data-state="free"]'))

    # A second server on the port is refused, naming the port.
    second = subprocess.run([QOR, "serve", "--port", str(port)], cwd=work, env=env, capture_output=True, timeout=30)
    assert second.returncode == 64 and str(port) in second.stderr.decode(), (second.returncode, second.stderr)

    # 200 connections that send their request a byte at a time: the page's
    # own requests are answered while they hang on.
    stop_dripping = threading.Event()
    slow = []
    for _ in range(200):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\n")
        slow.append(s)

    def drip():
        while not stop_dripping.is_set():
            for s in slow:
                try:
                    s.sendall(b"X")
                except OSError:
                    pass
            stop_dripping.wait(1.0)

    dripping = threading.Thread(target=drip)
    dripping.start()
    token = address.split("token=")[1]
    try:
        # The server's side of this, over seconds, is the serve tests'; here
        # the page reads the card again after a drip and gets its answers.
        time.sleep(1.2)
        request = urllib.request.Request("http://127.0.0.1:%d/api/card" % port, headers={"X-QOR-Token": token})
        with urllib.request.urlopen(request, timeout=5) as answer:
            assert json.loads(answer.read())["read"] is True
        click(driver, "#reload")
        wait(driver, lambda d: "read again" in message(d))
    finally:
        stop_dripping.set()
        dripping.join()
        for s in slow:
            s.close()

    # A card whose chain of blocks is broken: its blocks shown as they are,
    # the free count the import verb's.
    broken = saves.broken_chains(card_bytes())
    with open(CARD, "wb") as out:
        out.write(broken)
    refused = qor("import", "--yes", "--quiet", extra, status=16).stderr.decode()
    free_by_import = int(re.search(r"the card has (\d+) free", refused).group(1))
    click(driver, "#reload")
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, '.block[data-state="orphan"]'))
    free_text = driver.find_element(By.ID, "free").text
    assert ("%d of 15 blocks free" % free_by_import) in free_text, (free_text, free_by_import)
    assert len(driver.find_elements(By.CSS_SELECTOR, '.block[data-state="free"]')) == free_by_import

    # At phone width: the toolbar above the first tile, nothing wider than
    # the screen, the history wrapped.
    qor("format", "--yes", "--quiet")
    qor("import", "--yes", "--quiet", *files, extra)
    click(driver, "#reload")
    shows_card(driver)
    driver.set_window_size(390, 844)
    time.sleep(0.3)
    wide, inner, bar_bottom, first_top = driver.execute_script(
        "const r = document.querySelector('#grid > *').getBoundingClientRect();"
        "return [document.documentElement.scrollWidth, window.innerWidth,"
        " document.querySelector('header').getBoundingClientRect().bottom, r.top];")
    assert wide <= inner, ("sideways scroll at 390 pixels", wide, inner)
    assert bar_bottom <= first_top < 844, ("the toolbar covers the first tile", bar_bottom, first_top)
    driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
    time.sleep(0.2)
    covered = driver.execute_script(
        "const h = document.querySelector('header').getBoundingClientRect();"
        "return h.bottom > 0 && getComputedStyle(document.querySelector('header')).position !== 'static';")
    assert not covered, "the toolbar stays over the saves on a phone"
    driver.execute_script("window.scrollTo(0, 0)")
    assert driver.execute_script("return document.documentElement.scrollWidth") <= inner
    driver.save_screenshot(os.path.join(ARTEFACTS, "page-390.png"))
    driver.set_window_size(1280, 900)

    # Accessibility: every control named and reached by the keyboard, the
    # text's contrast, and axe-core where it is found.
    tree = driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
    unnamed = [n for n in tree if not n.get("ignored") and n.get("role", {}).get("value") in
               ("button", "link", "checkbox", "textbox", "combobox", "progressbar", "DisclosureTriangle")
               and not (n.get("name", {}).get("value") or "").strip()]
    assert not unnamed, ("controls without a name", unnamed[:3])
    body = driver.find_element(By.TAG_NAME, "body")
    body.click()
    reached = set()
    for _ in range(80):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        reached.add(driver.execute_script(
            "const e = document.activeElement; return e.id || e.getAttribute('aria-label') || e.textContent;"))
    for control in ["reload", "import", "backup", "restore", "restore-changed", "probe"]:
        assert control in reached, (control, "not reached by the keyboard")
    contrast = driver.execute_script("""
        function rgb(c) { const m = c.match(/[\\d.]+/g).map(Number); return m.length > 3 ? m : m.concat([1]); }
        function lum(c) { return [0, 1, 2].reduce((s, i, k) => { let v = c[i] / 255;
          v = v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); return s + v * [0.2126, 0.7152, 0.0722][k]; }, 0); }
        function back(e) { for (; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor);
          if (c[3] > 0) return c; } return [255, 255, 255, 1]; }
        const low = [];
        for (const e of document.querySelectorAll('body *')) {
          if (!Array.from(e.childNodes).some(n => n.nodeType === 3 && n.textContent.trim())) continue;
          if (!e.getClientRects().length || e.closest('[disabled]')) continue;
          const a = lum(rgb(getComputedStyle(e).color)), b = lum(back(e));
          const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
          if (ratio < 4.5) low.push([e.tagName, e.textContent.slice(0, 30), ratio.toFixed(2)]);
        }
        return low;""")
    assert not contrast, ("text below 4.5:1", contrast)
    axe = os.environ.get("QOR_AXE") or next(iter(glob.glob(os.path.join(HERE, "..", "..", "node_modules",
                                                                         "axe-core", "axe.min.js"))), None)
    if axe and os.path.exists(axe):
        with open(axe) as f:
            driver.execute_script(f.read())
        result = driver.execute_async_script("const done = arguments[0]; axe.run().then(r => done(r.violations));")
        assert not result, ("axe-core", [(v["id"], v["help"], [n["target"] for n in v["nodes"]][:3]) for v in result])
        print("axe-core: no violation")
    else:
        print("axe-core not found (QOR_AXE=PATH/axe.min.js, from npm's axe-core): checked through Chromium's "
              "accessibility tree, the keyboard and the contrast only")
    failed = False
finally:
    if failed:
        try:
            driver.save_screenshot(os.path.join(ARTEFACTS, "page-failed.png"))
        except Exception:  # noqa: BLE001 - the browser may be gone
            pass
    stop_server(server)

# No card in the reader: said, with the link; no free blocks, no writes.
try:
    server, address = start_server({"QOR_SIM_FAULTS": "nocard"})
    driver.get(address)
    tile = wait(driver, lambda d: (lambda t: t if t and "No card in the reader" in t[0].text else None)(
        d.find_elements(By.ID, "no-card")), 30)
    assert "sim" in tile[0].text, tile[0].text
    assert not driver.find_elements(By.CSS_SELECTOR, ".block[data-state]")
    assert driver.find_element(By.ID, "backup").get_attribute("disabled") is not None
    assert driver.find_element(By.ID, "probe").get_attribute("disabled") is not None
    assert driver.find_element(By.ID, "free").text == ""
    driver.save_screenshot(os.path.join(ARTEFACTS, "page-no-card.png"))
    stop_server(server)
finally:
    driver.quit()
    shutil.rmtree(work, ignore_errors=True)
print("the page showed, downloaded, imported, deleted, backed up, restored, undid and redid; refused a changed "
      "card; kept answering; fit a phone; screenshots in " + ARTEFACTS)
