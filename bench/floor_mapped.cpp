// The least work of any correct program on a file: map it, find the
// blanks that end the two operands in one pass, then read both operands
// side by side, lined up at their right ends, the second pass, and store
// a byte for each place, the two bytes' sum, in a buffer of 1 MiB of its
// own, written out each time it fills and at the end. A correct result
// has a byte for each place, so no read and no store can be left out.
// The scan is digitsum's own: its kernels, compiled in from main.cpp, the
// widest set the processor runs, so that what digitsum takes beyond this
// floor is the making of its digits, not a different scan. The sums read
// and store as widely. `floor_mapped --scan` names the set.
#define DIGITSUM_INCLUDED
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program's own scan

namespace {

// Whole vectors of every width, so that only the last fill has a tail.
constexpr std::size_t outsize = std::size_t{1} << 20;

alignas(64) char outbytes[outsize];

void sumscalar(const char *a, const char *b, std::size_t count, char *out)
{
	for (std::size_t i = 0; i < count; i++)
		out[i] = static_cast<char>(a[i] + b[i]);
}

using sumkernel = void (*)(const char *a, const char *b, std::size_t count, char *out);

#if defined(__x86_64__) || defined(__i386__)

// Two pages ahead of the reads, where the processor's own prefetcher stops
// at each 4 KiB page. The floor's own, so that it stays put while digitsum
// is tuned. Reckoned as an address, since it may lie past the mapping,
// where a prefetch does no harm: it never faults.
constexpr std::uintptr_t fetchdistance = 8192;

void fetchfar(const char *p)
{
	const std::uintptr_t far = reinterpret_cast<std::uintptr_t>(p) + fetchdistance;
	// NOLINTNEXTLINE(performance-no-int-to-ptr): an address, as said above
	_mm_prefetch(reinterpret_cast<const char *>(far), _MM_HINT_T0);
}

// Two vectors a step, so that each cache line of each operand is asked
// for once.
DIGITSUM_AVX2 void sumavx2(const char *a, const char *b, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + 2 * avx2lanes <= count; i += 2 * avx2lanes) {
		fetchfar(a + i);
		fetchfar(b + i);
		const __m256i low = _mm256_add_epi8(load32(a + i), load32(b + i));
		const __m256i high = _mm256_add_epi8(load32(a + i + avx2lanes), load32(b + i + avx2lanes));
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), low);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + avx2lanes), high);
	}
	sumscalar(a + i, b + i, count - i, out + i);
}

#endif // x86

#if defined(__x86_64__)

DIGITSUM_AVX512 void sumavx512(const char *a, const char *b, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + avx512lanes <= count; i += avx512lanes) {
		fetchfar(a + i);
		fetchfar(b + i);
		_mm512_storeu_si512(out + i, _mm512_add_epi8(load64(a + i), load64(b + i)));
	}
	sumscalar(a + i, b + i, count - i, out + i);
}

#endif // __x86_64__

#if defined(__aarch64__)

// No prefetch: unmeasured on real hardware, where it may not pay.
void sumneon(const char *a, const char *b, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes)
		vst1q_u8(reinterpret_cast<std::uint8_t *>(out + i), vaddq_u8(load16(a + i), load16(b + i)));
	sumscalar(a + i, b + i, count - i, out + i);
}

#endif // __aarch64__

// The sums as wide as the set that digitsum's dispatch chose.
sumkernel widestsum()
{
#if defined(__x86_64__)
	if (&fastest == &avx512kernels)
		return sumavx512;
#endif // __x86_64__
#if defined(__x86_64__) || defined(__i386__)
	if (&fastest == &avx2kernels)
		return sumavx2;
#endif // x86
#if defined(__aarch64__)
	if (&fastest == &neonkernels)
		return sumneon;
#endif // __aarch64__
	return sumscalar;
}

// Until all of it is out: a pipe or a signal may take less than asked.
bool putall(const char *p, std::size_t n)
{
	while (n > 0) {
		const ssize_t done = write(STDOUT_FILENO, p, n);
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0)
			return false;
		p += done;
		n -= static_cast<std::size_t>(done);
	}
	return true;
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
	const sumkernel sum = widestsum();
	for (std::size_t done = 0; done < both;) {
		const std::size_t n = std::min(both - done, outsize);
		sum(firstend - both + done, secondend - both + done, n, outbytes);
		if (!putall(outbytes, n)) {
			std::perror("floor_mapped: write");
			return 1;
		}
		done += n;
	}
	return 0;
}
