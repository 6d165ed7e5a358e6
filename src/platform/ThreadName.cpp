#include "platform/ThreadName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zemrix {

#ifdef _WIN32
namespace {

// SetThreadDescription and GetThreadDescription are looked up at run time:
// older Windows versions lack them.
template <typename Fn>
Fn Kernel32Function(const char* name) {
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  return k32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k32, name))) : nullptr;
}

using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

thread_local std::string t_name;

// The debuggers' classic naming convention: an exception of this code,
// carrying the name, that an attached debugger reads and continues.
constexpr DWORD kThreadNameException = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD dwType;        // 0x1000
  LPCSTR szName;
  DWORD dwThreadId;    // -1: the calling thread
  DWORD dwFlags;
};
#pragma pack(pop)

// A debugger that passes the exception on, or none at all, leaves it to
// this handler, which ends it where it was raised.
LONG CALLBACK ContinueAfterThreadName(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                           : EXCEPTION_CONTINUE_SEARCH;
}

// Names the calling thread for an attached debugger.
void RaiseThreadNameForDebugger(const char* name) {
  PVOID handler = AddVectoredExceptionHandler(1, ContinueAfterThreadName);
  if (handler == nullptr) return;  // nothing would end the exception
  ThreadNameInfo info{0x1000, name, static_cast<DWORD>(-1), 0};
  RaiseException(kThreadNameException, 0, sizeof info / sizeof(ULONG_PTR), reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  t_name = name;
  static const auto set = Kernel32Function<SetDescriptionFn>("SetThreadDescription");
  bool named = false;
  if (set != nullptr) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    named = SUCCEEDED(set(GetCurrentThread(), wide.c_str()));
  }
  // Older Windows has no thread descriptions; its debuggers know this way.
  if (!named && IsDebuggerPresent()) RaiseThreadNameForDebugger(name);
}

std::string CurrentThreadName() {
  static const auto get = Kernel32Function<GetDescriptionFn>("GetThreadDescription");
  PWSTR wide = nullptr;
  if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &wide)) && wide != nullptr) {
    std::string name;
    for (PWSTR c = wide; *c; ++c) name.push_back(static_cast<char>(*c));
    LocalFree(wide);
    if (!name.empty()) return name;
  }
  return t_name;
}

#else

void SetCurrentThreadName(const char* name) {
  // Linux keeps at most 15 characters; longer names are cut.
  char shortName[16] = {};
  for (int i = 0; i < 15 && name[i]; ++i) shortName[i] = name[i];
  pthread_setname_np(pthread_self(), shortName);
}

std::string CurrentThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

#endif

}  // namespace zemrix
