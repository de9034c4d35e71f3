// What the console's browser tests share: their arguments, Debian's chromium through
// playwright-core (exit 77, skipped, when either is missing), bounded waits, and a demo depot
// with simulated buses whose programs end with the test.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

export const args = Object.fromEntries(process.argv.slice(2).reduce((a, v, i, all) => (v.startsWith("--") ? [...a, [v.slice(2), all[i + 1]]] : a), []));

export function loadChromium() {
  const require = createRequire(import.meta.url);
  let chromium;
  try {
    ({ chromium } = require("playwright-core"));
  } catch {
    console.log("playwright-core is not installed (npm ci in tests/browser)");
    process.exit(77);
  }
  if (!fs.existsSync("/usr/bin/chromium")) process.exit(77);
  return chromium;
}

export const chromiumOptions = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
};

const deadline = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error("timed out: " + what)), ms).unref());
export const within = (ms, what, promise) => Promise.race([promise, deadline(ms, what)]);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export async function until(what, ms, test) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out: " + what);
    await sleep(200);
  }
}

// Language text n of the shipped language file of a code (Windows-1250, key n + 1 of [VKT]).
export function languageText(code, n) {
  const text = new TextDecoder("windows-1250").decode(fs.readFileSync(path.join(args.lng, `VKT-${code}.lng`)));
  const line = text.split(/\r?\n/).find((l) => l.startsWith(`${n + 1}=`));
  if (line === undefined) throw new Error(`no text ${n} in ${code}`);
  return line.slice(String(n + 1).length + 1);
}

// A demo depot in a temporary folder on a free-looking port; start() runs the simulator on its
// lines, startVkt() the server (again after a stop), cleanup() ends everything and removes it.
export function demoDepot(prefix) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const depot = path.join(work, "depot");
  const port = 20000 + Math.floor(Math.random() * 20000);
  const children = [];
  const run = (program, argv, options = {}) => {
    const child = spawn(program, argv, { stdio: ["ignore", "ignore", "inherit"], ...options });
    children.push(child);
    return child;
  };
  const runToEnd = (program, argv) => new Promise((resolve, reject) => {
    const child = spawn(program, argv, { stdio: ["ignore", "ignore", "inherit"] });
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(program + " exit " + code))));
  });
  return {
    work, depot, port, url: `http://127.0.0.1:${port}/`,
    // Small timetables at full speed (timetableKb, lineRate false) are written within seconds.
    async start(buses, { timetableKb = null, lineRate = true } = {}) {
      await runToEnd(args["make-depot"], [depot, "--buses", String(buses), "--lng", args.lng, "--console-port", String(port),
                                          ...(timetableKb ? ["--timetable-kb", String(timetableKb)] : [])]);
      if (args.binreport) {
        fs.copyFileSync(args.binreport, path.join(depot, "binreport"));
        fs.chmodSync(path.join(depot, "binreport"), 0o755);
      }
      // At line rate a timetable write lasts seconds, long enough to be seen on a port panel.
      run(args.kbxsim, ["--fleet", path.join(depot, "fleet.json"), ...(lineRate ? ["--line-rate"] : []),
                        "--link", path.join(depot, "tty", "com1"), "--link", path.join(depot, "tty", "com2")]);
      await until("the simulated lines", 10000, () => fs.existsSync(path.join(depot, "tty", "com2")));
    },
    // The running server and a promise of its exit code.
    startVkt() {
      const vkt = run(args.vkt, [], { cwd: depot });
      return { process: vkt, ended: new Promise((resolve) => vkt.on("exit", (code) => resolve(code))) };
    },
    async cleanup() {
      const running = children.filter((c) => c.exitCode === null && c.signalCode === null);
      for (const c of running) c.kill("SIGTERM");
      // The server stops in order (its synchroniser too) before its folder goes.
      await within(30000, "the programs to end", Promise.all(running.map((c) => new Promise((r) => c.once("exit", r))))).catch(() => {});
      fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}
