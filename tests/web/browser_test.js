// The web build end to end in real Chromium with a phone's touch screen: two players register, one
// plays the tutorial to level 2 with taps, taps the pig, reloads the page and finds the farm and the
// balance kept, and reads the leaderboard with both names on it.
//
// Run by tools/web/browser_test.sh, which serves the build from a throwaway haverloo-server and sets:
//   HAVERLOO_WEB_URL         the served page
//   HAVERLOO_SERVER          the server program, for its admin commands on the same database
//   HAVERLOO_DATABASE        that database
//   HAVERLOO_WEB_SCREENSHOT  optional: where to save the farm as the phone shows it (PNG)
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, execSync } = require("node:child_process");
const { chromium } = require("playwright-core");

const url = process.env.HAVERLOO_WEB_URL;
const serverProgram = process.env.HAVERLOO_SERVER;
const database = process.env.HAVERLOO_DATABASE;
// Where the build's "store page" points; the browser is answered here and never goes out.
const storePage = "https://haverloo.example/store";
const screenshot = process.env.HAVERLOO_WEB_SCREENSHOT;
const phone = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 };

// Screen numbers of the game's screens.
const kLoading = 0, kFarm = 1, kTimeShop = 2, kClickShop = 3, kPlayer = 4, kShop = 5, kLeaderboard = 9,
  kTutorial = 10;

// What the screen shows: every shown object with its text and its place on the page.
async function probe(page) {
  return page.evaluate(() => {
    const p = Module._hv_web_probe();
    const text = Module.UTF8ToString(p);
    Module._free(p);
    return JSON.parse(text);
  });
}

function find(state, name) {
  return state.objects.find((o) => o.name === name && o.w > 0 && o.h > 0) || null;
}

// Polls the screen until `check` answers something; fails with what the screen showed.
async function until(page, what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let state;
  for (;;) {
    state = await probe(page);
    const answer = check(state);
    if (answer) return answer;
    if (Date.now() > end) {
      const names = state.objects.filter((o) => o.w > 0).map((o) => `${o.name}[${o.text.slice(0, 40)}]`);
      throw new Error(`waited in vain for ${what}; screen ${state.scene} shows ${names.join(" ")}`);
    }
    await page.waitForTimeout(50);
  }
}

const shown = (page, name) => until(page, `${name} to show`, (s) => find(s, name));
const scene = (page, number) => until(page, `screen ${number}`, (s) => s.scene === number && s);

// A finger on the middle of the object, as a player taps it.
async function tap(page, name) {
  const o = await until(page, `${name} to take taps`, (s) => {
    const found = find(s, name);
    return found && found.interactable ? found : null;
  });
  await page.touchscreen.tap(o.x + o.w / 2, o.y + o.h / 2);
  await page.waitForTimeout(40);
}

// Taps again now and then until the screen moves on: a screen just come takes no taps while it
// loads the player's record behind its loading cover.
async function tapUntil(page, name, what, check) {
  const end = Date.now() + 20000;
  for (;;) {
    await tap(page, name);
    try {
      return await until(page, what, check, 1000);
    } catch (e) {
      if (Date.now() > end) throw e;
    }
  }
}

// The state of the sound device's AudioContext ("suspended" until the browser lets it play).
async function audioState(page) {
  return page.evaluate(() => (Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : "none"));
}

async function textOf(page, name) {
  return (await shown(page, name)).text;
}

// "1,234" or "1 234" or "12.5" as a number (the balance's text in English).
function amount(text) {
  return Number(String(text).replace(/[^0-9.]/g, ""));
}

// The page as the browser reports it hidden (another app in front) or shown again.
async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

// A value of the saved state as the browser's database holds it.
async function storedValue(page, key) {
  return page.evaluate((k) => new Promise((resolve, reject) => {
    const open = indexedDB.open("haverloo");
    open.onerror = () => reject(new Error("no database"));
    open.onsuccess = () => {
      const get = open.result.transaction("prefs").objectStore("prefs").get(k);
      get.onsuccess = () => resolve(get.result ? get.result.v : undefined);
      get.onerror = () => reject(get.error);
    };
  }), key);
}

