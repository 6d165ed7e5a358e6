/*
 * Turns snapshots of the server into JSON and plain text, and puts stream bytes and finished JSON
 * on disk. The writer is idle at first: until Open has succeeded and stored the folder, Append and
 * WriteStats return at once. Append opens a link's file on demand and leaves it open in the map
 * until CloseFiles, which the destructor also runs. The two formatters use none of the writer's
 * state and work only from the snapshot they are given.
 */
#include "OutputWriter.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace mediaserver {
namespace {

// Every value other than 1 reads as audio; ParseLinkRequest lets only 0 and 1 through.
const char* MediaName(int32_t mediaType) { return mediaType == 1 ? "video" : "audio"; }

// Writes one complete JSON object, so the caller supplies the key before it. Links, connections
// and series samples share it and therefore have the same fields.
void FiguresJson(std::ostringstream& o, const StreamFigures& f) {
  o << "{\"bytes\":" << f.qwBytes << ",\"packets\":" << f.qwPackets << ",\"key_frames\":" << f.qwKeyFrames
    << ",\"reference_frames\":" << f.qwRefFrames << ",\"independent_frames\":" << f.qwIndepFrames
    << ",\"other_frames\":" << f.qwOtherFrames << ",\"stubs\":" << f.qwStubs << ",\"audio\":" << f.qwAudio
    << ",\"control\":" << f.qwControl << ",\"foreign\":" << f.qwForeign << ",\"bad_headers\":" << f.qwBadHeaders
    << ",\"damage\":" << f.qwDamage << ",\"skipped_bytes\":" << f.qwSkippedBytes
    << ",\"format_errors\":" << f.qwFormatErrors << ",\"sequence_gaps\":" << f.qwSeqGaps
    << ",\"out_of_order\":" << f.qwOutOfOrder << ",\"age_samples\":" << f.qwAgeSamples;
  // Without samples the age fields are left out, which also keeps the mean from dividing by zero.
  // The cast keeps that division signed: with an unsigned count, a negative sum would give a huge
  // mean. The mean drops its fraction: a sum of 45 over 2 samples gives 22.
  if (f.qwAgeSamples > 0) {
    o << ",\"age_min_ms\":" << f.nAgeMinMs << ",\"age_max_ms\":" << f.nAgeMaxMs << ",\"age_last_ms\":" << f.nAgeLastMs
      << ",\"age_mean_ms\":" << f.nAgeSumMs / static_cast<int64_t>(f.qwAgeSamples);
  }
  o << "}";
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes members without braces, so that callers can add their own fields to the same object.
// Nothing needs escaping here, since an Mmid prints as hex digits and a dash.
void LinkIdJson(std::ostringstream& o, const LinkId& id) {
  o << "\"media\":\"" << MediaName(id.nMediaType) << "\",\"srcmmid\":\"" << FormatMmid(id.src)
    << "\",\"linknumber\":" << id.dwLinkNumber;
}

}  // namespace

COutputWriter::~COutputWriter() { CloseFiles(); }

bool COutputWriter::Open(const std::string& dir, std::string* error) {
  std::error_code ec;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  // Set only on success: an empty m_strDir is what turns the writing methods off.
  m_strDir = dir;
  return true;
}

void COutputWriter::Append(const LinkId& link, const std::vector<uint8_t>& data) {
  // Leaving on empty data before the map is touched means that a link which never delivers a byte
  // gets no file.
  if (m_strDir.empty() || data.empty()) return;
  // The reference is to the map's own slot, which is null for a new link, so the fopen below
  // stores its result for later calls.
  std::FILE*& file = m_files[link];
  if (!file) {
    const std::string path = m_strDir + "/" + LinkName(link) + ".h264";
    // Mode "wb" empties a file left by an earlier run. It would also restart the file if Append
    // were called again after CloseFiles.
    file = std::fopen(path.c_str(), "wb");
    // The slot stays null, so the next Append for this link tries to open the file again.
    if (!file) return;
  }
  std::fwrite(data.data(), 1, data.size(), file);
}

void COutputWriter::WriteStats(const std::string& json) {
  if (m_strDir.empty()) return;
  const std::string path = m_strDir + "/stats.json";
  const std::string aside = path + ".new";
  std::FILE* file = std::fopen(aside.c_str(), "wb");
  if (!file) return;
  const bool ok = std::fwrite(json.data(), 1, json.size(), file) == json.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also reports errors from flushing buffered data. On either failure the previous stats.json
  // stays in place.
  if (std::fclose(file) != 0 || !ok) return;
  std::error_code ec;
  // The error_code form does not throw; if the rename fails, the old stats.json remains.
  std::filesystem::rename(aside, path, ec);
}

void COutputWriter::CloseFiles() {
  for (auto& entry : m_files) {
    // A slot is null when its file could not be opened.
    if (entry.second) std::fclose(entry.second);
  }
  // Emptying the map lets the destructor call this again without closing a file twice.
  m_files.clear();
}

std::string FormatStatsJson(const ServerSnapshot& s, const std::vector<SeriesSample>& series) {
  std::ostringstream o;
  o << "{\"uptime_ms\":" << s.qwUptimeMs << ",\"accepted\":" << s.qwAccepted << ",\"refused\":" << s.qwRefused
    << ",\"rejected\":" << s.qwRejected << ",\"last_refusal\":" << JsonText(s.strLastRefusal) << ",\"links\":[";
  // In each array the comma is written before every element but the first, so empty arrays come
  // out as valid JSON.
  for (size_t i = 0; i < s.links.size(); ++i) {
    const LinkSnapshot& l = s.links[i];
    o << (i ? "," : "") << "{";
    LinkIdJson(o, l.id);
    o << ",\"roomid\":" << l.params.dwRoomId << ",\"selfmmid\":\"" << FormatMmid(l.params.self) << "\"";
    if (l.id.nMediaType == 1) o << ",\"file\":" << JsonText(LinkName(l.id) + ".h264");
    o << ",\"merged\":" << l.qwMerged << ",\"late\":" << l.qwLate << ",\"duplicates\":" << l.qwDuplicates
      << ",\"written_bytes\":" << l.qwWrittenBytes << ",\"connections_open\":" << l.dwConnectionsOpen
      << ",\"figures\":";
    FiguresJson(o, l.figures);
    o << ",\"connections\":[";
    for (size_t j = 0; j < l.connections.size(); ++j) {
      const ConnectionSnapshot& c = l.connections[j];
      o << (j ? "," : "") << "{\"id\":" << c.dwId << ",\"remote\":" << JsonText(c.strRemote)
        << ",\"open\":" << (c.bOpen ? "true" : "false") << ",\"end\":" << JsonText(c.strEnd)
        << ",\"bytes_sent\":" << c.qwBytesSent << ",\"writes\":" << c.qwWrites << ",\"audio_sent\":" << c.qwAudioSent << ",\"figures\":";
      FiguresJson(o, c.figures);
      o << "}";
    }
    o << "]}";
  }
  o << "],\"series\":[";
  for (size_t i = 0; i < series.size(); ++i) {
    o << (i ? "," : "") << "{\"t_ms\":" << series[i].qwTimeMs << ",\"links\":[";
    for (size_t j = 0; j < series[i].links.size(); ++j) {
      const SeriesSample::Link& l = series[i].links[j];
      o << (j ? "," : "") << "{";
      LinkIdJson(o, l.id);
      o << ",\"connections_open\":" << l.dwConnectionsOpen << ",\"merged\":" << l.qwMerged
        << ",\"age_max_ms\":" << l.nAgeMaxMs << ",\"figures\":";
      FiguresJson(o, l.figures);
      o << "}";
    }
    o << "]}";
  }
  o << "]}\n";
  return o.str();
}

std::string FormatSummary(const ServerSnapshot& s) {
  std::ostringstream o;
  o << "media server: " << s.qwAccepted << " connections accepted, " << s.qwRefused << " requests refused";
  if (!s.strLastRefusal.empty()) o << " (last: " << s.strLastRefusal << ")";
  o << ", " << s.qwRejected << " rejected by fault, " << s.links.size() << " links, " << s.qwUptimeMs << " ms\n";
  for (const LinkSnapshot& l : s.links) {
    const StreamFigures& f = l.figures;
    o << MediaName(l.id.nMediaType) << " link " << LinkName(l.id) << ": " << l.connections.size() << " connections ("
      << l.dwConnectionsOpen << " open), " << f.qwPackets << " packets, " << f.qwBytes << " bytes\n";
    o << "  frames: " << f.qwKeyFrames << " key, " << f.qwRefFrames << " reference, " << f.qwIndepFrames
      << " independent, " << f.qwStubs << " stubs; audio " << f.qwAudio << ", control " << f.qwControl << "\n";
    o << "  merged " << l.qwMerged << ", sequence gaps " << f.qwSeqGaps << ", late " << l.qwLate << ", duplicates "
      << l.qwDuplicates << ", written " << l.qwWrittenBytes << " bytes\n";
    o << "  faults: " << f.qwBadHeaders << " bad headers, " << f.qwDamage << " damaged places (" << f.qwSkippedBytes
      << " bytes), " << f.qwFormatErrors << " format errors, " << f.qwForeign << " foreign\n";
    if (f.qwAgeSamples > 0) {
      o << "  frame age ms: min " << f.nAgeMinMs << ", mean " << f.nAgeSumMs / static_cast<int64_t>(f.qwAgeSamples)
        << ", max " << f.nAgeMaxMs << ", last " << f.nAgeLastMs << "\n";
    }
    for (const ConnectionSnapshot& c : l.connections) {
      // An open connection has no end reason yet, so the word "open" takes its place.
      o << "  connection " << c.dwId << " " << c.strRemote << ": " << c.figures.qwPackets << " packets, "
        << c.figures.qwBytes << " bytes, " << (c.bOpen ? "open" : c.strEnd) << "\n";
    }
  }
  return o.str();
}

}  // namespace mediaserver
