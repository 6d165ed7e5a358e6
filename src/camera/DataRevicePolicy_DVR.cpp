/*
 * Carries stream blocks from the SDK's thread to the task thread: OnRealData copies a block into a
 * heap record and posts its address, and Parse turns the address back into a record and hands it
 * to the channel. The record has one owner at a time, first the poster, then the task.
 */
#include "camera/DataRevicePolicy_DVR.h"

#include <memory>
#include <new>
#include <vector>

#include "camera/CDvrCamChannel.h"
#include "frame/CAsyncThread.h"

namespace {

struct DataRecord {
  std::vector<uint8_t> bytes;
  uint32_t dwDataType;
  int32_t nPlayHandle;
  uint32_t dwPlayNumber;  // the channel's play the SDK delivered it for
};

}  // namespace

int DataRevicePolicy_DVR::AddRef() { return m_pChannel->AddRef(); }

int DataRevicePolicy_DVR::Release() { return m_pChannel->Release(); }

void DataRevicePolicy_DVR::OnRealData(int32_t playHandle, const uint8_t* data, uint32_t length, uint32_t dataType) {
  if (data == nullptr || length == 0) return;
  std::unique_ptr<DataRecord> record(new (std::nothrow) DataRecord);
  if (!record) return;
  try {
    record->bytes.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return;
  }
  record->dwDataType = dataType;
  record->nPlayHandle = playHandle;
  // Read on arrival, not in Parse, because the channel may have begun another play by the time the
  // task runs.
  record->dwPlayNumber = m_pChannel->PlayNumber();
  // If the post is refused, the record stays with the unique_ptr and is freed here.
  if (m_pThread->Post(this, &DataRevicePolicy_DVR::Parse, reinterpret_cast<uintptr_t>(record.get())))
    record.release();  // the task frees it
}

void DataRevicePolicy_DVR::Parse(uintptr_t argument) {
  // Takes ownership first, so the record is freed however the parsing ends.
  std::unique_ptr<DataRecord> record(reinterpret_cast<DataRecord*>(argument));
  m_pChannel->Parse(record->nPlayHandle, record->dwPlayNumber, record->bytes.data(),
                    static_cast<uint32_t>(record->bytes.size()), record->dwDataType);
}