// `popupBlocking` keeps the browser's popup blocker on, as a phone has it.
async function launch({ popupBlocking = false } = {}) {
  const executablePath = execSync("command -v chromium").toString().trim();
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const ignoreDefaultArgs = popupBlocking ? ["--disable-popup-blocking"] : [];
  return chromium.launch({ executablePath, args, headless: true, ignoreDefaultArgs });
}

const log = [];
const pages = [];

async function open(context) {
  const page = await context.newPage();
  pages.push(page);
  page.on("pageerror", (e) => console.log("page error:", e.message));
  // The game's log goes to the console; the lines are shown should the test fail.
  page.on("console", (m) => {
    log.push(m.text());
    if (log.length > 200) log.shift();
  });
  await page.goto(url);
  await page.waitForSelector('body[data-started="1"]', { timeout: 60000 });
  return page;
}

// The first visit: the language, then a nickname typed on the system keyboard.
async function register(page, nickname) {
  await scene(page, kLoading);
  // Headless Chromium plays sound without a gesture; a phone's browser holds the sound device
  // suspended until the player's first tap, as here.
  await page.evaluate(() => Module.SDL2.audioContext.suspend());
  assert.equal(await audioState(page), "suspended", "no sound before the first tap");
  await tap(page, "EnButton");
  // The first tap lets the music play.
  for (let i = 0; (await audioState(page)) !== "running"; i++) {
    if (i > 100) assert.fail(`the sound stays ${await audioState(page)} after the first tap`);
    await page.waitForTimeout(50);
  }
  await until(page, "the English texts", (s) => {
    const b = find(s, "buttonText");
    return b && b.text === "Begin";
  });
  // The field takes the focus and the system keyboard comes up (the language's press may rebuild
  // the screen under a quick first tap).
  for (let i = 0; ; i++) {
    await tap(page, "nameField");
    await page.waitForTimeout(300);
    if (await page.evaluate(() => document.activeElement && document.activeElement.id === "text-input")) break;
    if (i > 20) throw new Error("the nickname field takes no focus");
  }
  await page.keyboard.type(nickname);
  await until(page, "the typed nickname", (s) => {
    const f = find(s, "nameField");
    return f && f.text === nickname;
  });
  // The keyboard's Backspace takes back one character.
  await page.keyboard.type("x");
  await until(page, "the extra letter", (s) => find(s, "nameField")?.text === nickname + "x");
  await page.keyboard.press("Backspace");
  await until(page, "the letter gone", (s) => find(s, "nameField")?.text === nickname);
  await tap(page, "BeginButton");
  await scene(page, kTutorial);
}

// Taps the tutorial's panel away while it shows; done once it has stayed away for a second (between
// two of its pages it may be gone for a moment).
async function dismissPanels(page) {
  let goneSince = null;
  for (let i = 0; i < 100; i++) {
    const s = await probe(page);
    if (find(s, "educationbg") && find(s, "educationButton")) {
      goneSince = null;
      await tap(page, "educationButton");
      await page.waitForTimeout(300);
      continue;
    }
    if (goneSince === null) goneSince = Date.now();
    if (Date.now() - goneSince > 1000) return;
    await page.waitForTimeout(100);
  }
  throw new Error("the tutorial's panel keeps coming back");
}

async function buyInShop(page, shopButton, shopScene, upgradeButton) {
  await tap(page, shopButton);
  await scene(page, shopScene);
  await tap(page, upgradeButton);
  await page.waitForTimeout(100);
  await tap(page, "ToMenuButton");
  await scene(page, kTutorial);
}

async function farmShown(page) {
  await until(page, "the farm", (state) => state.scene === kFarm && find(state, "_pigButton") && state);
}

