#pragma once
#include "camera/StreamInfo.h"
#include "camera/rtsp/CRtspStream.h"

// Payload type of the frames of an RTSP camera: plain H.264, Annex B.
constexpr uint32_t kRtspPayloadType = 96;

// The stream parameters of an RTSP stream as the channels report them: the
// resolution table's row of its size (0xFFFF for other sizes) and its frame
// rate in the table's form.
StreamInfo RtspStreamInfo(const RtspStreamParams& params);

// Milliseconds from one frame to the next at the stream's rate; 40 when the
// rate is unknown.
uint32_t RtspFrameIntervalMs(const RtspStreamParams& params);
