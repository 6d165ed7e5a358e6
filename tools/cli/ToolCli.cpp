/*
 * Gives the tools one way of reading a command line. SetUpCli has to run before a tool adds its
 * options; ParseCli then turns the result of the parse into a CliOutcome, and ExitWith prints it
 * and returns the exit status. ParseHostPort stands apart: it checks an address and returns its
 * complaint as text, the form a CLI11 validator needs.
 */
#include "ToolCli.h"

#include <cstdio>
#include <cstdlib>

#ifndef ZEMRIX_VERSION
#error "ZEMRIX_VERSION names the package version"
#endif

namespace {

// CLI11's words for an option given twice, said plainly.
std::string Reworded(std::string message) {
  // "--id: At Most 1 required but received 2" becomes "--id: given more than once; give it once";
  // other messages pass unchanged.
  const std::string atMost = ": At Most 1 required but received ";
  const size_t at = message.find(atMost);
  if (at != std::string::npos) message = message.substr(0, at) + ": given more than once; give it once";
  return message;
}

bool ReadPort(const std::string& text, int low, int* port) {
  // Digits only, at most five of them: signs and spaces are refused, and atoi cannot overflow.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::atoi(text.c_str());
  if (value < low || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

void SetUpCli(CLI::App& app, const std::string& description) {
  app.description(description);
  app.set_version_flag("--version", app.get_name() + " " ZEMRIX_VERSION);
  // Options copy these defaults when they are added, so earlier ones would miss the policy.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  app.get_formatter()->column_width(34);
}

CliOutcome ParseCli(CLI::App& app, int argc, const char* const* argv) {
  // The help and version exceptions derive from ParseError, so their handlers must stand before
  // its own; otherwise --help would end as bad usage with status 2.
  try {
    app.parse(argc, argv);
    return {};
  } catch (const CLI::CallForHelp&) {
    return {false, 0, app.help()};
  } catch (const CLI::CallForAllHelp&) {
    return {false, 0, app.help("", CLI::AppFormatMode::All)};
  } catch (const CLI::CallForVersion& e) {
    return {false, 0, std::string(e.what()) + "\n"};
  } catch (const CLI::ParseError& e) {
    return {false, 2, app.get_name() + ": " + Reworded(e.what()) + "\nRun with --help for the options.\n"};
  }
}

int ExitWith(const CliOutcome& outcome) {
  std::fputs(outcome.text.c_str(), outcome.status == 0 ? stdout : stderr);
  return outcome.status;
}

std::vector<std::string> SupportedDeviceTypes() {
#ifdef ZEMRIX_HAVE_RTSP
  return {"hkdvr", "IPCam", "rtsp", "rtsp-udp"};
#else
  return {"hkdvr", "IPCam"};
#endif
}

std::string ParseHostPort(const std::string& text, int lowPort, std::string* host, int* port) {
  const std::string expected = "HOST:PORT or [IPV6]:PORT with PORT " + std::to_string(lowPort) + "-65535";
  std::string name;
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close == 1 || text.compare(close, 2, "]:") != 0)
      return "'" + text + "' is not " + expected;
    name = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return "'" + text + "' is not " + expected;
    name = text.substr(0, colon);
    portText = text.substr(colon + 1);
    // "::1:80" splits at its last colon into "::1" and "80"; a colon left in the name means an
    // IPv6 address without brackets, whose end cannot be told from a port.
    if (name.find(':') != std::string::npos) return "'" + text + "': an IPv6 address goes in brackets, [" + name + "]:PORT";
  }
  if (!ReadPort(portText, lowPort, port)) return "'" + text + "' has no port " + std::to_string(lowPort) + "-65535";
  *host = name;
  return "";
}
