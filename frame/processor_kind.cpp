#include "frame/processor_kind.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool HalvesWideVectors(const char* vendor, uint32_t signature) {
  // The family is the base family, plus the extended family where the base
  // is 0Fh; the model takes the extended model as its high four bits where
  // the base family is 06h or 0Fh.
  const uint32_t base_family = (signature >> 8) & 0xf;
  const uint32_t family =
      base_family == 0xf ? base_family + ((signature >> 20) & 0xff) : base_family;
  uint32_t model = (signature >> 4) & 0xf;
  if (base_family == 0x6 || base_family == 0xf) model |= ((signature >> 16) & 0xf) << 4;
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
    return family == 0x15 || family == 0x16 || (family == 0x17 && model < 0x30);
  }
  if (std::memcmp(vendor, "HygonGenuine", 12) == 0) return family == 0x18;
  return false;
}

bool ProcessorHalvesWideVectors() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned max_leaf = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(0, &max_leaf, &ebx, &ecx, &edx) == 0 || max_leaf < 1) return false;
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  unsigned signature = 0;
  if (__get_cpuid(1, &signature, &ebx, &ecx, &edx) == 0) return false;
  return HalvesWideVectors(vendor, signature);
#else
  return false;
#endif
}
