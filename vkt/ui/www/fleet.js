// The fleet table: one page of vehicles at a time from /api/view/fleet (the server searches,
// filters, sorts and pages), and a clicked vehicle's details, "why due" and history from the
// data API.
"use strict";

const view = { q: "", filters: new Set(), sort: "group", desc: false, offset: 0, limit: 50 };
let total = 0;
let pending = null;   // the table request in flight, aborted by a newer one
let typing = 0;
const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

// "2024-05-10" and number 3 as the details grid writes a version: "24-05-10/3"; "–" for none.
function version(v) {
  return v && v.date ? `${v.date.slice(2)}/${v.number}` : "–";
}

function moment(seconds) {
  const d = new Date(seconds * 1000);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

function query() {
  const p = new URLSearchParams({ sort: view.sort, desc: view.desc ? "1" : "0", offset: view.offset, limit: view.limit });
  if (view.q) p.set("q", view.q);
  for (const f of view.filters) p.set(f, "1");
  return p.toString();
}

async function load() {
  if (pending) pending.abort();
  pending = new AbortController();
  let answer;
  try {
    const res = await fetch("/api/view/fleet?" + query(), { signal: pending.signal, cache: "no-store" });
    if (!res.ok) throw new Error(res.status);
    answer = await res.json();
  } catch (e) {
    if (e.name !== "AbortError") {
      pending = null;
      $("count").textContent = "brak odpowiedzi serwera";
    }
    return;
  }
  pending = null;
  total = answer.total;
  // A filter may have shrunk the list below the page shown: go back to its last page.
  if (view.offset >= total && total > 0) {
    view.offset = Math.floor((total - 1) / view.limit) * view.limit;
    return load();
  }
  render(answer.vehicles);
}

function filesCell(files) {
  const td = el("td", null, "files");
  for (const f of files) {
    const chip = el("span", `${f.name} ${version(f.held)}` + (f.due ? ` → ${version(f.set)}` : ""), f.due ? "chip due" : "chip");
    if (f.due) chip.title = "do wgrania";
    td.append(chip);
  }
  return td;
}

function render(vehicles) {
  const body = $("fleet").tBodies[0];
  const rows = vehicles.map((v) => {
    const tr = el("tr");
    tr.tabIndex = 0;
    tr.dataset.group = v.group;
    tr.dataset.address = v.address;
    if (v.alarm) tr.classList.add("alarm");
    if (v.blocked) tr.classList.add("blocked");
    if (v.inRange) tr.classList.add("inRange");
    tr.append(el("td", v.number, "number"), el("td", v.identity), el("td", `${v.group}/${v.address}`), el("td", v.model),
              el("td", v.lastSeen ? v.lastSeen.replace("T", " ") : "–", "lastSeen"),
              el("td", v.ports.length ? v.ports.join(", ") : "–"), filesCell(v.files),
              el("td", v.blocked ? "tak" : ""), el("td", v.reportFill + (v.reportWaiting ? " ●" : "")),
              el("td", v.lastFault ? `${moment(v.lastFault.at)} ${v.lastFault.what}` : ""));
    return tr;
  });
  body.replaceChildren(...rows);
  const last = Math.min(total, view.offset + vehicles.length);
  $("count").textContent = `${total} pojazdów`;
  $("pageInfo").textContent = total ? `${view.offset + 1}–${last} z ${total}` : "brak pojazdów";
  $("prev").disabled = view.offset === 0;
  $("next").disabled = last >= total;
}

function sortBy(th) {
  const key = th.dataset.sort;
  view.desc = view.sort === key ? !view.desc : key === "lastSeen";  // newest first at the first click
  view.sort = key;
  view.offset = 0;
  for (const h of document.querySelectorAll("th[data-sort]"))
    h.setAttribute("aria-sort", h === th ? (view.desc ? "descending" : "ascending") : "none");
  load();
}

async function getJson(url) {
  const res = await fetch(url, { cache: "no-store" });
  return res.ok ? res.json() : null;
}

const kinds = ["zapis", "pobranie"];
function historyLine(e) {
  const port = e.port ? ` port ${e.port}` : "";
  switch (e.type) {
    case "visit": return `${moment(e.at)} wizyta${port}` + (e.until ? ` do ${moment(e.until)}` : " (trwa)");
    case "transfer": return `${moment(e.at)} ${kinds[0]} ${e.file} (${e.bytes} B, ${Math.round(e.durationMs / 1000)} s)${port}` +
                            (e.ok ? "" : " – nieudany") + (e.retries ? `, powtórzeń ${e.retries}` : "");
    case "download": return `${moment(e.at)} ${kinds[1]} ${e.archive || ""} (${e.bytes} B)${port}` + (e.ok ? "" : " – nieudane");
    case "fault": return `${moment(e.at)} błąd${port}: ${e.what}`;
  }
  return `${moment(e.at)} ${e.type}`;
}

async function showDetail(group, address) {
  const base = `/api/v1/vehicles/${group}/${address}`;
  const [v, due, history] = await Promise.all([getJson(base), getJson(base + "/due"), getJson(base + "/history?limit=200")]);
  if (!v) return;
  $("detail").hidden = false;
  $("detailTitle").textContent = `Pojazd ${v.number} (${group}/${address})`;
  const facts = [["Model", v.model], ["Zestaw plików", v.fileSet], ["Linia", v.line], ["Ostatnio", v.lastSeen ? v.lastSeen.replace("T", " ") : "–"],
                 ["W zasięgu portów", v.ports.join(", ") || "–"], ["Raport", `${v.reportFill} %` + (v.reportWaiting ? ", czeka" : "")],
                 ["Blokady", v.blocks.map((b) => `port ${b.port} do ${moment(b.expires)}`).join("; ") || "–"]];
  $("detailFacts").replaceChildren(...facts.map(([k, value]) => {
    const tr = el("tr");
    tr.append(el("th", k), el("td", value));
    return tr;
  }));
  const dueItems = (due ? due.kinds : []).filter((k) => k.due || k.ordered).map((k) => {
    const box = el("details", null, k.writesNow ? "due now" : "due");
    box.append(el("summary", `${k.name}: ${k.held} → ${k.target}` + (k.writesNow ? " (wgrywa się przy najbliższej wizycie)" : "")));
    const list = el("ul");
    for (const c of k.checks) list.append(el("li", (c.passes ? "✓ " : "✗ ") + c.text, c.passes ? "pass" : "fail"));
    box.append(list);
    return box;
  });
  $("due").replaceChildren(...(dueItems.length ? dueItems : [el("p", "Nic nie jest do wgrania.")]));
  const entries = history ? history.entries : [];
  $("history").replaceChildren(...(entries.length ? entries.map((e) => el("li", historyLine(e), e.type + (e.ok === false ? " failed" : "")))
                                                 : [el("li", "Brak historii.")]));
}

$("filters").addEventListener("submit", (e) => e.preventDefault());
$("search").addEventListener("input", () => {
  clearTimeout(typing);
  typing = setTimeout(() => {
    view.q = $("search").value.trim();
    view.offset = 0;
    load();
  }, 150);
});
for (const box of document.querySelectorAll("[data-filter]"))
  box.addEventListener("change", () => {
    if (box.checked) view.filters.add(box.dataset.filter);
    else view.filters.delete(box.dataset.filter);
    view.offset = 0;
    load();
  });
for (const th of document.querySelectorAll("th[data-sort]")) th.querySelector("button").addEventListener("click", () => sortBy(th));
$("prev").addEventListener("click", () => { view.offset = Math.max(0, view.offset - view.limit); load(); });
$("next").addEventListener("click", () => { view.offset += view.limit; load(); });
const body = $("fleet").tBodies[0];
const open = (tr) => {
  for (const r of body.querySelectorAll("tr.selected")) r.classList.remove("selected");
  tr.classList.add("selected");
  showDetail(tr.dataset.group, tr.dataset.address);
};
body.addEventListener("click", (e) => { const tr = e.target.closest("tr"); if (tr) open(tr); });
body.addEventListener("keydown", (e) => { const tr = e.target.closest("tr"); if (tr && e.key === "Enter") open(tr); });

load();
// The register changes as buses come and go: refresh the page shown, not while the user types.
setInterval(() => { if (!document.hidden && !pending) load(); }, 5000);