// An amount is typed on the game's own number pad; the phone's keyboard stays away.
async function typeOnNumberPad(page) {
  await tapUntil(page, "ToDonateButton", "the shop", (s) => s.scene === kShop);
  // The shop's first visit explains it in a panel over everything.
  await page.waitForTimeout(300);
  if (find(await probe(page), "EducationCloseButton")) {
    await tapUntil(page, "EducationCloseButton", "the panel to go", (s) => !find(s, "educationBg"));
  }
  await tapUntil(page, "TradeOfferButton", "the exchange", (s) => find(s, "moneyPigsOfferField"));
  const offered = await tapUntil(page, "moneyPigsOfferField", "the number pad", (s) => s.numberPad && s);
  assert.equal(await page.evaluate(() => document.activeElement.inputMode), "none");
  for (const _ of find(offered, "moneyPigsOfferField").text) await tap(page, "numberPad:\u232b");
  // The player owns one golden piglet: "1", taken back, "1" again.
  await tap(page, "numberPad:1");
  await until(page, "the digit", (s) => find(s, "moneyPigsOfferField")?.text === "1");
  await tap(page, "numberPad:\u232b");
  await until(page, "the digit gone", (s) => find(s, "moneyPigsOfferField")?.text === "");
  await tap(page, "numberPad:1");
  await tap(page, "numberPad:OK");
  const s = await until(page, "the pad to close", (state) => !state.numberPad && state);
  assert.equal(find(s, "moneyPigsOfferField").text, "1");
  await tap(page, "TradeOfferCloseButton");
  await tapUntil(page, "ToMenuButton", "the farm", (state) => state.scene === kFarm);
}

async function playTutorial(page) {
  await dismissPanels(page);
  // A tap counts once: the first one gives exactly one pig coin, not two.
  const before = amount(await textOf(page, "pigsText"));
  await tap(page, "pigButton");
  await until(page, "one coin for one tap", (s) => amount(find(s, "pigsText")?.text) === before + 1);
  await page.waitForTimeout(300);
  assert.equal(amount(await textOf(page, "pigsText")), before + 1, "one tap, one coin");
  // On to 100 coins, when the tutorial sends the player to the per-tap shop.
  for (let i = 0; i < 300; i++) {
    if (find(await probe(page), "educationbg")) break;
    await tap(page, "pigButton");
  }
  await dismissPanels(page);
  await buyInShop(page, "clickButton", kClickShop, "UpClick5Button");
  // Then coins again for the passive income upgrade.
  for (let i = 0; i < 300; i++) {
    const s = await probe(page);
    if (find(s, "educationbg")) {
      await dismissPanels(page);
      continue;
    }
    const time = find(s, "timeButton");
    if (time && time.interactable && amount(find(s, "pigsText")?.text) >= 100) break;
    await tap(page, "pigButton");
  }
  await buyInShop(page, "timeButton", kTimeShop, "UpTime5Button");
  await dismissPanels(page);
  await tap(page, "NewlvlButton");
  await scene(page, kFarm);
}

