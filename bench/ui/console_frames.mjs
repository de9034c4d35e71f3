// The console page's own frame times in chromium while vkt's ports are busy: a performance trace
// taken through playwright-core gives the frames (median and 99th percentile of the time between
// drawn frames) and the renderer's main-thread tasks (median, 99th percentile, the longest, and
// how many passed 50 ms).
// The link page is measured the same way for a shorter time.
// Usage (from bench_console): node console_frames.mjs URL SECONDS. Exit 1 when it cannot run.
import fs from "node:fs";
import { createRequire } from "node:module";

const [url, secondsText] = process.argv.slice(2);
const seconds = Math.min(60, Math.max(5, Number(secondsText) || 20));
// playwright-core is installed for the browser tests.
const require = createRequire(new URL("../../tests/browser/package.json", import.meta.url));
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch {
  process.exit(1);
}
if (!url || !fs.existsSync("/usr/bin/chromium")) process.exit(1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function quantile(sorted, q) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
}

// Frames and long tasks of the page's renderer from a trace.
function figures(trace) {
  const events = JSON.parse(trace).traceEvents || trace.traceEvents;
  const main = new Set();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name" && e.args && e.args.name === "CrRendererMain") main.add(`${e.pid}:${e.tid}`);
  const draws = events.filter((e) => e.name === "DrawFrame");
  const byPid = new Map();
  for (const e of draws) byPid.set(e.pid, [...(byPid.get(e.pid) || []), e.ts]);
  // The process that drew most frames is the page's.
  const stamps = [...byPid.values()].sort((a, b) => b.length - a.length)[0] || [];
  stamps.sort((a, b) => a - b);
  const gaps = stamps.slice(1).map((t, i) => (t - stamps[i]) / 1000).sort((a, b) => a - b);
  const tasks = events.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") &&
                                      main.has(`${e.pid}:${e.tid}`)).map((e) => e.dur / 1000);
  tasks.sort((a, b) => a - b);
  return { frames: gaps.length, median: quantile(gaps, 0.5), p99: quantile(gaps, 0.99), tasks: tasks.length,
           taskMedian: quantile(tasks, 0.5), taskP99: quantile(tasks, 0.99), longest: tasks.length ? tasks[tasks.length - 1] : 0,
           over50: tasks.filter((d) => d > 50).length };
}

async function measure(browser, pageUrl, ready, forSeconds) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(pageUrl);
  // Polled from here: the pages' policy forbids the evaluated strings of waitForFunction.
  for (let i = 0; !(await page.evaluate(ready)); i++) {
    if (i > 300) throw new Error("the page did not come up: " + pageUrl);
    await sleep(100);
  }
  await sleep(2000);
  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline.frame", "toplevel"] });
  await sleep(forSeconds * 1000);
  const trace = await browser.stopTracing();
  await page.close();
  return figures(trace.toString());
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  // The pages draw only when something changed, so the time between frames follows the updates.
  const show = (name, f, s) => console.log(
    `  ${name} (${s} s): ${f.frames ? `${f.frames} frames, time between frames median ${f.median.toFixed(1)} ms, ` +
                                      `p99 ${f.p99.toFixed(1)} ms` : "no frame drawn (nothing changed)"}; ` +
    `main-thread tasks median ${f.taskMedian.toFixed(2)} ms, p99 ${f.taskP99.toFixed(1)} ms, longest ${f.longest.toFixed(1)} ms, ` +
    `${f.over50} of ${f.tasks} over 50 ms`);
  show("console page", await measure(browser, url, () => document.querySelectorAll("#groupTabs button").length > 0, seconds), seconds);
  const short = Math.max(5, Math.round(seconds / 2));
  show("link page", await measure(browser, url + "links.html", () => document.querySelectorAll("#ports canvas").length > 0, short), short);
} finally {
  await browser.close();
}
