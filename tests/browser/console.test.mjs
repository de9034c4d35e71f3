// The operator console in a real browser: a demo depot with simulated buses, Debian's chromium
// driven by playwright-core. Buses appear in range, the password is set and opens the service
// mode, a timetable is ordered and its progress shows on a port panel, the configuration report
// opens, and the server closes after the confirmation. Screenshots go to --out.
// Exit 77 when playwright-core or chromium is missing (the test counts as skipped).
import fs from "node:fs";
import path from "node:path";
import { args, chromiumOptions, demoDepot, languageText, loadChromium, sleep, until, within } from "./harness.mjs";

const chromium = loadChromium();
const site = demoDepot("vkt-browser-");
const { depot, port } = site;
const out = args.out || path.join(site.work, "screenshots");
fs.mkdirSync(out, { recursive: true });

let browser;
let page;
let failed = false;
try {
  await site.start(6);
  const { ended: vktEnded } = site.startVkt();

  const profile = fs.mkdtempSync(path.join(site.work, "profile-"));
  const context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: 1366, height: 768 } });
  browser = context;
  page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(15000);
  const url = `http://127.0.0.1:${port}/`;
  await until("the console", 20000, async () => (await page.goto(url).catch(() => null))?.ok());

  // Buses appear in range: the all-groups tab counts them.
  await until("buses in range", 60000, async () => {
    const caption = await page.locator("#groupTabs button.active").textContent().catch(() => "");
    const m = /\((\d+)\)/.exec(caption || "");
    return m && Number(m[1]) > 0;
  });
  await page.waitForSelector("#splash", { state: "hidden" });
  await page.screenshot({ path: path.join(out, "main.png") });

  // The help menu opens the depot's help page.
  await page.click('#menu button[data-name="Help1"]');
  const [help] = await Promise.all([context.waitForEvent("page"), page.click('li[data-name="Vkthelp1"]')]);
  await help.waitForSelector("#help");
  await help.close();

  // The upload button shows its own picture; a button's hint shows in status panel 0.
  if (!(await page.evaluate(() => document.querySelector("#SpeedImportRapButton img").naturalWidth > 0)))
    throw new Error("the upload button has no picture");
  await page.hover("#SpeedButton1");
  const hint = await page.getAttribute("#SpeedButton1", "title");
  await until("the button hint in status panel 0", 5000, async () =>
    hint && (await page.locator("#status > div:first-child").textContent()) === hint);

  // Dragging the splitter narrows the group area: WidthGroups follows and the tiles re-flow.
  const bar = await page.locator("#Splitter2").boundingBox();
  await page.mouse.move(bar.x + 2, bar.y + 100);
  await page.mouse.down();
  await page.mouse.move(bar.x - 120, bar.y + 100, { steps: 5 });
  await page.mouse.up();
  const left = await page.evaluate(() => Math.round(document.getElementById("left").getBoundingClientRect().width));
  const widths = () => page.evaluate(() => ({ stored: state.window.widthGroups, view: state.view.viewWidth,
                                               scroll: document.getElementById("scroll").clientWidth }));
  await until("WidthGroups from the splitter", 5000, async () => {
    const w = await widths();
    return Math.abs(w.stored - left) <= 2 && w.view === w.scroll;
  }).catch(async (e) => { throw new Error(e.message + " " + JSON.stringify({ left, bar, ...(await widths()) })); });

  // A new service password in three steps, then the service mode with it.
  await page.click('#menu button[data-name="Opcje1"]');
  await page.click('li[data-name="Zmienahas1"]');
  // The master password passes the first step wherever the stored one does.
  for (const entry of ["KwTrivolen", "Tajne1", "Tajne1"]) {
    await page.waitForSelector("#passwordDlg", { state: "visible" });
    await page.fill("#passwordEntry", entry);
    await page.click("#passwordOk");
    await sleep(300);
  }
  await page.waitForSelector("#messageDlg", { state: "visible" });
  await page.click("#messageOk");
  await page.click("#SpeedButton1");
  await page.waitForSelector("#passwordDlg", { state: "visible" });
  await page.fill("#passwordEntry", "zle");
  await page.click("#passwordOk");
  await page.waitForSelector("#messageDlg", { state: "visible" });
  await page.screenshot({ path: path.join(out, "password-refused.png") });
  await page.click("#messageOk");
  await page.fill("#passwordEntry", "Tajne1");
  await page.click("#passwordOk");
  await until("service mode", 5000, async () => !(await page.locator("#Programowanie").isDisabled()));

  // A right-click on the group area beeps and opens the vehicle menu.
  await page.evaluate(() => {
    window.beeps = 0;
    const Base = window.AudioContext;
    window.AudioContext = class extends Base {
      createOscillator() { window.beeps++; return super.createOscillator(); }
    };
  });
  await page.click("#view", { button: "right", position: { x: 20, y: 20 } });
  await page.waitForSelector("#context", { state: "visible" });
  if ((await page.evaluate(() => window.beeps)) !== 1) throw new Error("no beep on the right-click");
  await page.click("#caption");

  // Order timetable bank 1 for the first bus in range and watch a port panel's progress.
  await page.evaluate(() => {
    window.progressSeen = false;
    new MutationObserver(() => {
      if (document.querySelector(".port progress:not([hidden])")) window.progressSeen = true;
    }).observe(document.getElementById("ports"), { subtree: true, attributes: true, childList: true });
  });
  await page.click("#view", { position: { x: 20, y: 20 } });
  const bus = await until("the clicked bus", 5000, () => page.evaluate(() =>
    state.window.selection && state.details?.cells?.[0] ? { ...state.window.selection, number: state.details.cells[0][1] } : null));
  await page.selectOption("#UserToDo", "0");
  await page.click("#Programowanie");
  // The line the order writes: the kind, "writing ordered" and the bus, in the server's language.
  const WRITING_ORDERED = 159, VEHICLE = 21;
  const language = await page.evaluate(() => state.window.language);
  const kind = await page.evaluate(() => state.window.userToDo.items[0]);
  const orderLine = `${kind} - ${languageText(language, WRITING_ORDERED)} - ${languageText(language, VEHICLE)}${bus.number} ${bus.address}/${bus.group}`;
  await until("the order's log line", 5000, async () => (await page.locator("#ListBoxLogMonitorVKT").textContent()).includes(orderLine))
    .catch((e) => { throw new Error(`${e.message}: ${orderLine}`); });
  await until("progress on a port panel", 30000, () => page.evaluate(() => window.progressSeen)).catch(async (e) => {
    throw new Error(e.message + " " + await page.evaluate(() => JSON.stringify({ selection: state.window.selection,
      userToDo: state.window.userToDo.index, view: state.view, list: state.lists[state.view.tab], details: state.details })));
  });
  await page.screenshot({ path: path.join(out, "progress.png") });

  // The configuration report of a bus whose record has been read.
  await page.click('#pageTabs button:nth-child(2)');
  await page.screenshot({ path: path.join(out, "details.png") });
  const reports = path.join(depot, "Data", "BinReport");
  await until("a configuration record", 90000, () => fs.existsSync(reports) && fs.readdirSync(reports).some((f) => f.endsWith(".bin")));
  const record = fs.readdirSync(reports).find((f) => f.endsWith(".bin"));
  const number = String(Number(record.slice(0, 5)));
  // The bus's tile is where the view draws its fleet number, moved to the tile's slot in this
  // page's own layout.
  const at = await until("the tile of bus " + number, 30000, () => page.evaluate((n) => {
    const canvas = document.getElementById("view");
    const v = state.view, mine = v.tab + ":";
    for (const [key, ops] of state.tiles) {
      const text = key.startsWith(mine) && ops.find((op) => op[0] === "T" && op[3] === n);
      if (!text) continue;
      const slot = Number(key.slice(mine.length));
      const own = slotPlace(v, v.viewWidth, slot), drawn = slotPlace(v, v.drawnWidth, slot);
      return { x: (text[1] + own.left - drawn.left + 2) * canvas.clientWidth / canvas.width,
               y: (text[2] + own.top - drawn.top + 2) * canvas.clientHeight / canvas.height };
    }
    return null;
  }, number));
  await page.click("#view", { position: at });
  await until("the details of bus " + number, 5000, async () =>
    (await page.locator("#infoGrid tr:first-child td:nth-child(2)").textContent()) === number);
  await page.click('#pageTabs button:nth-child(3)');
  const frame = page.frameLocator("#report");
  await until("the report page", 15000, async () =>
    ((await frame.locator("body").textContent({ timeout: 1000 }).catch(() => "")) || "").includes(number));
  // The page's own code page reaches the browser: the Polish captions read right.
  const reportText = await frame.locator("body").textContent();
  if (!reportText.includes("Plik źródłowy")) throw new Error("the report page is not decoded: " + reportText.slice(0, 80));
  await page.screenshot({ path: path.join(out, "report.png") });

  // Close with the confirmation.
  await page.click("#SpeedButton2");
  await page.waitForSelector("#countdownDlg", { state: "visible" });
  await page.screenshot({ path: path.join(out, "close.png") });
  await page.click("#OKRightYes");
  const code = await within(60000, "vkt to end", vktEnded);
  if (code !== 0) throw new Error("vkt ended with " + code);
  console.log("browser console test passed; screenshots in " + out);
} catch (e) {
  failed = true;
  console.error(e);
  // What the console showed: the log lists and the port panels.
  const shown = await page?.evaluate(() => [...document.querySelectorAll(".log, #ports")].map((l) =>
    `--- ${l.id}\n` + [...l.children].slice(-30).map((c) => c.textContent).join("\n")).join("\n")).catch(() => "");
  if (shown) console.error(shown);
} finally {
  if (browser) await browser.close().catch(() => {});
  await site.cleanup();
}
process.exit(failed ? 1 : 0);
