/*
 * Cuts text into trimmed lines and files each key and value under the section opened last, keeping
 * order and duplicates. Load hands the file's text to Parse, which drops earlier results and stops
 * at the first bad line, leaving the sections before it in place. Values stay text until a caller
 * converts them.
 */
#include "sim/CDescriptionFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sdksim {
namespace {

std::string Trim(const std::string& text) {
  const char* space = " \t\r\n";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) {
    return std::string();
  }
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

bool CDescriptionFile::Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    m_error = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return Parse(text.str());
}

bool CDescriptionFile::Parse(const std::string& text) {
  m_sections.clear();
  m_error.clear();
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    ++number;
    // Without a '#', find gives npos and substr keeps the whole line.
    std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      std::string inner = Trim(line.substr(1, line.size() - 2));
      // Only the first gap splits: "[a b c]" has kind "a" and argument "b c".
      size_t gap = inner.find_first_of(" \t");
      Section section;
      section.kind = inner.substr(0, gap);
      section.argument = gap == std::string::npos ? std::string() : Trim(inner.substr(gap));
      section.line = number;
      m_sections.push_back(std::move(section));
      continue;
    }
    // The first '=' splits, so "a=b=c" gives "b=c" as the value. An entry needs an open section to
    // go into.
    size_t equals = line.find('=');
    if (equals == std::string::npos || m_sections.empty()) {
      m_error = "line " + std::to_string(number) + ": expected [kind argument] or key = value";
      return false;
    }
    m_sections.back().entries.emplace_back(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
  return true;
}

bool CDescriptionFile::ToUnsigned(const std::string& text, uint32_t& value) {
  // strtoull would accept a minus sign and wrap the value around.
  if (text.empty() || text[0] == '-') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  // Choosing between 10 and 16 keeps "010" at ten; base 0 would read it as octal.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool CDescriptionFile::ToDouble(const std::string& text, double& value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text.c_str(), &end);
  // Text left after the number fails here, and `value` stays untouched.
  if (errno != 0 || *end != '\0' || parsed < 0) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace sdksim
