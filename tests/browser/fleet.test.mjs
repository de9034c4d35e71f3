// The fleet table and the link page in a real browser: a demo depot with simulated buses,
// Debian's chromium driven by playwright-core. The console links to both pages; the table finds a
// bus by its number and sorts by last seen; a programmed bus's history shows the transfer; the
// link page draws its charts once the ports have talked. Screenshots of each page at 1600×1000
// and 1024×768 go to --out. Exit 77 when playwright-core or chromium is missing (skipped).
import fs from "node:fs";
import path from "node:path";
import { args, chromiumOptions, demoDepot, loadChromium, sleep, until } from "./harness.mjs";

const chromium = loadChromium();
const sizes = [[1600, 1000], [1024, 768]];
async function shots(page, name) {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await sleep(300);
    await page.screenshot({ path: path.join(out, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: sizes[0][0], height: sizes[0][1] });
}

const site = demoDepot("vkt-fleet-browser-");
const out = args.out || path.join(site.work, "screenshots");
fs.mkdirSync(out, { recursive: true });

let browser;
let failed = false;
try {
  await site.start(6, { timetableKb: 4, lineRate: false });
  const started = Math.floor(Date.now() / 1000) - 2;
  site.startVkt();

  const profile = fs.mkdtempSync(path.join(site.work, "profile-"));
  browser = await chromium.launchPersistentContext(profile, { ...chromiumOptions, viewport: { width: sizes[0][0], height: sizes[0][1] } });
  const console_ = browser.pages()[0] || (await browser.newPage());
  console_.setDefaultTimeout(15000);
  const base = site.url;
  await until("the console", 20000, async () => (await console_.goto(base).catch(() => null))?.ok());

  // One link from the console opens the fleet table.
  const [page] = await Promise.all([browser.waitForEvent("page"), console_.click("#morePages a[href='fleet.html']")]);
  page.setDefaultTimeout(15000);
  await page.waitForLoadState();
  const rows = () => page.evaluate(() => [...document.querySelectorAll("#fleet tbody tr")].map((tr) => ({
    number: tr.cells[0].textContent, identity: tr.cells[1].textContent, lastSeen: tr.cells[4].textContent,
    group: Number(tr.dataset.group), address: Number(tr.dataset.address) })));
  await until("buses seen in the table", 60000, async () => (await rows()).filter((r) => r.lastSeen !== "–").length >= 2);

  // Search as you type: a bus by its number.
  const wanted = (await rows()).find((r) => r.group === 2) || (await rows())[0];
  await page.fill("#search", wanted.number);
  const found = await until("bus " + wanted.number + " alone", 10000, async () => {
    const shown = await rows();
    return shown.length >= 1 && shown.every((r) => r.number.includes(wanted.number) || r.identity.includes(wanted.number)) &&
           shown.some((r) => r.number === wanted.number) && shown;
  });
  if (found.length >= 6) throw new Error("the search kept every bus");
  await page.fill("#search", "");
  await until("every bus again", 10000, async () => (await rows()).length === 6);

  // Sort by last seen: newest first at the first click, oldest first at the second; equal times
  // keep the register's order (reversed when newest first), so the page's order is fully known.
  const lastSeenHeader = "th[data-sort='lastSeen'] button";
  const ordered = (list, desc) => list.every((r, i) => {
    if (i === 0) return true;
    const p = list[i - 1];
    const a = p.lastSeen === "–" ? "" : p.lastSeen, b = r.lastSeen === "–" ? "" : r.lastSeen;
    const before = a !== b ? a < b : p.group * 256 + p.address < r.group * 256 + r.address;
    return before !== desc;
  });
  for (const desc of [true, false]) {
    const before = JSON.stringify(await rows());
    await page.click(lastSeenHeader);
    await page.waitForSelector(`th[data-sort='lastSeen'][aria-sort='${desc ? "descending" : "ascending"}']`);
    const list = await until("the table sorted by last seen", 10000, async () => {
      const now = await rows();
      return JSON.stringify(now) !== before && now.length === 6 && ordered(now, desc) && now;
    }).catch(async (e) => { throw new Error(e.message + " " + JSON.stringify(await rows())); });
    if (!ordered(list, desc)) throw new Error("not sorted by last seen");
  }
  await shots(page, "fleet");

  // A bus programmed since the start: its history shows the transfer.
  const programmed = await until("a bus with a transfer in its history", 90000, () => page.evaluate(async (since) => {
    for (const tr of document.querySelectorAll("#fleet tbody tr")) {
      const res = await fetch(`/api/v1/vehicles/${tr.dataset.group}/${tr.dataset.address}/history`);
      const entries = res.ok ? (await res.json()).entries : [];
      const t = entries.find((e) => e.type === "transfer" && e.ok && e.at >= since);
      if (t) return { group: tr.dataset.group, address: tr.dataset.address, file: t.file };
    }
    return null;
  }, started));
  await page.click(`#fleet tbody tr[data-group='${programmed.group}'][data-address='${programmed.address}']`);
  await page.waitForSelector("#detail:not([hidden])");
  await until("the transfer in the history", 10000, async () =>
    (await page.locator("#history li.transfer").allTextContents()).some((t) => t.includes(programmed.file)));
  if (!(await page.locator("#due").textContent())) throw new Error("no answer to why files are due");
  await shots(page, "fleet-history");

  // The link page draws its charts once the ports have talked (samples every 10 s).
  await page.goto(base + "links.html");
  await until("answers in the link figures", 60000, () => page.evaluate(async () => {
    const res = await fetch("/api/view/links?range=hour");
    const links = res.ok ? await res.json() : { ports: [] };
    return links.ports.some((p) => p.answers.some((n) => n > 0) && p.bytesPerSecond.some((n) => n > 0));
  }));
  await page.reload();
  await until("the charts", 20000, () => page.evaluate(() => {
    const ports = Number(document.body.dataset.drawn || 0);
    const canvases = [...document.querySelectorAll("#ports canvas")].filter((c) => c.width > 0 && c.height > 0);
    return ports >= 2 && canvases.length === 2 * ports;
  }));
  // A port's event chart holds the answers it had and its lines are on the canvas (the series
  // overlap at zero, so any of their colours counts).
  const drawn = await page.evaluate(() => {
    const withAnswers = [...charts.entries()].find(([key, u]) => key.endsWith(":hour:events") && u.data[1].some((n) => n > 0));
    if (!withAnswers) return -1;
    const c = withAnswers[1].ctx.canvas;
    const d = withAnswers[1].ctx.getImageData(0, 0, c.width, c.height).data;
    const colours = [[0x1f, 0x77, 0xb4], [0xd6, 0x27, 0x28], [0x94, 0x67, 0xbd], [0xff, 0x7f, 0x0e]];
    let hits = 0;
    for (let i = 0; i < d.length; i += 4)
      if (colours.some(([r, g, b]) => Math.abs(d[i] - r) < 24 && Math.abs(d[i + 1] - g) < 24 && Math.abs(d[i + 2] - b) < 24)) hits++;
    return hits;
  });
  if (drawn < 0) throw new Error("no chart holds the answers");
  if (drawn < 20) throw new Error("the event lines are not drawn");
  await shots(page, "links");
  console.log("browser fleet test passed; screenshots in " + out);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close().catch(() => {});
  // vkt writes its register and logs while it stops: the depot goes once every program ended.
  await site.cleanup();
}
process.exit(failed ? 1 : 0);
