#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/zip.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QM_CRC_FOLDING 1
#endif

namespace support {
namespace {

#if defined(QM_CRC_FOLDING)
#define QM_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

QM_CRC_TARGET inline __m128i load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// One fold: the block's two halves times the two constants, added to the data it moves onto.
QM_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i onto) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), onto);
}

// The reflected CRC-32 (polynomial 0x104C11DB7) of whole blocks of sixteen bytes, folded four
// blocks at a time with carry-less multiplication and reduced to 32 bits at the end (Barrett
// reduction). The constants are x^n mod P for the folding distances (512 ± 32 and 128 ± 32 bits,
// and 64 bits), then P and floor(x^64 / P), all bit-reflected. `state` is the register as it
// stands (not inverted); at least 64 bytes, a multiple of sixteen.
QM_CRC_TARGET uint32_t fold_blocks(uint32_t state, const uint8_t* p, size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; p += 64, size -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k3k4, load(p));

  // 128 bits to 64, then to 32 and the reduction.
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool has_folding() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

uint32_t crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t size = bytes.size();
#if defined(QM_CRC_FOLDING)
  // Short texts are not worth the set-up.
  if (size >= 256 && has_folding()) {
    const size_t whole = size & ~size_t{15};
    crc = ~fold_blocks(~crc, p, whole);
    p += whole;
    size -= whole;
  }
#endif
  return size == 0 ? crc : static_cast<uint32_t>(crc32_z(crc, p, size));
}

}  // namespace support
