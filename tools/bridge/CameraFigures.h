#pragma once
// A camera's figures as the HTTP side publishes them: one list that both the
// JSON and the metrics text are written from, so that a new figure of the
// library's stats record is one more line in CameraFigures.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "CameraRunner.h"

struct Figure {
  const char* name;     // metric name after zemrix_camera_ or zemrix_link_
  const char* help;
  bool counter;         // counter (name ends in _total) or gauge
  const char* label;    // one extra label's name, or null
  const char* labelValue;
  double value;
};

struct LinkFigures {
  std::string name;  // video-HIGH-LOW-NUMBER or audio-SLOT
  const char* media;
  std::vector<Figure> figures;
};

struct CameraFigures {
  std::string name;
  std::string phase;
  int lastError;
  std::string lastErrorText;
  std::vector<Figure> figures;
  std::vector<LinkFigures> links;
};

CameraFigures FiguresOf(const std::string& name, const CameraStatus& status);
