// The AVX-512 kernels on any x86-64 processor with BMI2: the program's own
// source, its AVX-512 intrinsics given by SIMDe in portable code, the few
// it lacks by stand-ins; run through the same tests as the native paths.
#if __has_include(<simde/x86/avx512.h>) && defined(__x86_64__)
#include <immintrin.h>
// Only the AVX-512 names are SIMDe's: the other sets stay native.
#define SIMDE_X86_AVX512F_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512BW_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512VBMI_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512VBMI2_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include "standins.hpp"

namespace digitsumtest {

inline bytes64 bytesof(simde__m512i v)
{
	bytes64 b{};
	simde_mm512_storeu_si512(b.data(), v);
	return b;
}

inline simde__m512i vectorof(const bytes64 &b)
{
	return simde_mm512_loadu_si512(b.data());
}

} // namespace digitsumtest

// The names may be the compiler's own macros.
#undef _mm512_maskz_compress_epi8
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_maskz_compress_epi8(keep, a)                                                                            \
	digitsumtest::vectorof(digitsumtest::compressbytes((keep), digitsumtest::bytesof(a)))
#undef _mm512_mask_expand_epi8
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_mask_expand_epi8(over, where, a)                                                                        \
	digitsumtest::vectorof(                                                                                        \
		digitsumtest::expandbytes(digitsumtest::bytesof(over), (where), digitsumtest::bytesof(a)))
#undef _mm512_maskz_loadu_epi8
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_maskz_loadu_epi8(which, p) digitsumtest::vectorof(digitsumtest::loadbytes((which), (p)))
#undef _mm512_mask_storeu_epi8
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_mask_storeu_epi8(p, which, a) digitsumtest::storebytes((p), (which), digitsumtest::bytesof(a))
#undef _mm512_maskz_shuffle_i64x2
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_maskz_shuffle_i64x2(which, a, b, imm) simde_mm512_maskz_shuffle_i64x2((which), (a), (b), (imm))
#undef _mm512_maskz_srli_epi64
// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsic's own name, given a stand-in
#define _mm512_maskz_srli_epi64(which, a, n) simde_mm512_maskz_mov_epi64((which), simde_mm512_srli_epi64((a), (n)))

// What the emulated set needs of the processor: the scalar instructions
// the kernels use beside SIMDe's portable code, which needs nothing.
#define DIGITSUM_AVX512FEATURES "bmi2,popcnt"

#define DIGITSUM_INCLUDED
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file

#include "testing.hpp"
#include "twins.hpp"

#include <gtest/gtest.h>

#include "fastpaths.hpp"

namespace {

INSTANTIATE_TEST_SUITE_P(Emulated, FastPaths, testing::Values(pathof(avx512kernels)), pathname);
INSTANTIATE_TEST_SUITE_P(Emulated, RawSums, testing::Values(pathof(avx512kernels)), pathname);

} // namespace
#else
#include <gtest/gtest.h>

TEST(Emulated, AVX512Kernels)
{
#if defined(__x86_64__)
	GTEST_SKIP()
		<< "SIMDe is not installed, so the avx512 kernels went untested here: apt-get install libsimde-dev";
#else
	GTEST_SKIP() << "the avx512 kernels are x86-64's alone";
#endif
}
#endif // SIMDe, x86-64
