// The link page: per port, two uPlot charts over the last hour or day from /api/view/links —
// what happened on the line (answers, time-outs, check failures, retries per bucket) and its
// throughput (bytes per second both ways and the programmed file bytes against the line's
// capacity). Charts are made once per port and range and then only get new data.
"use strict";

const charts = new Map();  // "port:range:kind" -> uPlot
let range = "hour";
let timer = 0;
const $ = (id) => document.getElementById(id);

const eventSeries = [
  { label: "odpowiedzi", stroke: "#1f77b4", key: "answers" },
  { label: "przekroczenia czasu", stroke: "#d62728", key: "timeouts" },
  { label: "błędy sumy", stroke: "#9467bd", key: "checkFailures" },
  { label: "powtórzenia", stroke: "#ff7f0e", key: "retries" },
];
const rateSeries = [
  { label: "bajty/s (oba kierunki)", stroke: "#2ca02c", key: "bytesPerSecond" },
  { label: "programowanie B/s", stroke: "#17becf", key: "programmedPerSecond" },
  { label: "przepustowość linii", stroke: "#7f7f7f", dash: [6, 4], key: "capacity" },
];

function clock(seconds) {
  const d = new Date(seconds * 1000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function card(port) {
  let box = document.getElementById("port" + port.port);
  if (!box) {
    box = document.createElement("section");
    box.id = "port" + port.port;
    box.className = "port";
    const h = document.createElement("h2");
    h.textContent = `Port ${port.port} ${port.name || ""}`;
    box.append(h);
    for (const kind of ["events", "rate"]) {
      const slot = document.createElement("div");
      slot.className = "chart " + kind;
      box.append(slot);
    }
    $("ports").append(box);
  }
  return box;
}

function data(port, series, capacity) {
  return [port.t, ...series.map((s) => (s.key === "capacity" ? port.t.map(() => capacity) : port[s.key]))];
}

function draw(answer) {
  for (const port of answer.ports) {
    const box = card(port);
    const width = Math.max(300, box.clientWidth - 18);
    for (const [kind, series, title] of [["events", eventSeries, `zdarzenia na ${answer.step} s`], ["rate", rateSeries, "B/s"]]) {
      const id = `${port.port}:${answer.range}:${kind}`;
      const rows = data(port, series, answer.capacity);
      let chart = charts.get(id);
      if (!chart) {
        const slot = box.querySelector(".chart." + kind);
        for (const [key, old] of charts)
          if (key.startsWith(`${port.port}:`) && key.endsWith(`:${kind}`)) { old.destroy(); charts.delete(key); }
        chart = new uPlot({
          width, height: 180, title,
          scales: { x: { time: true }, y: { range: (u, min, max) => [0, Math.max(1, max)] } },
          series: [{}, ...series.map((s) => ({ label: s.label, stroke: s.stroke, dash: s.dash, width: 1.5, points: { show: false } }))],
          // 24-hour clock times on the time axis, as everywhere in the console.
          axes: [{ values: (u, splits) => splits.map((t) => clock(t)) }, { size: 60 }],
        }, rows, slot);
        charts.set(id, chart);
      } else {
        chart.setData(rows);
      }
    }
  }
  document.body.dataset.drawn = String(answer.ports.length);
}

async function load() {
  clearTimeout(timer);
  try {
    const res = await fetch("/api/view/links?range=" + range, { cache: "no-store" });
    if (!res.ok) throw new Error(res.status);
    draw(await res.json());
    $("updated").textContent = "stan z " + new Date().toLocaleTimeString();
  } catch {
    $("updated").textContent = "brak odpowiedzi serwera";
  }
  // A new bucket every 10 s for the hour, every 5 min for the day.
  timer = setTimeout(load, range === "hour" ? 10000 : 60000);
}

addEventListener("resize", () => {
  for (const [key, chart] of charts) {
    const box = $("port" + key.split(":")[0]);
    if (box) chart.setSize({ width: Math.max(300, box.clientWidth - 18), height: 180 });
  }
});
for (const r of document.querySelectorAll("input[name=range]"))
  r.addEventListener("change", () => { range = r.value; load(); });
load();
