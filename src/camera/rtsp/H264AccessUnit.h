#pragma once
// H.264 access units as the RTSP client hands them over (Annex B: every NAL
// unit behind a 00 00 01 or 00 00 00 01 start code), looked at without
// decoding: which NAL units they hold and what kind of frame they are.
#include <cstddef>
#include <cstdint>
#include <vector>

struct NalUnit {
  const uint8_t* pData;  // the NAL header byte, start code excluded
  size_t nSize;
};

// The NAL units of an Annex B byte run, in order; empty when it holds no
// start code. Trailing zero bytes belong to no NAL unit.
std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size);

enum H264NalType : uint8_t {
  kNalSlice = 1,
  kNalIdrSlice = 5,
  kNalSps = 7,
  kNalPps = 8,
};

inline uint8_t NalType(const NalUnit& nal) { return nal.pData[0] & 0x1F; }
inline uint8_t NalRefIdc(const NalUnit& nal) { return (nal.pData[0] >> 5) & 0x3; }

// The frame type of an access unit (FrameDesc): 0 when it holds an IDR
// slice, 1 for slices that later frames may refer to (nal_ref_idc nonzero),
// 2 for slices nothing refers to; -1 when it holds no slice.
int H264FrameType(const std::vector<NalUnit>& nals);

// True when the access unit carries both a sequence and a picture
// parameter set.
bool HasParameterSets(const std::vector<NalUnit>& nals);

// The parameter sets of a stream's codec data, Annex B: taken as they are
// when the data is Annex B already, converted from an avcC record
// otherwise; empty when it holds none.
std::vector<uint8_t> ParameterSetsAnnexB(const uint8_t* extradata, size_t size);

// A key frame that lacks its parameter sets gets them in front, in `out`
// (cameras that announce them only in the session description); true when
// `out` holds the frame to deliver, false when the access unit goes as it is.
bool WithParameterSets(const std::vector<NalUnit>& nals, const uint8_t* data, size_t size,
                       const std::vector<uint8_t>& parameterSets, std::vector<uint8_t>* out);
