#include "camera/rtsp/H264AccessUnit.h"

namespace {

// Offset of the first byte after the next start code at or after `from`,
// or `size` when there is none.
size_t NextNalStart(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  return size;
}

void AppendNal(std::vector<uint8_t>& out, const uint8_t* nal, size_t size) {
  static const uint8_t kStartCode[] = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode, kStartCode + sizeof(kStartCode));
  out.insert(out.end(), nal, nal + size);
}

}  // namespace

std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalUnit> nals;
  if (data == nullptr) return nals;
  size_t start = NextNalStart(data, size, 0);
  while (start < size) {
    const size_t next = NextNalStart(data, size, start);
    // The NAL unit ends before the zeros of the next start code.
    size_t end = next == size ? size : next - 3;
    while (end > start && data[end - 1] == 0) --end;
    if (end > start) nals.push_back(NalUnit{data + start, end - start});
    start = next;
  }
  return nals;
}

int H264FrameType(const std::vector<NalUnit>& nals) {
  int type = -1;
  for (const NalUnit& nal : nals) {
    const uint8_t nalType = NalType(nal);
    if (nalType == kNalIdrSlice) return 0;
    if (nalType == kNalSlice) {
      const int sliceType = NalRefIdc(nal) != 0 ? 1 : 2;
      if (type != 1) type = sliceType;
    }
  }
  return type;
}

bool HasParameterSets(const std::vector<NalUnit>& nals) {
  bool sps = false;
  bool pps = false;
  for (const NalUnit& nal : nals) {
    sps = sps || NalType(nal) == kNalSps;
    pps = pps || NalType(nal) == kNalPps;
  }
  return sps && pps;
}

std::vector<uint8_t> ParameterSetsAnnexB(const uint8_t* extradata, size_t size) {
  std::vector<uint8_t> out;
  if (extradata == nullptr || size == 0) return out;
  if (extradata[0] != 1) {
    for (const NalUnit& nal : SplitAnnexB(extradata, size)) {
      if (NalType(nal) == kNalSps || NalType(nal) == kNalPps) AppendNal(out, nal.pData, nal.nSize);
    }
    return out;
  }
  // avcC: version, profile, compatibility, level, length size, then the
  // sequence parameter sets and the picture parameter sets, each counted
  // and each behind a 16-bit length.
  size_t at = 5;
  for (int group = 0; group < 2; ++group) {
    if (at >= size) return {};
    const unsigned count = group == 0 ? (extradata[at] & 0x1F) : extradata[at];
    ++at;
    for (unsigned i = 0; i < count; ++i) {
      if (at + 2 > size) return {};
      const size_t length = (size_t{extradata[at]} << 8) | extradata[at + 1];
      at += 2;
      if (length == 0 || at + length > size) return {};
      AppendNal(out, extradata + at, length);
      at += length;
    }
  }
  return out;
}

bool WithParameterSets(const std::vector<NalUnit>& nals, const uint8_t* data, size_t size,
                       const std::vector<uint8_t>& parameterSets, std::vector<uint8_t>* out) {
  if (parameterSets.empty() || H264FrameType(nals) != 0 || HasParameterSets(nals)) return false;
  out->assign(parameterSets.begin(), parameterSets.end());
  out->insert(out->end(), data, data + size);
  return true;
}
