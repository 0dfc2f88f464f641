// The least work of digitsum on a file: map it, find the blanks that end
// the two operands in one pass, then read both operands in lockstep, the
// second pass. One byte folded from both goes out, so that no read can be
// left out. The scan is digitsum's own: its kernels, compiled in from
// main.cpp, the widest set the processor runs, so that what digitsum takes
// beyond this floor is the making of its pieces, not a different scan.
// The fold reads as widely. `floor_mapped --scan` names the set.
#define main digitsummain
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program's own scan
#undef main

namespace {

unsigned char foldscalar(const char *a, const char *b, std::size_t count)
{
	unsigned char byte = 0;
	for (std::size_t i = 0; i < count; i++)
		byte ^= static_cast<unsigned char>(a[i] + b[i]);
	return byte;
}

template <std::size_t lanes>
unsigned char foldbytes(const unsigned char (&bytes)[lanes])
{
	unsigned char byte = 0;
	for (const unsigned char c : bytes)
		byte ^= c;
	return byte;
}

using foldkernel = unsigned char (*)(const char *a, const char *b, std::size_t count);

#if defined(__x86_64__) || defined(__i386__)

DIGITSUM_AVX2 unsigned char foldavx2(const char *a, const char *b, std::size_t count)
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

#endif // x86

#if defined(__x86_64__)

DIGITSUM_AVX512 unsigned char foldavx512(const char *a, const char *b, std::size_t count)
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

#endif // __x86_64__

#if defined(__aarch64__)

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

#endif // __aarch64__

// The fold as wide as the set that digitsum's dispatch chose.
foldkernel widestfold()
{
#if defined(__x86_64__)
	if (&fastest == &avx512kernels)
		return foldavx512;
#endif // __x86_64__
#if defined(__x86_64__) || defined(__i386__)
	if (&fastest == &avx2kernels)
		return foldavx2;
#endif // x86
#if defined(__aarch64__)
	if (&fastest == &neonkernels)
		return foldneon;
#endif // __aarch64__
	return foldscalar;
}

} // namespace

int main(int argc, char **argv)
{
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
	const unsigned char byte = widestfold()(firstend - both, secondend - both, both);
	return write(STDOUT_FILENO, &byte, 1) == 1 ? 0 : 1;
}
