// The least work of digitsum on a file: map it, find the blanks that end
// the two operands in one pass, then read both operands in lockstep, the
// second pass. One byte folded from both goes out, so that no read can be
// left out. It scans as widely as digitsum does on the same processor, or
// wider: AVX-512BW, else AVX2 on x86-64, NEON on aarch64, a byte at a time
// elsewhere; otherwise the floor would measure a narrower scan, not the
// least work. `floor_mapped --scan` names the scan it would use.
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The blanks that end an operand, as digitsum reads them: ' ' or '\t'..'\r'.
constexpr bool isblankbyte(char c)
{
	const auto byte = static_cast<unsigned char>(c);
	return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

const char *findblankscalar(const char *p, const char *end)
{
	while (p < end && !isblankbyte(*p))
		p++;
	return p;
}

const char *skipblanksscalar(const char *p, const char *end)
{
	while (p < end && isblankbyte(*p))
		p++;
	return p;
}

unsigned char foldscalar(const char *a, const char *b, std::size_t count)
{
	unsigned char byte = 0;
	for (std::size_t i = 0; i < count; i++)
		byte ^= static_cast<unsigned char>(a[i] + b[i]);
	return byte;
}

struct scan {
	const char *name;
	const char *(*findblank)(const char *p, const char *end);
	const char *(*skipblanks)(const char *p, const char *end);
	// Reads both operands in lockstep, as the sum must.
	unsigned char (*fold)(const char *a, const char *b, std::size_t count);
};

constexpr scan scalarscan{"scalar", findblankscalar, skipblanksscalar, foldscalar};

template <std::size_t lanes>
unsigned char foldbytes(const unsigned char (&bytes)[lanes])
{
	unsigned char byte = 0;
	for (const unsigned char c : bytes)
		byte ^= c;
	return byte;
}

#if defined(__x86_64__)

// As far ahead as digitsum fetches the operands into cache: two pages on,
// where the processor's own prefetcher stops at each 4 KiB page.
constexpr std::size_t ahead = 8192;

// An address, not a pointer: it may lie past the mapping, where a prefetch
// does no harm, as it never faults.
void fetchahead(const char *p)
{
	const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + ahead;
	// NOLINTNEXTLINE(performance-no-int-to-ptr): an address, as said above
	_mm_prefetch(reinterpret_cast<const char *>(at), _MM_HINT_T0);
}

constexpr std::size_t avx2lanes = 32;

__attribute__((target("avx2"))) __m256i load32(const char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) std::uint32_t blankmask32(__m256i bytes)
{
	const __m256i fromtab = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
	const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(fromtab, _mm256_set1_epi8('\r' - '\t')), fromtab);
	const __m256i space = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '));
	return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(control, space)));
}

// Every blank is at most ' ': inside an operand one compare clears 32
// bytes, and only a block with a low byte gets the exact test.
__attribute__((target("avx2"))) bool maybeblank32(__m256i bytes)
{
	const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(' ')), bytes);
	return _mm256_testz_si256(low, low) == 0;
}

__attribute__((target("avx2"))) const char *findblankavx2(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx2lanes); p += avx2lanes) {
		const __m256i bytes = load32(p);
		if (!maybeblank32(bytes))
			continue;
		if (const std::uint32_t blanks = blankmask32(bytes); blanks != 0)
			return p + std::countr_zero(blanks);
	}
	return findblankscalar(p, end);
}

__attribute__((target("avx2"))) const char *skipblanksavx2(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx2lanes); p += avx2lanes)
		if (const std::uint32_t others = ~blankmask32(load32(p)); others != 0)
			return p + std::countr_zero(others);
	return skipblanksscalar(p, end);
}

__attribute__((target("avx2"))) unsigned char foldavx2(const char *a, const char *b, std::size_t count)
{
	__m256i sum = _mm256_setzero_si256();
	std::size_t i = 0;
	for (; i + avx2lanes <= count; i += avx2lanes) {
		fetchahead(a + i);
		fetchahead(b + i);
		sum = _mm256_xor_si256(sum, _mm256_add_epi8(load32(a + i), load32(b + i)));
	}
	alignas(avx2lanes) unsigned char bytes[avx2lanes];
	_mm256_store_si256(reinterpret_cast<__m256i *>(bytes), sum);
	return static_cast<unsigned char>(foldbytes(bytes) ^ foldscalar(a + i, b + i, count - i));
}

constexpr scan avx2scan{"AVX2", findblankavx2, skipblanksavx2, foldavx2};

// BW alone is what a scan of bytes needs; digitsum also wants VBMI, VBMI2
// and BMI2 for its sum, so on a processor without them this floor scans
// wider than digitsum, which is still a floor.
#define FLOOR_AVX512 __attribute__((target("avx512f,avx512bw")))

constexpr std::size_t avx512lanes = 64;

FLOOR_AVX512 __m512i load64(const char *p)
{
	return _mm512_loadu_si512(p);
}

FLOOR_AVX512 std::uint64_t blankmask64(__m512i bytes)
{
	const __mmask64 control =
		_mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8('\r' - '\t'));
	return control | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
}

