#pragma once
// What the three tools share about their command lines: -h/--help,
// --version, --opt=value, an error for a repeated option, and exit status 2
// for bad usage.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// The outcome of reading a command line.
struct CliOutcome {
  bool run = true;   // false: print `text` and exit with `status`
  int status = 0;    // 0 after --help or --version, 2 for bad usage
  std::string text;  // the help, the version, or "PROGRAM: what is wrong" with a hint
};

// An app named `name` with the common flags; `description` heads the help.
void SetUpCli(CLI::App& app, const std::string& description);

// Parses argv; an exception thrown from the app's callback (CLI::ValidationError
// for a check across options) counts as bad usage.
CliOutcome ParseCli(CLI::App& app, int argc, const char* const* argv);

// Prints the outcome's text to standard output (status 0) or standard error.
int ExitWith(const CliOutcome& outcome);

// The camera device types this build's library knows.
std::vector<std::string> SupportedDeviceTypes();

// "HOST:PORT" or "[IPV6]:PORT" into host and port in [lowPort, 65535];
// empty when it is good, else what is wrong with it.
std::string ParseHostPort(const std::string& text, int lowPort, std::string* host, int* port);
