#pragma once
// The cameras' figures as JSON (GET /api/cameras) and in Prometheus' text
// format (GET /metrics).
#include <string>
#include <vector>

#include "CameraFigures.h"

std::string FiguresJson(const std::vector<CameraFigures>& cameras);
std::string FiguresMetrics(const std::vector<CameraFigures>& cameras);
