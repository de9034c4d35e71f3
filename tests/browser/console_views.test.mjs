// Two operators on one depot console in Debian's chromium: each has a view of their own (its
// language too) while the service dialogs are shared, keyboard-only use of the menus and dialogs, the tiles as text,
// the log filter, every page at two window sizes, and a restart of the server under an open page
// (it reconnects by itself and keeps its view). Screenshots go to --out.
// Exit 77 when playwright-core or chromium is missing (the test counts as skipped).
import fs from "node:fs";
import path from "node:path";
import { args, chromiumOptions, demoDepot, languageText, loadChromium, sleep, until, within } from "./harness.mjs";

const chromium = loadChromium();
const site = demoDepot("vkt-views-");
const out = args.out || path.join(site.work, "screenshots");
fs.mkdirSync(out, { recursive: true });

const activeTab = (page, box) => page.locator(`#${box} button.active`).textContent();
const menuCaption = (page, name) => page.locator(`#menu button[data-name="${name}"]`).textContent();
// From the keyboard: the Tools menu, down to the language menu, right into it, down to the code.
async function chooseLanguage(page, code) {
  await page.locator('#menu button[data-name="Narzedzia1"]').focus();
  await page.keyboard.press("ArrowDown");
  for (let i = 0; i < 4 && (await focusedName(page)) !== "mmiLanguage"; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  for (let i = 0; i < 4 && (await focused()) !== code; i++) await page.keyboard.press("ArrowDown");
  if ((await focused()) !== code)
    throw new Error(`the language menu does not reach ${code}: ` + await page.evaluate(() => document.activeElement?.outerHTML?.slice(0, 300)));
  await page.keyboard.press("Enter");
  await until(code + " chosen", 5000, () => page.evaluate((c) => state.window.viewerLanguage === c, code));
}
const focusedName = (page) => page.evaluate(() => document.activeElement?.dataset?.name || document.activeElement?.id || "");

let browser;
let pages = [];
let failed = false;
try {
  await site.start(6);
  let vkt = site.startVkt();
  browser = await chromium.launch(chromiumOptions);
  const open = async () => {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") console.error("page:", m.text()); });
    // A poll or command that failed takes the page offline for a moment (and its focus with it).
    page.on("requestfailed", (r) => console.error("request failed:", r.url(), r.failure()?.errorText));
    page.on("response", (r) => { if (r.status() >= 500) console.error("answer", r.status(), r.url()); });
    page.setDefaultTimeout(15000);
    await until("the console", 20000, async () => (await page.goto(site.url).catch(() => null))?.ok());
    await page.waitForSelector("#splash", { state: "hidden" });
    return page;
  };
  const [a, b] = pages = [await open(), await open()];
  await until("buses in range", 60000, async () => /\((\d*[1-9]\d*)\)/.test((await activeTab(a, "groupTabs").catch(() => "")) || ""));

  // Two views at once: a shows the file list, b another group tab.
  await a.click("#pageTabs button:nth-child(4)");
  await b.click("#groupTabs button:nth-child(2)");
  await until("a on the file list", 5000, async () => (await activeTab(a, "pageTabs")) === (await a.locator("#pageTabs button:nth-child(4)").textContent()));
  await until("b on the second group", 5000, async () => (await activeTab(b, "groupTabs")) === (await b.locator("#groupTabs button:nth-child(2)").textContent()));
  await sleep(1000);
  if ((await activeTab(a, "groupTabs")) === (await activeTab(b, "groupTabs"))) throw new Error("b's group tab reached a");
  if ((await activeTab(b, "pageTabs")) === (await activeTab(a, "pageTabs"))) throw new Error("a's page reached b");

  // Keyboard only: Tab to the Help menu, arrows to "O programie", Enter opens the about box, Esc closes it.
  // From the first command button, back-tabbing reaches the menu bar before it.
  await a.locator("#SpeedButton1").focus();
  for (let i = 0; i < 8 && (await focusedName(a)) !== "Help1"; i++) await a.keyboard.press("Shift+Tab");
  if ((await focusedName(a)) !== "Help1") throw new Error("Tab does not reach the Help menu");
  const ring = await a.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  if (ring === "none") throw new Error("the focused menu shows no focus ring");
  await a.keyboard.press("ArrowDown");
  for (let i = 0; i < 6 && (await focusedName(a)) !== "Oprogramie1"; i++) await a.keyboard.press("ArrowDown");
  if ((await focusedName(a)) !== "Oprogramie1") throw new Error("the arrows do not reach the about item");
  await a.keyboard.press("Enter");
  await a.waitForSelector("#aboutDlg", { state: "visible" });
  await a.screenshot({ path: path.join(out, "keyboard-about.png") });
  await sleep(500);
  if (await b.locator("#aboutDlg").isVisible()) throw new Error("a's about box opened in b");
  await a.keyboard.press("Escape");
  await a.waitForSelector("#aboutDlg", { state: "hidden" });
  // The Esc of a menu closes it and gives the focus back.
  await a.keyboard.press("Tab");
  await a.keyboard.press("ArrowDown");
  await a.waitForSelector("#menu .top > .popup:not([hidden])");
  await a.keyboard.press("Escape");
  await a.waitForSelector("#menu .top > .popup:not([hidden])", { state: "detached" }).catch(async () => {
    if (await a.locator("#menu .top > .popup:not([hidden])").count()) throw new Error("Esc leaves the menu open");
  });

  // Each page reads the window in its own language: a chooses English from the language menu,
  // b keeps the server's Polish.
  const OPTIONS = 1, ENTER_SERVICE_PASSWORD = 14, SERVICE_MODE_ON = 70;
  if ((await menuCaption(a, "Opcje1")) !== languageText("pol", OPTIONS)) throw new Error("a does not start in the server's language");
  await chooseLanguage(a, "eng");
  await until("a's menus in English", 5000, async () => (await menuCaption(a, "Opcje1")) === languageText("eng", OPTIONS));
  await sleep(500);
  if ((await menuCaption(b, "Opcje1")) !== languageText("pol", OPTIONS)) throw new Error("a's language reached b");

  // The password dialog is the server's: b opens it, a sees it with where it came from (each in
  // its own language), and a's commands meanwhile are refused with a notice. Esc in b closes it
  // for both.
  await b.click("#SpeedButton1");
  await a.waitForSelector("#passwordDlg", { state: "visible" });
  await b.waitForSelector("#passwordDlg", { state: "visible" });
  for (const [page, code] of [[a, "eng"], [b, "pol"]])
    if ((await page.locator("#passwordLabel").textContent()) !== languageText(code, ENTER_SERVICE_PASSWORD))
      throw new Error(`the dialog's label is not in ${code}`);
  if (!(await a.locator("#passwordFrom").textContent()).includes("127.0.0.1")) throw new Error("a does not see who opened the dialog");
  await a.evaluate(() => command("TabControl2", { page: 0 }));
  await a.waitForSelector("#notice", { state: "visible" });
  await b.keyboard.press("Escape");
  await a.waitForSelector("#passwordDlg", { state: "hidden" });

  // A log line written after a's switch is in the server's language, on both pages: a opens the
  // service mode (the master password) and closes it again.
  await a.click("#SpeedButton1");
  await a.waitForSelector("#passwordDlg", { state: "visible" });
  await a.fill("#passwordEntry", "KwTrivolen");
  await a.click("#passwordOk");
  await until("the service mode", 5000, () => a.evaluate(() => state.window.serviceMode));
  await a.click("#SpeedButton1");
  await until("the service mode off", 5000, () => a.evaluate(() => !state.window.serviceMode));
  const monitor = (page) => page.locator("#ListBoxLogMonitorVKT").textContent();
  for (const page of [a, b]) {
    await until("the service mode's log line", 5000, async () => (await monitor(page)).includes(languageText("pol", SERVICE_MODE_ON)));
    if ((await monitor(page)).includes(languageText("eng", SERVICE_MODE_ON))) throw new Error("a log line is in the viewer's language");
  }

  // The tiles as text: every bus in range of a's group view can be found by its number.
  await a.click("#groupTabs button:nth-child(1)");
  // The list and the page's text are read at one moment: a bus may leave the range meanwhile.
  const { numbers, text } = await until("the tile list", 10000, () => a.evaluate(() => {
    const inRange = (state.lists[state.view.tab] || []).filter((t) => t.inRange).map((t) => String(t.number));
    return inRange.length ? { numbers: inRange, text: document.getElementById("tileList").textContent } : null;
  }));
  const listState = () => a.evaluate(() => JSON.stringify({ view: state.view, selectedTab: state.window.selectedTab,
    lists: Object.fromEntries(Object.entries(state.lists).map(([k, l]) => [k, (l || []).map((t) => `${t.slot}:${t.number}:${t.inRange}`)])),
    box: document.getElementById("tileList").dataset.key }));
  for (const n of numbers) if (!text.includes(`Autobus ${n},`)) throw new Error(`bus ${n} is not in the tile list: ${text} ${await listState()}`);
  // From the keyboard: the list item selects its bus and the menu key opens its vehicle menu.
  await a.locator("#tileList button").first().focus();
  await a.keyboard.press("Enter");
  await until("the details of the bus", 10000, async () => /^\d+$/.test((await a.locator("#infoGrid tr:first-child td:nth-child(2)").textContent()) || ""))
    .catch(async (e) => {
      // Where the key went, what the page shows of the window, and whether a click gets through now.
      const page = await a.evaluate(() => JSON.stringify({ focus: document.activeElement?.outerHTML?.slice(0, 160),
        dialog: openDialog()?.id, notice: document.getElementById("notice").hidden ? "" : document.getElementById("notice").textContent,
        enabled: state.window.enabled, page: state.window.page, selection: state.window.selection }));
      const again = await a.evaluate(async () => JSON.stringify(await command("click", { tab: state.view.tab, slot: 0 })));
      throw new Error(`${e.message}: ${await a.locator("#infoGrid").textContent()} ${await listState()} ${page} again: ${again}`);
    });
  // The selection mark is a's own: b's page marks none.
  if ((await a.evaluate(() => state.window.marks.length)) !== 1 || (await b.evaluate(() => state.window.marks.length)) !== 0)
    throw new Error("the selection marks are not each viewer's own");
  await a.locator("#tileList button").first().focus();
  await a.keyboard.press("Shift+F10");
  await a.waitForSelector("#context", { state: "visible" });
  if (!(await a.evaluate(() => document.getElementById("context").contains(document.activeElement))))
    throw new Error("the vehicle menu does not take the focus");
  await a.keyboard.press("Escape");
  await a.waitForSelector("#context", { state: "hidden" });

  // The log filter hides the lines without the text and keeps the list.
  await a.click("#pageTabs button:nth-child(1)");
  await until("monitor lines", 10000, async () => (await a.locator("#ListBoxLogMonitorVKT li").count()) > 2);
  const word = (await a.locator("#ListBoxLogMonitorVKT li").first().textContent()).trim().split(/\s+/).pop();
  // The box belongs to the shown list once the page has drawn it (a new list resets the box).
  await a.waitForSelector("#logFilter[data-list='ListBoxLogMonitorVKT']");
  await a.fill("#logFilter", word);
  const visible = () => a.evaluate(() => [...document.querySelectorAll("#ListBoxLogMonitorVKT li")].filter((li) => !li.hidden).map((li) => li.textContent));
  const filtered = (lines) => lines.length > 0 && lines.every((l) => l.toLowerCase().includes(word.toLowerCase()));
  await until("the filtered lines", 5000, async () => filtered(await visible())).catch(async () => {
    throw new Error("the filter shows " + JSON.stringify((await visible()).slice(0, 3)));
  });
  await a.fill("#logFilter", "");

  // Every page at two window sizes, the legend open.
  await a.click("#legend summary");
  const count = await a.locator("#pageTabs button").count();
  for (const [w, h] of [[1600, 1000], [1024, 768]]) {
    await a.setViewportSize({ width: w, height: h });
    // The tiles re-flow to the new width: the page's own tab is drawn anew at once.
    await until("the tiles at " + w, 10000, () => a.evaluate(() =>
      state.view.viewWidth === document.getElementById("scroll").clientWidth &&
      [...state.tiles.keys()].some((k) => k.startsWith(state.view.tab + ":")))).catch(async (e) => {
      throw new Error(e.message + " " + JSON.stringify(await a.evaluate(() => ({ view: state.view.viewWidth,
        page: document.getElementById("scroll").clientWidth, tab: state.view.tab, tiles: [...state.tiles.keys()].slice(0, 4) }))));
    });
    // b keeps the layout of its own width.
    const other = await b.evaluate(() => ({ view: state.view.viewWidth, page: document.getElementById("scroll").clientWidth }));
    if (other.view !== other.page) throw new Error("a's width reached b: " + JSON.stringify(other));
    for (let i = 1; i <= count; i++) {
      await a.click(`#pageTabs button:nth-child(${i})`);
      await until(`page ${i}`, 5000, async () => (await activeTab(a, "pageTabs")) === (await a.locator(`#pageTabs button:nth-child(${i})`).textContent()));
      await sleep(300);
      await a.screenshot({ path: path.join(out, `page${i}-${w}x${h}.png`) });
    }
  }
  await a.setViewportSize({ width: 1366, height: 768 });

  // A restart of the server: the page says so, its controls are out of reach, and it comes back
  // by itself with the view it had, in its own language (the page captions are English).
  await a.click("#pageTabs button:nth-child(5)");
  const fifth = await a.locator("#pageTabs button:nth-child(5)").textContent();
  await until("the fifth page", 5000, async () => (await activeTab(a, "pageTabs")) === fifth);
  // b's choice is the server's language from its next start: Polish again, so that a's English
  // after the restart is a's own.
  await chooseLanguage(b, "pol");
  await b.close();
  const before = { page: fifth, token: await a.getAttribute('meta[name="vkt-token"]', "content") };
  vkt.process.kill("SIGTERM");
  if ((await within(60000, "vkt to stop", vkt.ended)) !== 0) throw new Error("vkt did not stop cleanly");
  await a.waitForSelector("#connection", { state: "visible" });
  if (!(await a.evaluate(() => document.getElementById("top").inert && document.body.classList.contains("offline"))))
    throw new Error("the controls stay in reach while the server is away");
  await a.screenshot({ path: path.join(out, "offline.png") });
  vkt = site.startVkt();
  await until("the page back on the new server", 60000, async () =>
    (await a.getAttribute('meta[name="vkt-token"]', "content").catch(() => before.token)) !== before.token &&
    !(await a.locator("#connection").isVisible().catch(() => true)));
  await until("the kept page", 10000, async () => (await activeTab(a, "pageTabs").catch(() => "")) === before.page);
  if ((await a.evaluate(() => state.window.language)) !== "pol") throw new Error("the server did not start in b's choice");
  if ((await menuCaption(a, "Opcje1")) !== languageText("eng", OPTIONS)) throw new Error("a's language did not come back");
  vkt.process.kill("SIGTERM");
  if ((await within(60000, "vkt to stop", vkt.ended)) !== 0) throw new Error("vkt did not stop cleanly");
  console.log("browser views test passed; screenshots in " + out);
} catch (e) {
  failed = true;
  console.error(e);
  for (const page of pages) {
    const shown = await page.evaluate(() => JSON.stringify({ window: state.window && { page: state.window.page, tab: state.window.selectedTab } })).catch(() => "");
    if (shown) console.error(shown);
  }
} finally {
  if (browser) await browser.close().catch(() => {});
  await site.cleanup();
}
process.exit(failed ? 1 : 0);
