/*
 * Serves the status page, the figures and the control requests over HTTP. The constructor only
 * registers the routes; Start binds the port and then starts two threads, one for the server and
 * one that adds a sample to the history every second. Control requests must pass the token check
 * before they reach a CameraRunner. The destructor ends both threads.
 */
#include "HttpApi.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>

#include "CameraFigures.h"
#include "FiguresText.h"
#include "StatusPage.h"
#include "frame/ZemrixErrorText.h"

namespace {

// Takes a fresh status from each camera, and is called from the request handlers as well as from
// the sampler's thread.
std::vector<CameraFigures> AllFigures(Bridge& bridge) {
  std::vector<CameraFigures> all;
  for (const auto& camera : bridge.Cameras()) all.push_back(FiguresOf(camera->Config().name, camera->Status()));
  return all;
}

void Reply(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain");
}

// The token from "Authorization: Bearer TOKEN".
std::string GivenToken(const httplib::Request& req) {
  // A missing header reads as an empty string, which fails the prefix comparison and so gives an
  // empty token.
  const std::string header = req.get_header_value("Authorization");
  const std::string bearer = "Bearer ";
  return header.compare(0, bearer.size(), bearer) == 0 ? header.substr(bearer.size()) : "";
}

// Compares in a time that depends on the lengths only, so that a caller
// cannot find the token byte by byte.
bool TokenMatches(const std::string& given, const std::string& expected) {
  // A difference in length is recorded at the start and cannot be cleared by the loop, which only
  // adds bits. The modulo keeps the index inside a shorter expected token, and an empty one is
  // tested first because it would divide by zero; it never matches.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ (expected.empty() ? 0 : expected[i % expected.size()]));
  return difference == 0 && !expected.empty();
}

void ReplyResult(httplib::Response& res, int result) {
  if (result == 0) return Reply(res, 200, "ok");
  Reply(res, 502, "refused: " + std::to_string(result) + ": " + ZemrixErrorText(result));
}

// command=N or preset=NAME, and action=start or stop (start when left out).
void Ptz(CameraRunner& camera, const httplib::Request& req, httplib::Response& res) {
  const CameraConfig& c = camera.Config();
  int command = -1;
  // A preset wins when both parameters are given.
  if (req.has_param("preset")) {
    auto found = c.ptzPresets.find(req.get_param_value("preset"));
    if (found == c.ptzPresets.end()) return Reply(res, 400, "no such preset");
    command = found->second;
  } else if (req.has_param("command")) {
    char* end = nullptr;
    const std::string text = req.get_param_value("command");
    long value = std::strtol(text.c_str(), &end, 10);
    // Empty text would parse as 0 and "12x" would stop at the x, so both are refused here; the
    // upper bound keeps the cast to int in range.
    if (text.empty() || *end != '\0' || value < 0 || value > 0x7FFFFFFF) return Reply(res, 400, "bad command");
    command = static_cast<int>(value);
  } else {
    return Reply(res, 400, "give command=N or preset=NAME");
  }
  const std::string action = req.has_param("action") ? req.get_param_value("action") : "start";
  if (action != "start" && action != "stop") return Reply(res, 400, "action is start or stop");
  ReplyResult(res, camera.Control(command, action == "stop"));
}

}  // namespace

HttpApi::HttpApi(Bridge* bridge) : m_pBridge(bridge), m_server(new httplib::Server) { Route(); }

HttpApi::~HttpApi() {
  // The server goes first, so that no handler is still running when the members it uses are
  // destroyed. The joinable checks cover an object whose Start failed or was not called.
  m_server->stop();
  if (m_serverThread.joinable()) m_serverThread.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
  }
  m_wake.notify_all();
  if (m_sampler.joinable()) m_sampler.join();
}

void HttpApi::SampleEverySecond() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A timeout returns false and takes a sample, a stop returns true and ends the loop; the first
  // sample comes after one second.
  while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_bStopping; })) {
    // Released while the cameras are read, so that the destructor can set the flag without waiting
    // for them.
    lock.unlock();
    m_history.Add(AllFigures(*m_pBridge));
    lock.lock();
  }
}

bool HttpApi::Start(const std::string& host, int port) {
  // Both ways of binding end in -1 on failure. Binding here rather than on the server's thread
  // lets Start report it and makes the chosen port known before it returns.
  m_nPort = port == 0 ? m_server->bind_to_any_port(host.c_str()) : (m_server->bind_to_port(host.c_str(), port) ? port : -1);
  if (m_nPort <= 0) return false;
  m_serverThread = std::thread([this] { m_server->listen_after_bind(); });
  m_sampler = std::thread(&HttpApi::SampleEverySecond, this);
  return true;
}

void HttpApi::Route() {
  // The handlers keep this reference, so the bridge must outlive the server.
  Bridge& bridge = *m_pBridge;
  m_server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(StatusPageHtml(), "text/html; charset=utf-8");
  });
  m_server->Get("/api/cameras", [&bridge](const httplib::Request&, httplib::Response& res) {
    res.set_content(FiguresJson(AllFigures(bridge)), "application/json");
  });
  m_server->Get("/api/history", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(m_history.Json(), "application/json");
  });
  m_server->Get("/metrics", [&bridge](const httplib::Request&, httplib::Response& res) {
    res.set_content(FiguresMetrics(AllFigures(bridge)), "text/plain; version=0.0.4");
  });
  // The first group is the camera's name, the second the action; other actions do not match the
  // route.
  m_server->Post(R"(/api/cameras/([A-Za-z0-9_-]+)/(ptz|restart))",
                 [&bridge](const httplib::Request& req, httplib::Response& res) {
                   const std::string token = bridge.Token();
                   if (token.empty()) return Reply(res, 403, "control is off: the configuration sets no token");
                   // Checked before the camera is looked up, so a caller without the token gets
                   // the same answer for existing and unknown names.
                   if (!TokenMatches(GivenToken(req), token)) return Reply(res, 401, "wrong or missing token");
                   // The shared pointer keeps the runner alive until the request is answered, even
                   // if the bridge lets go of it meanwhile.
                   std::shared_ptr<CameraRunner> camera = bridge.Find(req.matches[1]);
                   if (!camera) return Reply(res, 404, "no such camera");
                   if (req.matches[2] == "restart") return ReplyResult(res, camera->Restart());
                   Ptz(*camera, req, res);
                 });
}