FLOOR_AVX512 const char *findblankavx512(const char *p, const char *end)
{
	constexpr std::size_t step = 4 * avx512lanes;
	for (; end - p >= static_cast<std::ptrdiff_t>(step); p += step) {
		// Every blank is at most ' ', so the least byte of four loads clears
		// 256 bytes of digits with one compare; the exact test comes after.
		const __m512i least = _mm512_min_epu8(_mm512_min_epu8(load64(p), load64(p + 64)),
		                                      _mm512_min_epu8(load64(p + 128), load64(p + 192)));
		if (_mm512_cmple_epu8_mask(least, _mm512_set1_epi8(' ')) == 0)
			continue;
		for (const char *q = p; q < p + step; q += avx512lanes)
			if (const std::uint64_t blanks = blankmask64(load64(q)); blanks != 0)
				return q + std::countr_zero(blanks);
	}
	for (; end - p >= static_cast<std::ptrdiff_t>(avx512lanes); p += avx512lanes)
		if (const std::uint64_t blanks = blankmask64(load64(p)); blanks != 0)
			return p + std::countr_zero(blanks);
	return findblankscalar(p, end);
}

FLOOR_AVX512 const char *skipblanksavx512(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx512lanes); p += avx512lanes)
		if (const std::uint64_t others = ~blankmask64(load64(p)); others != 0)
			return p + std::countr_zero(others);
	return skipblanksscalar(p, end);
}

FLOOR_AVX512 unsigned char foldavx512(const char *a, const char *b, std::size_t count)
{
	__m512i sum = _mm512_setzero_si512();
	std::size_t i = 0;
	for (; i + avx512lanes <= count; i += avx512lanes) {
		fetchahead(a + i);
		fetchahead(b + i);
		sum = _mm512_xor_si512(sum, _mm512_add_epi8(load64(a + i), load64(b + i)));
	}
	alignas(avx512lanes) unsigned char bytes[avx512lanes];
	_mm512_store_si512(bytes, sum);
	return static_cast<unsigned char>(foldbytes(bytes) ^ foldscalar(a + i, b + i, count - i));
}

constexpr scan avx512scan{"AVX-512BW", findblankavx512, skipblanksavx512, foldavx512};

const scan &widestscan()
{
	__builtin_cpu_init();
	if (static_cast<bool>(__builtin_cpu_supports("avx512bw")))
		return avx512scan;
	if (static_cast<bool>(__builtin_cpu_supports("avx2")))
		return avx2scan;
	return scalarscan;
}

#elif defined(__aarch64__)

// Advanced SIMD, which every aarch64 processor has.
constexpr std::size_t neonlanes = 16;

uint8x16_t load16(const char *p)
{
	return vld1q_u8(reinterpret_cast<const std::uint8_t *>(p));
}

uint8x16_t blanks16(uint8x16_t bytes)
{
	const uint8x16_t control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8('\t')), vdupq_n_u8('\r' - '\t'));
	return vorrq_u8(control, vceqq_u8(bytes, vdupq_n_u8(' ')));
}

// There is no movemask: narrowing each 16-bit lane by four bits leaves four
// bits a byte, so the first set byte is the trailing zeros over four.
std::uint64_t nibblemask(uint8x16_t bytes)
{
	return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
}

const char *findblankneon(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(neonlanes); p += neonlanes) {
		const uint8x16_t bytes = load16(p);
		// Every blank is at most ' ': one compare clears 16 bytes of digits.
		if (vmaxvq_u8(vcleq_u8(bytes, vdupq_n_u8(' '))) == 0)
			continue;
		if (const std::uint64_t blanks = nibblemask(blanks16(bytes)); blanks != 0)
			return p + std::countr_zero(blanks) / 4;
	}
	return findblankscalar(p, end);
}

const char *skipblanksneon(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(neonlanes); p += neonlanes)
		if (const std::uint64_t others = nibblemask(vmvnq_u8(blanks16(load16(p)))); others != 0)
			return p + std::countr_zero(others) / 4;
	return skipblanksscalar(p, end);
}

unsigned char foldneon(const char *a, const char *b, std::size_t count)
{
	uint8x16_t sum = vdupq_n_u8(0);
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes)
		sum = veorq_u8(sum, vaddq_u8(load16(a + i), load16(b + i)));
	unsigned char bytes[neonlanes];
	vst1q_u8(bytes, sum);
	return static_cast<unsigned char>(foldbytes(bytes) ^ foldscalar(a + i, b + i, count - i));
}

constexpr scan neonscan{"NEON", findblankneon, skipblanksneon, foldneon};

const scan &widestscan()
{
	return neonscan;
}

#else

const scan &widestscan()
{
	return scalarscan;
}

#endif

} // namespace

int main(int argc, char **argv)
{
	const scan &fastest = widestscan();
	if (argc == 2 && std::strcmp(argv[1], "--scan") == 0) {
		std::puts(fastest.name);
		return 0;
	}
	if (argc != 1) {
		std::fputs("usage: floor_mapped < FILE, or floor_mapped --scan to name the scan\n", stderr);
		return 2;
	}
	struct stat st {};
	if (fstat(STDIN_FILENO, &st) != 0 || st.st_size == 0) {
		std::fputs("floor_mapped: standard input must be a file that is not empty\n", stderr);
		return 1;
	}
	const auto size = static_cast<std::size_t>(st.st_size);
	void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
	if (map == MAP_FAILED) {
		std::perror("floor_mapped: mmap");
		return 1;
	}
	const char *end = static_cast<const char *>(map) + size;
	const char *first = fastest.skipblanks(static_cast<const char *>(map), end);
	const char *firstend = fastest.findblank(first, end);
	const char *second = fastest.skipblanks(firstend, end);
	const char *secondend = fastest.findblank(second, end);
	const auto firstlen = static_cast<std::size_t>(firstend - first);
	const auto secondlen = static_cast<std::size_t>(secondend - second);
	// Lined up at the right ends, as digitsum lines them up.
	const std::size_t both = firstlen < secondlen ? firstlen : secondlen;
	const unsigned char byte = fastest.fold(firstend - both, secondend - both, both);
	return write(STDOUT_FILENO, &byte, 1) == 1 ? 0 : 1;
}
