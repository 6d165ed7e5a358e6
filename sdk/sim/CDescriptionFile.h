#pragma once
// The simulation description files: sections opened by "[kind argument]"
// lines, each followed by "key = value" lines; '#' starts a comment, blank
// lines are skipped. What kinds and keys mean is up to the stand-in.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sdksim {

class CDescriptionFile {
 public:
  struct Section {
    std::string kind;
    std::string argument;
    std::vector<std::pair<std::string, std::string>> entries;
    int line = 0;
  };

  // False (with Error() telling where) when the file cannot be read or a
  // line is neither a section, an entry nor blank.
  bool Load(const std::string& path);
  bool Parse(const std::string& text);
  const std::vector<Section>& Sections() const { return m_sections; }
  const std::string& Error() const { return m_error; }

  // Reads a number: decimal, 0x hexadecimal or a fraction for doubles.
  static bool ToUnsigned(const std::string& text, uint32_t& value);
  static bool ToDouble(const std::string& text, double& value);

 private:
  std::vector<Section> m_sections;
  std::string m_error;
};

}  // namespace sdksim
