// The least work of digitsum on a file: map it, find the blanks that end
// the two operands in one pass, then read both operands in lockstep, the
// second pass. One byte folded from both goes out, so that no read can be
// left out; x86-64 with AVX2 only, like the path it measures.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t lanes = 32;
constexpr std::size_t ahead = 8192; // as far as digitsum prefetches

__attribute__((target("avx2"))) __m256i load(const char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Every blank is at most ' ', and nothing in the benchmark's operands is.
constexpr bool islow(char c)
{
	return static_cast<unsigned char>(c) <= ' ';
}

// The first byte at most ' '.
__attribute__((target("avx2"))) const char *findlow(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(lanes); p += lanes) {
		const __m256i bytes = load(p);
		const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(' ')), bytes);
		if (const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(low)); mask != 0)
			return p + __builtin_ctz(mask);
	}
	while (p < end && !islow(*p))
		p++;
	return p;
}

const char *skiplow(const char *p, const char *end)
{
	while (p < end && islow(*p))
		p++;
	return p;
}

__attribute__((target("avx2"))) unsigned char fold(const char *a, const char *b, std::size_t count)
{
	__m256i sum = _mm256_setzero_si256();
	std::size_t i = 0;
	for (; i + lanes <= count; i += lanes) {
		_mm_prefetch(a + i + ahead, _MM_HINT_T0);
		_mm_prefetch(b + i + ahead, _MM_HINT_T0);
		sum = _mm256_xor_si256(sum, _mm256_add_epi8(load(a + i), load(b + i)));
	}
	unsigned char byte = 0;
	for (; i < count; i++)
		byte ^= static_cast<unsigned char>(a[i] + b[i]);
	alignas(lanes) unsigned char bytes[lanes];
	_mm256_store_si256(reinterpret_cast<__m256i *>(bytes), sum);
	for (const unsigned char c : bytes)
		byte ^= c;
	return byte;
}

} // namespace

int main()
{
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
	const char *first = skiplow(static_cast<const char *>(map), end);
	const char *firstend = findlow(first, end);
	const char *second = skiplow(firstend, end);
	const char *secondend = findlow(second, end);
	const auto firstlen = static_cast<std::size_t>(firstend - first);
	const auto secondlen = static_cast<std::size_t>(secondend - second);
	// Lined up at the right ends, as digitsum lines them up.
	const std::size_t both = firstlen < secondlen ? firstlen : secondlen;
	const unsigned char byte = fold(firstend - both, secondend - both, both);
	return write(STDOUT_FILENO, &byte, 1) == 1 ? 0 : 1;
}
