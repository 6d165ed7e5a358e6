/*
 * Holds the status page, its style and its script as one string constant. In the browser the
 * script first fills its per-link series from /api/history and only then starts refreshing,
 * because every refresh appends one point to each link's series. A refresh fetches /api/cameras,
 * rebuilds the camera boxes from the reply, and schedules the next one a second after it has
 * finished or failed, so two refreshes do not overlap. When the history cannot be fetched, the
 * plots begin with the first refresh.
 */
#include "StatusPage.h"

// The pointer is to a literal, so it stays valid for the whole run and nobody frees it. The script
// relies on names in the JSON replies, such as links, capacity_bytes_per_second and
// thinned_frames_total, and on series keys of the form camera/link, the same as LinkHistory's;
// renaming one on either side breaks the page. Its limit of 300 points matches
// LinkHistory::kSamples.
const char* StatusPageHtml() {
  // The raw string ends at the first closing parenthesis followed by HTML and a double quote, so
  // the page must not hold that sequence. In a plot both curves share one scale, the largest value
  // of either, and the newest point sits at the right edge: on a canvas 300 wide, 10 points are
  // placed as if there were 60, 5 pixels apart, and 300 points are 1 pixel apart. Names and error
  // texts go in through textContent, so they show as plain text.
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>zemrix-bridge</title>
<style>
body{font:14px sans-serif;margin:1em;background:#fafafa}
.camera{background:#fff;border:1px solid #ccc;border-radius:4px;padding:.5em 1em;margin-bottom:1em}
.camera h2{font-size:16px;margin:.2em 0}.error{color:#b00}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:right;border-bottom:1px solid #eee}
th:first-child,td:first-child{text-align:left}canvas{border:1px solid #ddd;vertical-align:middle}
.key{font-size:12px}.cap{color:#06c}.buf{color:#c60}
</style></head>
<body><h1>zemrix-bridge</h1>
<p id="updated">waiting for the first figures</p>
<p class="key"><span class="cap">&#9632; capacity (B/s)</span> <span class="buf">&#9632; buffered bytes</span>, last five minutes</p>
<div id="cameras"></div>
<script>
"use strict";
const history = {};  // link key -> [{capacity, buffered}], one a second
const keep = 300;
function text(tag, content, cls) {
  const e = document.createElement(tag);
  e.textContent = content;
  if (cls) e.className = cls;
  return e;
}
function sum(o) { return Object.values(o).reduce((a, b) => a + b, 0); }
function plot(canvas, points) {
  const g = canvas.getContext("2d"), w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  const top = Math.max(1, ...points.map(p => Math.max(p.capacity, p.buffered)));
  const span = Math.max(60, points.length);  // at least a minute wide
  for (const [field, colour] of [["capacity", "#06c"], ["buffered", "#c60"]]) {
    g.strokeStyle = colour;
    g.beginPath();
    points.forEach((p, i) => {
      const x = w - (points.length - 1 - i) * w / span, y = h - 1 - p[field] / top * (h - 2);
      i ? g.lineTo(x, y) : g.moveTo(x, y);
    });
    g.stroke();
  }
}
function linkRow(camera, link) {
  const row = document.createElement("tr");
  row.className = "link";
  row.dataset.link = link.name;
  const cells = [link.name, link.connections, link.capacity_bytes_per_second, link.buffered_bytes,
                 link.bytes_sent_total, sum(link.thinned_frames_total)];
  for (const c of cells) row.appendChild(text("td", String(c)));
  const key = camera.name + "/" + link.name;
  const points = history[key] = (history[key] || []).concat(
      [{capacity: link.capacity_bytes_per_second, buffered: link.buffered_bytes}]).slice(-keep);
  const canvas = document.createElement("canvas");
  canvas.width = 300; canvas.height = 40;
  plot(canvas, points);
  const cell = document.createElement("td");
  cell.appendChild(canvas);
  row.appendChild(cell);
  return row;
}
function cameraBox(camera) {
  const box = document.createElement("div");
  box.className = "camera";
  box.dataset.camera = camera.name;
  box.appendChild(text("h2", camera.name + " (" + camera.phase + ")"));
  box.appendChild(text("div", "frames " + sum(camera.frames_total) + ", bytes " + sum(camera.frame_bytes_total) +
                       ", errors " + camera.errors_total, "frames"));
  if (camera.last_error)
    box.appendChild(text("div", "last error " + camera.last_error + ": " + camera.last_error_text, "error"));
  const table = document.createElement("table");
  const head = document.createElement("tr");
  for (const h of ["link", "connections", "capacity B/s", "buffered B", "bytes sent", "thinned", "plot"])
    head.appendChild(text("th", h));
  table.appendChild(head);
  for (const link of camera.links) table.appendChild(linkRow(camera, link));
  box.appendChild(table);
  return box;
}
async function loadHistory() {
  try {
    const reply = await fetch("/api/history", {cache: "no-store"});
    const past = await reply.json();
    for (const key in past) history[key] = past[key].map(([capacity, buffered]) => ({capacity, buffered}));
  } catch (e) {}
}
async function refresh() {
  try {
    const reply = await fetch("/api/cameras", {cache: "no-store"});
    const data = await reply.json();
    const list = document.getElementById("cameras");
    list.replaceChildren(...data.cameras.map(cameraBox));
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    document.getElementById("updated").textContent = "no answer from the bridge: " + e;
  }
  setTimeout(refresh, 1000);
}
loadHistory().then(refresh);
</script></body></html>
)HTML";
}
