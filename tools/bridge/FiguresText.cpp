/*
 * Writes the same figures in two formats. FiguresJson nests them by camera and link, in the order
 * given. FiguresMetrics has to regroup them by metric name across all cameras, so AddSamples first
 * collects the sample lines per family and the text is put together at the end.
 */
#include "FiguresText.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Seventeen significant digits let a double be read back exactly; a whole number such as 42 prints
// without a decimal point.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Figures as members of an object: labelled ones of a name grouped into an
// object by label value.
std::string JsonMembers(const std::vector<Figure>& figures) {
  // Every member starts with a comma, so the caller must already have written one before it.
  // Labelled rows key=5 and reference=7 of frames_total give
  // ,"frames_total":{"key":5,"reference":7}; the brace opens at the first row of a run of equal
  // names and closes at its last.
  std::string out;
  for (size_t i = 0; i < figures.size(); ++i) {
    const Figure& f = figures[i];
    bool first = i == 0 || std::strcmp(figures[i - 1].name, f.name) != 0;
    bool last = i + 1 == figures.size() || std::strcmp(figures[i + 1].name, f.name) != 0;
    if (first) out += "," + Quoted(f.name) + ":" + (f.label ? "{" : "");
    if (f.label) out += (first ? "" : ",") + Quoted(f.labelValue) + ":" + Number(f.value) + (last ? "}" : "");
    else out += Number(f.value);
  }
  return out;
}

std::string CameraJson(const CameraFigures& c) {
  std::string out = "{\"name\":" + Quoted(c.name) + ",\"phase\":" + Quoted(c.phase) + ",\"last_error\":" +
                    std::to_string(c.lastError) + ",\"last_error_text\":" + Quoted(c.lastErrorText) +
                    JsonMembers(c.figures) + ",\"links\":[";
  for (size_t i = 0; i < c.links.size(); ++i)
    out += std::string(i ? "," : "") + "{\"name\":" + Quoted(c.links[i].name) + ",\"media\":" +
           Quoted(c.links[i].media) + JsonMembers(c.links[i].figures) + "}";
  return out + "]}";
}

// One metric family: its header and every sample, in the order first seen.
struct Family {
  std::string help;
  bool counter = false;
  std::string samples;
};

void AddSamples(std::vector<std::string>* order, std::map<std::string, Family>* families, const char* prefix,
                const std::string& labels, const std::vector<Figure>& figures) {
  for (const Figure& f : figures) {
    std::string name = std::string(prefix) + f.name;
    // Only the first sighting of a name sets its help and type; later cameras and links just
    // append samples.
    auto [it, added] = families->try_emplace(name);
    if (added) {
      order->push_back(name);
      it->second.help = f.help;
      it->second.counter = f.counter;
    }
    // The labels passed in are never empty, so the extra one can start with a comma:
    // camera="a",type="key".
    std::string all = labels + (f.label ? std::string(",") + f.label + "=" + Quoted(f.labelValue) : "");
    it->second.samples += name + "{" + all + "} " + Number(f.value) + "\n";
  }
}

}  // namespace

std::string FiguresJson(const std::vector<CameraFigures>& cameras) {
  std::string out = "{\"cameras\":[";
  for (size_t i = 0; i < cameras.size(); ++i) out += (i ? "," : "") + CameraJson(cameras[i]);
  return out + "]}\n";
}

std::string FiguresMetrics(const std::vector<CameraFigures>& cameras) {
  // The map sorts by name, so this list keeps the order in which families were first seen.
  std::vector<std::string> order;
  std::map<std::string, Family> families;
  for (const CameraFigures& c : cameras) {
    std::string camera = "camera=" + Quoted(c.name);
    AddSamples(&order, &families, "zemrix_camera_", camera, c.figures);
    for (const LinkFigures& l : c.links)
      AddSamples(&order, &families, "zemrix_link_", camera + ",link=" + Quoted(l.name), l.figures);
  }
  std::string out;
  for (const std::string& name : order) {
    const Family& f = families[name];
    out += "# HELP " + name + " " + f.help + "\n# TYPE " + name + (f.counter ? " counter\n" : " gauge\n") +
           f.samples;
  }
  return out;
}
