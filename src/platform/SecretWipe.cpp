#include "platform/SecretWipe.h"

namespace zemrix {

void SecretWipe(void* data, size_t size) {
  // Stores through a volatile pointer are observable behaviour; the barrier
  // also tells the optimiser that the memory is read afterwards.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
#if defined(__GNUC__)
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

void SecretWipe(std::string& secret) {
  secret.resize(secret.capacity());
  SecretWipe(&secret[0], secret.size());
  secret.clear();
}

}  // namespace zemrix
