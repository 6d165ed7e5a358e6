#pragma once
// GET /: one self-contained page that reads /api/cameras every second and
// shows every camera with its links, and a plot of each link's capacity and
// buffered bytes over the last five minutes (from /api/history at first).
const char* StatusPageHtml();
