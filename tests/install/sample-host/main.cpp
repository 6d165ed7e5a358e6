// The smallest host: starts the library, creates a facade, checks what it
// answers and gives it back.
#include <cstdio>

#include <frame/Zemrix.h>

namespace {

class Callback : public IErrorCallback {
 public:
  int OnError(CZemrix*, int) override { return 1; }
};

// Prints only on a mismatch, and returns the outcome so that main can go on and report every
// failing step.
bool Expect(const char* what, int expected, int actual) {
  if (expected == actual) return true;
  std::printf("sample host: %s gave %d, expected %d\n", what, actual, expected);
  return false;
}

}  // namespace

int main() {
  if (!InitZemrixSystem()) {
    std::printf("sample host: InitZemrixSystem failed\n");
    return 1;
  }
  Callback callback;
  CZemrix* client = CreateZemrix(&callback);
  if (client == nullptr) {
    std::printf("sample host: no facade\n");
    return 1;
  }
  bool ok = Expect("AddRef", 2, client->AddRef());
  // The call stands to the left of && so that it runs even after an earlier failure; otherwise the
  // reference counts checked below would be off.
  ok = Expect("Release", 1, client->Release()) && ok;
  ok = Expect("Register", 0, client->Register("1@room", "00000000-00000001", "127.0.0.1", 9)) && ok;
  ok = Expect("Close", 0, client->Close()) && ok;
  ok = Expect("Release", 0, client->Release()) && ok;
  // The last Release has already given the facade up, so only null is passed here.
  ReleaseZemrix(nullptr);
  std::printf("sample host: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
