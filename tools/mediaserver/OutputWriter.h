#pragma once
// The files of --out: one .h264 file per video link, and stats.json.
// Used on the server's network thread only.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "MediaServer.h"

namespace mediaserver {

class COutputWriter {
 public:
  COutputWriter() = default;
  ~COutputWriter();
  COutputWriter(const COutputWriter&) = delete;
  COutputWriter& operator=(const COutputWriter&) = delete;

  // Makes the folder (and its parents). Without a call nothing is written.
  bool Open(const std::string& dir, std::string* error);
  bool IsOpen() const { return !m_strDir.empty(); }
  // Appends bytes to the link's .h264 file, created at the first write.
  void Append(const LinkId& link, const std::vector<uint8_t>& data);
  // Replaces stats.json (written aside, then renamed).
  void WriteStats(const std::string& json);
  void CloseFiles();

 private:
  std::string m_strDir;
  std::map<LinkId, std::FILE*> m_files;
};

}  // namespace mediaserver