test("two players on phones: tutorial to level 2, the farm kept across a reload, the leaderboard", async () => {
  assert.ok(url, "HAVERLOO_WEB_URL names the served page");
  const browser = await launch();
  try {
    const first = await browser.newContext(phone);
    const second = await browser.newContext(phone);
    let page = await open(first);

    // The page is made for touch: no zoom, no scroll.
    const viewport = await page.getAttribute('meta[name="viewport"]', "content");
    assert.match(viewport, /user-scalable=no/);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).touchAction), "none");

    await register(page, "Porky");
    await playTutorial(page);

    // A second player on another phone.
    const other = await open(second);
    await register(other, "Snout");

    // The farm: the pig's taps raise the balance (the farm takes taps once its start-up is over).
    await farmShown(page);
    const start = amount(await textOf(page, "pigsText"));
    let balance = start;
    for (let i = 0; i < 40 && balance < start + 3; i++) {
      await tap(page, "_pigButton");
      await page.waitForTimeout(150);
      balance = amount(find(await probe(page), "pigsText")?.text);
    }
    assert.ok(balance >= start + 3, `balance ${balance} after the taps, ${start} before`);
    if (screenshot) {
      await page.waitForTimeout(500);
      await page.screenshot({ path: screenshot });
    }

    // The page hidden (the phone's home button) right after the taps: a hidden page plays no frames,
    // so the last taps reach the browser's database only if they were handed over on hiding.
    await setHidden(page, true);
    await page.waitForTimeout(1000);
    assert.equal(await storedValue(page, "pigs"), balance, "the balance in the browser's database");
    // Shown again, the farm saves to the server on its 15-second round; that save is what the next
    // visit starts from.
    const saved = page.waitForResponse((r) => r.url().endsWith("/v1/player-data") && r.request().method() === "POST",
      { timeout: 30000 });
    await setHidden(page, false);
    await saved;
    await page.reload();
    await page.waitForSelector('body[data-started="1"]', { timeout: 60000 });
    await scene(page, kFarm);
    await farmShown(page);
    const kept = amount(await textOf(page, "pigsText"));
    assert.ok(kept >= balance, `balance ${kept} after the reload, ${balance} before`);

    await typeOnNumberPad(page);

    // The farm's reminders are kept for the page, as the game would send them.
    const reminders = JSON.parse(await page.evaluate(() => Module.haverloo.reminders || "[]"));
    assert.ok(reminders.length > 0, "the farm's reminders are kept");
    for (const r of reminders) {
      assert.ok(r.title && r.text, `a reminder with its texts: ${JSON.stringify(r)}`);
      assert.match(r.fireTime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    }

    await tapUntil(page, "ToPlayerButton", "the player's screen", (s) => s.scene === kPlayer);
    await until(page, "level 2", (s) => /\b2\b/.test(find(s, "lvlText")?.text || ""));
    assert.match(await textOf(page, "nicknameText"), /Porky/);

    await tapUntil(page, "LeaderboardButton", "the leaderboard", (s) => s.scene === kLeaderboard);
    const names = await until(page, "both players on the board", (s) => {
      const rows = s.objects.filter((o) => o.name === "rowNameText").map((o) => o.text);
      return rows.includes("Porky") && rows.includes("Snout") ? rows : null;
    });
    // The player at level 2 leads the one who only registered.
    assert.ok(names.indexOf("Porky") < names.indexOf("Snout"), `board order: ${names.join(", ")}`);
  } catch (e) {
    console.log("the game's last log lines:\n  " + log.slice(-40).join("\n  "));
    for (const [i, p] of pages.entries()) {
      const file = require("node:path").join(require("node:os").tmpdir(), `haverloo-web-failure-${i}.png`);
      await p.screenshot({ path: file }).then(() => console.log("the screen then:", file), () => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
});

test("an outdated build sends the player to the store page in a new tab", async () => {
  assert.ok(serverProgram && database, "HAVERLOO_SERVER and HAVERLOO_DATABASE name the served database");
  // A newer build is out: the start-up screen asks the player to update.
  execFileSync(serverProgram, ["--database", database, "title", "set", "Version", "999999"]);
  const browser = await launch({ popupBlocking: true });
  try {
    const context = await browser.newContext(phone);
    await context.route(`${storePage}**`, (r) => r.fulfill({ contentType: "text/html", body: "<p>store</p>" }));
    const page = await open(context);
    await scene(page, kLoading);
    // The player taps the button the moment it shows, while the page's loading cover still fades
    // out over the game: that first tap must open the store page.
    const opened = context.waitForEvent("page", { timeout: 10000 }).catch(() => null);
    await tap(page, "errorButton");
    const store = await opened;
    if (!store) {
      const state = await probe(page);
      const names = state.objects.filter((o) => o.w > 0).map((o) => o.name);
      assert.fail(`the first tap opened no store page; screen ${state.scene} shows ${names.join(" ")}; log: ${log.slice(-15).join(" | ")}`);
    }
    await store.waitForLoadState();
    assert.equal(store.url(), storePage);
    // The game stays where it was, behind the new tab.
    assert.ok(!page.isClosed());
    assert.equal((await probe(page)).scene, kLoading);
  } finally {
    await browser.close();
  }
});
