#include "sim/CH264Generator.h"

#include "sim/CBitWriter.h"

namespace sdksim {
namespace {

constexpr uint8_t kNalSps = 0x67;       // nal_ref_idc 3, type 7
constexpr uint8_t kNalPps = 0x68;       // nal_ref_idc 3, type 8
constexpr uint8_t kNalIdr = 0x65;       // nal_ref_idc 3, type 5
constexpr uint8_t kNalRefSlice = 0x41;  // nal_ref_idc 2, type 1
constexpr uint8_t kNalNonRef = 0x01;    // nal_ref_idc 0, type 1

constexpr uint32_t kSliceP = 5, kSliceB = 6, kSliceI = 7;  // "all slices of the picture" types

constexpr uint32_t kMbTypeIPcm = 25;  // in an I slice

}  // namespace

CH264Generator::CH264Generator(uint32_t width, uint32_t height, uint32_t gopLength, uint32_t bFrames)
    : m_dwWidthMbs((width + 15) / 16),
      m_dwHeightMbs((height + 15) / 16),
      m_dwCropBottom((m_dwHeightMbs * 16 - height) / 2),
      m_dwGopLength(gopLength ? gopLength : 1),
      m_dwBFrames(bFrames) {}

bool CH264Generator::Next(AccessUnit& unit) {
  // Decode order of a GOP: I, then groups of one P and its B pictures.
  unit.bytes.clear();
  if (m_dwIndex == 0) {
    unit.kind = AccessUnitKind::Key;
    m_dwFrameNum = 0;
    AppendParameterSets(unit.bytes);
  } else {
    unit.kind = (m_dwIndex - 1) % (m_dwBFrames + 1) == 0 ? AccessUnitKind::Reference : AccessUnitKind::NonReference;
  }
  AppendSlice(unit.kind, unit.bytes);
  if (unit.kind != AccessUnitKind::NonReference) {
    m_dwFrameNum = (m_dwFrameNum + 1) % 16;
  }
  m_dwIndex = (m_dwIndex + 1) % m_dwGopLength;
  ++m_dwCount;
  return true;
}

void CH264Generator::AppendParameterSets(std::vector<uint8_t>& out) const {
  CBitWriter sps;
  sps.Byte(77);  // profile_idc: Main
  sps.Byte(0);   // constraint flags
  sps.Byte(30);  // level_idc
  sps.Ue(0);     // seq_parameter_set_id
  sps.Ue(0);     // log2_max_frame_num_minus4
  sps.Ue(0);     // pic_order_cnt_type
  sps.Ue(4);     // log2_max_pic_order_cnt_lsb_minus4
  sps.Ue(1);     // max_num_ref_frames
  sps.Bits(0, 1);  // gaps_in_frame_num_value_allowed_flag
  sps.Ue(m_dwWidthMbs - 1);
  sps.Ue(m_dwHeightMbs - 1);
  sps.Bits(1, 1);  // frame_mbs_only_flag
  sps.Bits(1, 1);  // direct_8x8_inference_flag
  sps.Bits(m_dwCropBottom != 0, 1);
  if (m_dwCropBottom != 0) {
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(m_dwCropBottom);
  }
  sps.Bits(0, 1);  // vui_parameters_present_flag
  sps.Trailing();
  sps.AppendNal(kNalSps, out);

  CBitWriter pps;
  pps.Ue(0);       // pic_parameter_set_id
  pps.Ue(0);       // seq_parameter_set_id
  pps.Bits(0, 1);  // entropy_coding_mode_flag
  pps.Bits(0, 1);  // bottom_field_pic_order_in_frame_present_flag
  pps.Ue(0);       // num_slice_groups_minus1
  pps.Ue(0);       // num_ref_idx_l0_default_active_minus1
  pps.Ue(0);       // num_ref_idx_l1_default_active_minus1
  pps.Bits(0, 1);  // weighted_pred_flag
  pps.Bits(0, 2);  // weighted_bipred_idc
  pps.Se(0);       // pic_init_qp_minus26
  pps.Se(0);       // pic_init_qs_minus26
  pps.Se(0);       // chroma_qp_index_offset
  pps.Bits(1, 1);  // deblocking_filter_control_present_flag
  pps.Bits(0, 1);  // constrained_intra_pred_flag
  pps.Bits(0, 1);  // redundant_pic_cnt_present_flag
  pps.Trailing();
  pps.AppendNal(kNalPps, out);
}

// One slice for the whole picture, in CAVLC. A key picture codes every
// macroblock as I_PCM (its samples as they are, a pattern that moves from
// picture to picture); the other pictures skip every macroblock, so they
// repeat their reference. Deblocking is off.
void CH264Generator::AppendSlice(AccessUnitKind kind, std::vector<uint8_t>& out) const {
  const bool key = kind == AccessUnitKind::Key;
  const bool bipred = kind == AccessUnitKind::NonReference;
  CBitWriter slice;
  slice.Ue(0);  // first_mb_in_slice
  slice.Ue(key ? kSliceI : bipred ? kSliceB : kSliceP);
  slice.Ue(0);  // pic_parameter_set_id
  slice.Bits(m_dwFrameNum, 4);
  if (key) {
    slice.Ue((m_dwCount / m_dwGopLength) % 2);  // idr_pic_id: differs from the IDR before
  }
  slice.Bits((m_dwIndex * 2) % 256, 8);  // pic_order_cnt_lsb
  if (bipred) {
    slice.Bits(1, 1);  // direct_spatial_mv_pred_flag
  }
  if (!key) {
    slice.Bits(0, 1);  // num_ref_idx_active_override_flag
    slice.Bits(0, 1);  // ref_pic_list_modification_flag_l0
  }
  if (bipred) {
    slice.Bits(0, 1);  // ref_pic_list_modification_flag_l1
  }
  if (key) {
    slice.Bits(0, 1);  // no_output_of_prior_pics_flag
    slice.Bits(0, 1);  // long_term_reference_flag
  } else if (!bipred) {
    slice.Bits(0, 1);  // adaptive_ref_pic_marking_mode_flag
  }
  slice.Se(0);  // slice_qp_delta
  slice.Ue(1);  // disable_deblocking_filter_idc
  const uint32_t macroblocks = m_dwWidthMbs * m_dwHeightMbs;
  if (key) {
    for (uint32_t mb = 0; mb < macroblocks; ++mb) {
      slice.Ue(kMbTypeIPcm);
      slice.Align();  // pcm_alignment_zero_bits
      const uint32_t x = mb % m_dwWidthMbs;
      const uint32_t y = mb / m_dwWidthMbs;
      // Luma: diagonal bands that shift with each key picture; never 0.
      const uint8_t luma = static_cast<uint8_t>(32 + ((x + y) * 12 + m_dwCount * 8) % 192);
      slice.Repeat(luma, 256);
      slice.Repeat(96, 64);   // Cb
      slice.Repeat(160, 64);  // Cr
    }
  } else {
    slice.Ue(macroblocks);  // mb_skip_run: the whole picture
  }
  slice.Trailing();
  slice.AppendNal(key ? kNalIdr : bipred ? kNalNonRef : kNalRefSlice, out);
}

}  // namespace sdksim
