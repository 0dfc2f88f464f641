// digitsum: add two decimal numbers digit by digit, with no carry.
//
// How a run goes, as main tells it:
//   openinput     what the system reports of standard input (lookatfile,
//                 takelease) decides once how it is taken (chooseinput):
//                 a regular file is mapped (mapinput) only under a read
//                 lease where every write breaks it; all else is read
//   readtoken     twice: skips blanks and takes an operand where it lies
//                 in a mapping, or packs it two digits a byte as it is
//                 read (skipover, readmore, grow, packdigits)
//   trouble       why the input stopped or can no longer be trusted, one
//                 value, which tell reports once
//   writesum      the result a block at a time: makeblock (unpackdigits
//                 where the operands were read, then the kernels
//                 paddigits and sumdigits), trouble again, then writeall,
//                 or handover into a pipe
//   droplease, close, waitnumber: the final wait; giveback leaves a
//                 seekable input just past what was used
//
// The sections, in this order, each fenced:
//   byte rules and conversions  isblankbyte, isdigitbyte, strtoint,
//                               inttostr, and the tables made from them
//   kernels                     the scalar twins; packing; what x86
//                               shares; AVX2; AVX-512; NEON; the one
//                               dispatch
//   input                       the mapping, its lease and its repair;
//                               reads, tokens and the final wait
//   output                      blocks, write(2) and the hand-over
//   entry                       main

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif // x86, aarch64

// ======== Byte rules and conversions ========
// The C locale's blanks and digits, whatever locale the user has chosen.
static constexpr bool isblankbyte(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

static constexpr bool isdigitbyte(unsigned char c)
{
	return c >= '0' && c <= '9';
}

// The leading-integer rule of atoi, saturating at the ends of int instead of
// overflowing.
static constexpr int strtoint(std::string_view text)
{
	std::size_t i = 0;
	while (i < text.size() && isblankbyte(static_cast<unsigned char>(text[i])))
		i++;
	bool negative = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-'))
		negative = text[i++] == '-';
	const std::int64_t limit = negative ? -std::int64_t{INT_MIN} : INT_MAX;
	std::int64_t value = 0;
	for (; i < text.size() && isdigitbyte(static_cast<unsigned char>(text[i])); i++)
		value = std::min(limit, value * 10 + (text[i] - '0'));
	return static_cast<int>(negative ? -value : value);
}

// A text that carries its own length, of room enough for any int: ten
// digits and a sign. Fixed, so that making one takes no memory.
struct numbertext {
	std::array<char, 11> bytes{};
	std::size_t size = 0;
	constexpr std::string_view view() const { return {bytes.data(), size}; }
};

static constexpr numbertext inttostr(int value)
{
	numbertext text;
	// Reckoned in the negatives, where INT_MIN has room.
	int rest = value < 0 ? value : -value;
	std::array<char, 10> reversed{};
	std::size_t n = 0;
	do {
		reversed[n++] = static_cast<char>('0' - rest % 10);
		rest /= 10;
	} while (rest != 0);
	if (value < 0)
		text.bytes[text.size++] = '-';
	while (n > 0)
		text.bytes[text.size++] = reversed[--n];
	return text;
}

// What each byte of an operand adds at its position: '0' to '9' their
// values, every other byte 0. Reckoned rather than looked up, so that a
// loop of it can be vector code; checked against strtoint on every byte,
// so that the conversion rule lives in one place.
static constexpr unsigned char digitvalue(char c)
{
	const auto value = static_cast<unsigned char>(static_cast<unsigned char>(c) - '0');
	return value <= 9 ? value : 0;
}

static_assert(
	[] {
		for (int b = 0; b < 256; b++) {
			const std::array<char, 1> c{static_cast<char>(b)};
			if (digitvalue(c[0]) != strtoint(std::string_view(c.data(), 1)))
				return false;
		}
		return true;
	}(),
	"digitvalue must agree with strtoint on every byte");

// Every position sum is 0 to 18, so there are only nineteen pieces, each
// kept as its first and last byte, which are one and the same for a
// one-byte piece, and its length. Built from inttostr, for the same reason.
constexpr int maxsum = 18;

struct piece {
	char first;
	char last;
	unsigned char length;
};

static constexpr std::array<piece, maxsum + 1> pieces = [] {
	std::array<piece, maxsum + 1> table{};
	for (int sum = 0; sum <= maxsum; sum++) {
		const numbertext text = inttostr(sum);
		table[static_cast<std::size_t>(sum)] = {text.bytes[0], text.bytes[text.size - 1],
		                                        static_cast<unsigned char>(text.size)};
	}
	return table;
}();

// ======== end of Byte rules and conversions ========

// ======== Kernels: the scalar twins, and what every set shares ========

static const char *findblankscalar(const char *p, const char *end)
{
	while (p < end && !isblankbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

static const char *skipblanksscalar(const char *p, const char *end)
{
	while (p < end && isblankbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

// Only the final number runs through this, a number never used and
// seldom long: a fast twin would buy nothing.
static const char *skipdigits(const char *p, const char *end)
{
	while (p < end && isdigitbyte(static_cast<unsigned char>(*p)))
		p++;
	return p;
}

// The positions where only the long operand has a digit.
static char *paddigitsscalar(const char *lng, std::size_t count, char *out)
{
	for (std::size_t i = 0; i < count; i++)
		*out++ = pieces[static_cast<std::size_t>(digitvalue(lng[i]))].first;
	return out;
}

// Each piece is stored as its first and last byte, and the output moves
// on by its length: no copy of a variable length, so nothing to call per
// position. The last byte may land one past the piece, where the next one
// overwrites it.
static char *sumdigitsscalar(const char *lng, const char *shrt, std::size_t count, char *out)
{
	for (std::size_t i = 0; i < count; i++) {
		const int sum = digitvalue(lng[i]) + digitvalue(shrt[i]);
		const piece &p = pieces[static_cast<std::size_t>(sum)];
		out[0] = p.first;
		out[1] = p.last;
		out += p.length;
	}
	return out;
}

// A set of kernels: its name, what the processor needs for it (the
// features as the compiler's target attribute names them, the same text
// the set's functions are compiled with), and the four kernels, which
// must give what the scalar twins give, `lanes` positions or bytes at a
// time.
struct kernels {
	const char *name;
	const char *needs;
	const char *(*findblank)(const char *p, const char *end);
	const char *(*skipblanks)(const char *p, const char *end);
	char *(*paddigits)(const char *lng, std::size_t count, char *out);
	char *(*sumdigits)(const char *lng, const char *shrt, std::size_t count, char *out);
	std::size_t lanes;
};

constexpr kernels scalarkernels{
	.name = "scalar",
	.needs = "",
	.findblank = findblankscalar,
	.skipblanks = skipblanksscalar,
	.paddigits = paddigitsscalar,
	.sumdigits = sumdigitsscalar,
	.lanes = 1,
};

// The widest store of pieces: a fast path writes this many bytes at a time
// however many of them are real, so as many past the end of the output may
// be scribbled on.
constexpr std::size_t outputslack = 64;

// Eight positions written as pairs ('1', last digit) hold every piece; for
// each of the 256 ways the eight can split into one- and two-byte pieces,
// the shuffle that keeps the '1' of the two-byte pieces only. For the AVX2
// and NEON sums, whose shuffles take 16 bytes; AVX-512 compresses instead.
struct packing {
	std::array<std::array<unsigned char, 16>, 256> shuffles{};
	std::array<unsigned char, 256> lengths{};
};

[[maybe_unused]] static const packing packings = [] {
	packing p;
	for (std::size_t twobytes = 0; twobytes < 256; twobytes++) {
		std::size_t length = 0;
		for (unsigned char position = 0; position < 8; position++) {
			if ((twobytes >> position & 1) != 0)
				p.shuffles[twobytes][length++] = static_cast<unsigned char>(2 * position);
			p.shuffles[twobytes][length++] = static_cast<unsigned char>(2 * position + 1);
		}
		p.lengths[twobytes] = static_cast<unsigned char>(length);
	}
	return p;
}();

// ======== end of Kernels: the scalar twins, and what every set shares ========

// ======== Kernels: operands packed two digits a byte ========
// An operand that is read rather than mapped is kept as the values of its
// digits, two a byte, the first in the low half: half the memory of its
// text, and half the pages the kernel must clear for it. A byte that is
// not a digit is kept as 0, which is what it adds. Plain loops over whole
// bytes, which the compiler turns into vector code for every processor,
// told that the text and the packed values never overlap.

// Packs the `count` bytes of `text` as digit values from value `at` of
// `packed` on. A half byte past the last value is left 0, for the next
// call to fill.
static void packdigits(const char *__restrict text, std::size_t count, unsigned char *__restrict packed, std::size_t at)
{
	unsigned char *p = packed + at / 2;
	if (at % 2 != 0 && count > 0) {
		*p++ |= static_cast<unsigned char>(digitvalue(*text++) << 4);
		count--;
	}
	const std::size_t pairs = count / 2;
	for (std::size_t k = 0; k < pairs; k++)
		p[k] = static_cast<unsigned char>(digitvalue(text[2 * k]) | digitvalue(text[2 * k + 1]) << 4);
	if (count % 2 != 0)
		p[pairs] = digitvalue(text[count - 1]);
}

// The text of `count` digit values from value `at` of `packed` on, which
// need not start on a whole byte.
static void unpackdigits(const unsigned char *__restrict packed, std::size_t at, std::size_t count,
                         char *__restrict text)
{
	const unsigned char *p = packed + at / 2;
	if (at % 2 != 0 && count > 0) {
		*text++ = static_cast<char>('0' + (*p++ >> 4));
		count--;
	}
	const std::size_t pairs = count / 2;
	for (std::size_t k = 0; k < pairs; k++) {
		text[2 * k] = static_cast<char>('0' + (p[k] & 0xf));
		text[2 * k + 1] = static_cast<char>('0' + (p[k] >> 4));
	}
	if (count % 2 != 0)
		text[count - 1] = static_cast<char>('0' + (p[pairs] & 0xf));
}

// ======== end of Kernels: operands packed two digits a byte ========

// ======== Kernels: what the x86 fast paths share ========
#if defined(__x86_64__) || defined(__i386__)

// What the processor answers to the questions the fast paths need, and
// what the system saves on a switch: in a virtual machine each question
// costs a trap, and the compiler's own query asks about a dozen as it
// starts.
struct x86answers {
	unsigned highest = 0;   // leaf 0, eax: the last leaf there is
	unsigned leaf1ecx = 0;  // POPCNT, OSXSAVE
	std::uint64_t xcr0 = 0; // xgetbv(0), asked only where OSXSAVE is set
	unsigned leaf7ebx = 0;  // AVX2, BMI2, AVX512F, AVX512BW
	unsigned leaf7ecx = 0;  // AVX512VBMI, AVX512VBMI2
};

struct x86features {
	bool avx2 = false;
	bool avx512 = false; // F, BW, VBMI and VBMI2, with BMI2 and POPCNT beside them
};

__attribute__((target("xsave"))) static x86answers askprocessor()
{
	x86answers asked;
	unsigned a = 0;
	unsigned b = 0;
	unsigned c = 0;
	unsigned d = 0;
	__cpuid(0, a, b, c, d);
	asked.highest = a;
	__cpuid(1, a, b, c, d);
	asked.leaf1ecx = c;
	// Without OSXSAVE, xgetbv is an invalid instruction.
	if ((c & bit_OSXSAVE) != 0)
		asked.xcr0 = static_cast<std::uint64_t>(_xgetbv(0));
	if (asked.highest >= 7) {
		__cpuid_count(7, 0, a, b, c, d);
		asked.leaf7ebx = b;
		asked.leaf7ecx = c;
	}
	return asked;
}

// What the fast paths may use, from the answers alone, so that it can be
// tested with the answers of processors this one is not.
static constexpr x86features featuresof(const x86answers &asked)
{
	x86features has;
	if (asked.highest < 7 || (asked.leaf1ecx & bit_OSXSAVE) == 0)
		return has;
	// The registers each set needs: SSE and AVX state, then the masks and
	// the upper halves of the 512-bit registers as well.
	constexpr std::uint64_t avxstate = 0x6;
	constexpr std::uint64_t avx512state = 0xe6;
	const unsigned b = asked.leaf7ebx;
	const unsigned c = asked.leaf7ecx;
	has.avx2 = (asked.xcr0 & avxstate) == avxstate && (b & bit_AVX2) != 0;
	has.avx512 = (asked.xcr0 & avx512state) == avx512state && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
	             (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VBMI2) != 0 && (b & bit_BMI2) != 0 &&
	             (asked.leaf1ecx & bit_POPCNT) != 0;
	return has;
}

// How far ahead of the sum the operands are fetched into cache, where the
// processor's own prefetcher stops at each 4 KiB page: two pages on.
constexpr std::size_t prefetchdistance = 8192;

// Asks for the cache line that far past `p`, for the AVX-512 and AVX2 sums,
// which it made faster; NEON has none, unmeasured on real hardware.
// Reckoned as an address, since it may lie past the operands, where a
// prefetch does no harm: it never faults.
static void fetchahead(const char *p)
{
	const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + prefetchdistance;
	// NOLINTNEXTLINE(performance-no-int-to-ptr): an address, as said above
	_mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

#endif // x86
// ======== end of Kernels: what the x86 fast paths share ========

// ======== Kernels: AVX2 (x86) ========
#if defined(__x86_64__) || defined(__i386__)

// 32 positions per step with AVX2, the tail left to the scalar twins.
constexpr std::size_t avx2lanes = 32;

#define DIGITSUM_AVX2FEATURES "avx2"
#define DIGITSUM_AVX2 __attribute__((target(DIGITSUM_AVX2FEATURES)))

DIGITSUM_AVX2 static __m256i load32(const char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Bit i is set where byte i is one of the six blanks: ' ' or '\t'..'\r'.
DIGITSUM_AVX2 static std::uint32_t blankmask(__m256i bytes)
{
	const __m256i fromtab = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
	const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(fromtab, _mm256_set1_epi8('\r' - '\t')), fromtab);
	const __m256i space = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '));
	return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(control, space)));
}

// Every blank is at most ' ', so inside a token of digits one compare
// clears 32 bytes; only a block with a low byte gets the exact test.
DIGITSUM_AVX2 static bool maybeblank(__m256i bytes)
{
	const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(' ')), bytes);
	return _mm256_testz_si256(low, low) == 0;
}

DIGITSUM_AVX2 static const char *findblankavx2(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx2lanes); p += avx2lanes) {
		const __m256i bytes = load32(p);
		if (!maybeblank(bytes))
			continue;
		if (const std::uint32_t blanks = blankmask(bytes); blanks != 0)
			return p + std::countr_zero(blanks);
	}
	return findblankscalar(p, end);
}

DIGITSUM_AVX2 static const char *skipblanksavx2(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx2lanes); p += avx2lanes)
		if (const std::uint32_t others = ~blankmask(load32(p)); others != 0)
			return p + std::countr_zero(others);
	return skipblanksscalar(p, end);
}

// '0'..'9' give 0..9, every other byte 0: what digitvalue gives.
DIGITSUM_AVX2 static __m256i digitvalues32(__m256i bytes)
{
	const __m256i value = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
	const __m256i isdigit = _mm256_cmpeq_epi8(_mm256_min_epu8(value, _mm256_set1_epi8(9)), value);
	return _mm256_and_si256(value, isdigit);
}

DIGITSUM_AVX2 static char *paddigitsavx2(const char *lng, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + avx2lanes <= count; i += avx2lanes, out += avx2lanes) {
		const __m256i text = _mm256_add_epi8(digitvalues32(load32(lng + i)), _mm256_set1_epi8('0'));
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(out), text);
	}
	return paddigitsscalar(lng + i, count - i, out);
}

DIGITSUM_AVX2 static char *packpieces(__m128i pairs, std::uint32_t twobytes, char *out)
{
	const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(packings.shuffles[twobytes].data()));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs, shuffle));
	return out + packings.lengths[twobytes];
}

DIGITSUM_AVX2 static char *sumdigitsavx2(const char *lng, const char *shrt, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + avx2lanes <= count; i += avx2lanes) {
		fetchahead(lng + i);
		fetchahead(shrt + i);
		const __m256i sum = _mm256_add_epi8(digitvalues32(load32(lng + i)), digitvalues32(load32(shrt + i)));
		const __m256i twobytes = _mm256_cmpgt_epi8(sum, _mm256_set1_epi8(9));
		const __m256i last = _mm256_add_epi8(
			_mm256_sub_epi8(sum, _mm256_and_si256(twobytes, _mm256_set1_epi8(10))), _mm256_set1_epi8('0'));
		// Unpacking works within 128-bit halves: positions 0-7 and 16-23
		// land in low, 8-15 and 24-31 in high.
		const __m256i low = _mm256_unpacklo_epi8(_mm256_set1_epi8('1'), last);
		const __m256i high = _mm256_unpackhi_epi8(_mm256_set1_epi8('1'), last);
		const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(twobytes));
		out = packpieces(_mm256_castsi256_si128(low), mask & 0xff, out);
		out = packpieces(_mm256_castsi256_si128(high), mask >> 8 & 0xff, out);
		out = packpieces(_mm256_extracti128_si256(low, 1), mask >> 16 & 0xff, out);
		out = packpieces(_mm256_extracti128_si256(high, 1), mask >> 24, out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

constexpr kernels avx2kernels{
	.name = "avx2",
	.needs = DIGITSUM_AVX2FEATURES,
	.findblank = findblankavx2,
	.skipblanks = skipblanksavx2,
	.paddigits = paddigitsavx2,
	.sumdigits = sumdigitsavx2,
	.lanes = avx2lanes,
};

#endif // x86
// ======== end of Kernels: AVX2 (x86) ========

// ======== Kernels: AVX-512 (x86-64) ========
#if defined(__x86_64__)

// 64 positions per step with AVX-512: BW for bytes, VBMI for the permute
// across the whole register, VBMI2 for compress, BMI2 for pdep; 64-bit
// x86 only, for the 64-bit masks. The tail is left to the scalar twins.
constexpr std::size_t avx512lanes = 64;

#define DIGITSUM_AVX512FEATURES "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"
#define DIGITSUM_AVX512 __attribute__((target(DIGITSUM_AVX512FEATURES)))

DIGITSUM_AVX512 static __m512i load64(const char *p)
{
	return _mm512_loadu_si512(p);
}

// Bit i is set where byte i is one of the six blanks: ' ' or '\t'..'\r'.
DIGITSUM_AVX512 static std::uint64_t blankmask64(__m512i bytes)
{
	const __mmask64 control =
		_mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8('\r' - '\t'));
	return control | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
}

DIGITSUM_AVX512 static const char *findblankavx512(const char *p, const char *end)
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

DIGITSUM_AVX512 static const char *skipblanksavx512(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(avx512lanes); p += avx512lanes)
		if (const std::uint64_t others = ~blankmask64(load64(p)); others != 0)
			return p + std::countr_zero(others);
	return skipblanksscalar(p, end);
}

// '0'..'9' give 0..9, every other byte 0: what digitvalue gives.
DIGITSUM_AVX512 static __m512i digitvalues64(__m512i bytes)
{
	const __m512i value = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
	return _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(value, _mm512_set1_epi8(9)), value);
}

DIGITSUM_AVX512 static char *paddigitsavx512(const char *lng, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + avx512lanes <= count; i += avx512lanes, out += avx512lanes)
		_mm512_storeu_si512(out, _mm512_add_epi8(digitvalues64(load64(lng + i)), _mm512_set1_epi8('0')));
	return paddigitsscalar(lng + i, count - i, out);
}

// The permute that makes 32 ('1', last digit) pairs from a register of
// '1's (indices 0-63) and one of last digits (64-127): byte 2k takes a
// '1', byte 2k + 1 the last digit of position `first` + k.
static constexpr std::array<unsigned char, avx512lanes> pairsfrom(std::size_t first)
{
	std::array<unsigned char, avx512lanes> from{};
	for (std::size_t k = 0; k < avx512lanes / 2; k++)
		from[2 * k + 1] = static_cast<unsigned char>(avx512lanes + first + k);
	return from;
}

// Every last digit is kept and a '1' only before a two-byte piece: pdep
// spreads the piece bits onto the even bytes. Compress in its register
// form, then one store: compress straight to memory is slow on some
// processors.
DIGITSUM_AVX512 static char *keeppieces(__m512i pairs, std::uint64_t twobytes, char *out)
{
	const std::uint64_t keep = _pdep_u64(twobytes, 0x5555555555555555) | 0xaaaaaaaaaaaaaaaa;
	_mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, pairs));
	return out + std::popcount(keep);
}

// Exact for every byte, as digitvalue is: what the fast sum below falls
// back on where an operand holds anything but digits, and its tail.
DIGITSUM_AVX512 static char *sumdigitsavx512exact(const char *lng, const char *shrt, std::size_t count, char *out)
{
	static constexpr auto lowfrom = pairsfrom(0);
	static constexpr auto highfrom = pairsfrom(avx512lanes / 2);
	const __m512i low = _mm512_loadu_si512(lowfrom.data());
	const __m512i high = _mm512_loadu_si512(highfrom.data());
	const __m512i ones = _mm512_set1_epi8('1');
	std::size_t i = 0;
	for (; i + avx512lanes <= count; i += avx512lanes) {
		fetchahead(lng + i);
		fetchahead(shrt + i);
		const __m512i sum = _mm512_add_epi8(digitvalues64(load64(lng + i)), digitvalues64(load64(shrt + i)));
		const std::uint64_t twobytes = _mm512_cmpgt_epu8_mask(sum, _mm512_set1_epi8(9));
		const __m512i last = _mm512_add_epi8(_mm512_mask_sub_epi8(sum, twobytes, sum, _mm512_set1_epi8(10)),
		                                     _mm512_set1_epi8('0'));
		out = keeppieces(_mm512_permutex2var_epi8(ones, low, last), twobytes & 0xffffffff, out);
		out = keeppieces(_mm512_permutex2var_epi8(ones, high, last), twobytes >> 32, out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

// Two digits' raw bytes add to '0' + '0' + their sum, and vpermb looks a
// byte up by its low six bits, where the nineteen sums lie apart: the last
// byte of each sum's piece by that index. Built from pieces, so that the
// conversion rule stays in one place; other indices come only from bytes
// that are not digits, whose sums are redone exactly.
constexpr std::size_t rawzero = '0' + '0';
static_assert(rawzero / avx512lanes == (rawzero + maxsum) / avx512lanes, "the sums must not wrap the index");

static constexpr std::array<unsigned char, avx512lanes> rawlasts = [] {
	std::array<unsigned char, avx512lanes> table{};
	for (std::size_t sum = 0; sum <= maxsum; sum++)
		table[(rawzero + sum) % avx512lanes] = static_cast<unsigned char>(pieces[sum].last);
	return table;
}();

// The pieces have one byte up to some sum and two from the next on, so
// one compare of the raw sum tells the two-byte ones: the least sum with
// two, found in pieces.
static constexpr std::size_t firsttwobytes = [] {
	std::size_t first = 0;
	while (first <= maxsum && pieces[first].length == 1)
		first++;
	return first;
}();

static constexpr bool twobytesfrom(std::size_t first)
{
	for (std::size_t sum = 0; sum <= maxsum; sum++)
		if (pieces[sum].length != (sum < first ? 1 : 2))
			return false;
	return true;
}
static_assert(twobytesfrom(firsttwobytes), "a one-byte piece after a two-byte one");

// The pieces of 32 positions, their last bytes in the low 32 bytes of
// `last`: of the pairs ('1', last byte) keep says which are written, as in
// keeppieces, and pext of the odd bits over keep says where each last byte
// lands among them; expand puts them there over a register of '1's. Taken
// as 64 bits, of which pdep reads the low 32, one for each bit of its
// mask: clang++ 14 splits a 64-bit mask into halves through memory, a
// stall on every step, where it is cut to 32 bits.
DIGITSUM_AVX512 static char *expandpieces(__m512i last, std::uint64_t twobytes, char *out)
{
	const std::uint64_t keep = _pdep_u64(twobytes, 0x5555555555555555) | 0xaaaaaaaaaaaaaaaa;
	const std::uint64_t lastbytes = _pext_u64(0xaaaaaaaaaaaaaaaa, keep);
	_mm512_storeu_si512(out, _mm512_mask_expand_epi8(_mm512_set1_epi8('1'), lastbytes, last));
	return out + std::popcount(keep);
}

// Operands are digits almost always, so the sum takes their raw bytes and
// checks only once, at the end, that every byte was a digit, from the least
// and the most byte seen; where one was not, it gives nullptr, and the
// whole call is to be redone exactly. The permute is written in its
// zeroing form with every lane kept, and the high half brought down by a
// zeroing shuffle: g++ 12's plain forms start from an undefined register,
// which it then warns of.
DIGITSUM_AVX512 static char *sumdigitsavx512raw(const char *lng, const char *shrt, std::size_t count, char *out)
{
	constexpr __mmask64 all = ~__mmask64{0};
	const __m512i lasts = _mm512_loadu_si512(rawlasts.data());
	const __m512i onebyte = _mm512_set1_epi8(static_cast<char>(rawzero + firsttwobytes - 1));
	__m512i least = _mm512_set1_epi8('0');
	__m512i most = _mm512_set1_epi8('9');
	std::size_t i = 0;
	for (; i + avx512lanes <= count; i += avx512lanes) {
		fetchahead(lng + i);
		fetchahead(shrt + i);
		const __m512i a = load64(lng + i);
		const __m512i b = load64(shrt + i);
		least = _mm512_min_epu8(least, _mm512_min_epu8(a, b));
		most = _mm512_max_epu8(most, _mm512_max_epu8(a, b));
		const __m512i raw = _mm512_add_epi8(a, b);
		const __m512i last = _mm512_maskz_permutexvar_epi8(all, raw, lasts);
		const std::uint64_t twobytes = _mm512_cmpgt_epu8_mask(raw, onebyte);
		out = expandpieces(last, twobytes, out);
		out = expandpieces(_mm512_maskz_shuffle_i64x2(0xff, last, last, 0xee), twobytes >> 32, out);
	}
	if ((_mm512_cmplt_epu8_mask(least, _mm512_set1_epi8('0')) |
	     _mm512_cmpgt_epu8_mask(most, _mm512_set1_epi8('9'))) != 0)
		return nullptr;
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

// Calls redone exactly since their bytes were not all digits: plain
// digits never are, which the tests see here and a user only in the time.
static std::size_t exactredos = 0;

DIGITSUM_AVX512 static char *sumdigitsavx512(const char *lng, const char *shrt, std::size_t count, char *out)
{
	if (char *end = sumdigitsavx512raw(lng, shrt, count, out))
		return end;
	exactredos++;
	return sumdigitsavx512exact(lng, shrt, count, out);
}

constexpr kernels avx512kernels{
	.name = "avx512",
	.needs = DIGITSUM_AVX512FEATURES,
	.findblank = findblankavx512,
	.skipblanks = skipblanksavx512,
	.paddigits = paddigitsavx512,
	.sumdigits = sumdigitsavx512,
	.lanes = avx512lanes,
};

#endif // __x86_64__
// ======== end of Kernels: AVX-512 (x86-64) ========

// ======== Kernels: NEON (aarch64) ========
#if defined(__aarch64__)

// 16 positions per step with Advanced SIMD, which every aarch64 processor
// has; the tail is left to the scalar twins.
constexpr std::size_t neonlanes = 16;

static uint8x16_t load16(const char *p)
{
	return vld1q_u8(reinterpret_cast<const std::uint8_t *>(p));
}

// 0xff where a byte is one of the six blanks: ' ' or '\t'..'\r'.
static uint8x16_t blanks16(uint8x16_t bytes)
{
	const uint8x16_t control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8('\t')), vdupq_n_u8('\r' - '\t'));
	return vorrq_u8(control, vceqq_u8(bytes, vdupq_n_u8(' ')));
}

// There is no movemask: narrowing each 16-bit pair of 0x00/0xff bytes by
// four bits leaves four bits a byte, so the first set byte is the count of
// trailing zeros over four.
static std::uint64_t nibblemask(uint8x16_t bytes)
{
	return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
}

static const char *findblankneon(const char *p, const char *end)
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

static const char *skipblanksneon(const char *p, const char *end)
{
	for (; end - p >= static_cast<std::ptrdiff_t>(neonlanes); p += neonlanes)
		if (const std::uint64_t others = nibblemask(vmvnq_u8(blanks16(load16(p)))); others != 0)
			return p + std::countr_zero(others) / 4;
	return skipblanksscalar(p, end);
}

// '0'..'9' give 0..9, every other byte 0: what digitvalue gives.
static uint8x16_t digitvalues16(uint8x16_t bytes)
{
	const uint8x16_t value = vsubq_u8(bytes, vdupq_n_u8('0'));
	return vandq_u8(value, vcleq_u8(value, vdupq_n_u8(9)));
}

static char *paddigitsneon(const char *lng, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes, out += neonlanes)
		vst1q_u8(reinterpret_cast<std::uint8_t *>(out),
		         vaddq_u8(digitvalues16(load16(lng + i)), vdupq_n_u8('0')));
	return paddigitsscalar(lng + i, count - i, out);
}

static char *packpieces(uint8x16_t pairs, unsigned twobytes, char *out)
{
	const uint8x16_t shuffle = vld1q_u8(packings.shuffles[twobytes].data());
	vst1q_u8(reinterpret_cast<std::uint8_t *>(out), vqtbl1q_u8(pairs, shuffle));
	return out + packings.lengths[twobytes];
}

static char *sumdigitsneon(const char *lng, const char *shrt, std::size_t count, char *out)
{
	static constexpr std::array<std::uint8_t, neonlanes> bits = {1, 2, 4, 8, 16, 32, 64, 128,
	                                                             1, 2, 4, 8, 16, 32, 64, 128};
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes) {
		const uint8x16_t sum = vaddq_u8(digitvalues16(load16(lng + i)), digitvalues16(load16(shrt + i)));
		const uint8x16_t twobytes = vcgtq_u8(sum, vdupq_n_u8(9));
		const uint8x16_t last = vaddq_u8(vsubq_u8(sum, vandq_u8(twobytes, vdupq_n_u8(10))), vdupq_n_u8('0'));
		// A bit for each two-byte piece, positions 0-7 and 8-15 apart.
		const uint8x16_t mask = vandq_u8(twobytes, vld1q_u8(bits.data()));
		out = packpieces(vzip1q_u8(vdupq_n_u8('1'), last), vaddv_u8(vget_low_u8(mask)), out);
		out = packpieces(vzip2q_u8(vdupq_n_u8('1'), last), vaddv_u8(vget_high_u8(mask)), out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

constexpr kernels neonkernels{
	.name = "neon",
	.needs = "neon",
	.findblank = findblankneon,
	.skipblanks = skipblanksneon,
	.paddigits = paddigitsneon,
	.sumdigits = sumdigitsneon,
	.lanes = neonlanes,
};

#endif // __aarch64__
// ======== end of Kernels: NEON (aarch64) ========

// ======== Kernels: the one dispatch ========

// The one dispatch: the candidates, widest first, each with whether the
// processor runs it, and the first that it does.
#if defined(__x86_64__) || defined(__i386__)
static constexpr const kernels &kernelsfor(const x86features &has)
#else
static constexpr const kernels &kernelsfor()
#endif // x86
{
	const std::pair<const kernels *, bool> candidates[] = {
#if defined(__aarch64__)
		{&neonkernels, true}, // every aarch64 processor has Advanced SIMD
#endif                                // __aarch64__
#if defined(__x86_64__)
		{&avx512kernels, has.avx512},
#endif // __x86_64__
#if defined(__x86_64__) || defined(__i386__)
		{&avx2kernels, has.avx2},
#endif // x86
		{&scalarkernels, true},
	};
	for (const auto &[set, runs] : candidates)
		if (runs)
			return *set;
	return scalarkernels;
}

#if defined(__x86_64__) || defined(__i386__)
static const kernels &fastest = kernelsfor(featuresof(askprocessor()));
#else
static const kernels &fastest = kernelsfor();
#endif // x86

// ======== end of Kernels: the one dispatch ========

// ======== Input ========
// A file whose every write the lease hears of is used where it lies;
// anything else is read once.

// Every read(2) asks for this much, into one buffer of this size: large
// enough that system calls cost nothing next to the bytes, small enough
// that the buffer stays in cache while it is scanned and packed. Pipes are
// widened to it. A whole number of pages, as a descriptor opened with
// O_DIRECT wants.
constexpr std::size_t readblock = std::size_t{1} << 20;

// Positions unpacked at a time from operands kept packed, each operand
// into a buffer of its own beside the read buffer: small enough to stay
// in the nearest caches while the kernels read it back.
constexpr std::size_t unpackpositions = std::size_t{1} << 15;

// The read buffer and the two it unpacks into, taken as one.
constexpr std::size_t readbuffer = readblock + 2 * unpackpositions;

static const auto pagesize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

static std::size_t alignup(std::size_t n, std::size_t unit)
{
	return (n + unit - 1) / unit * unit;
}

static std::size_t pagealign(std::size_t n)
{
	return alignup(n, pagesize);
}

// A terminal in canonical mode hands over at most this much of a line,
// its line end included, and drops the rest of it unseen.
constexpr std::size_t terminalline = 4096;

// Why the input gives no more, or can no longer be trusted: one value, so
// that each reason is told in one place.
enum class stopcause {
	reading,    // not stopped
	endofinput, // all there is has been read or mapped
	readerror,  // with its errno
	exhausted,  // no memory for more
	linecut,    // a terminal line that lost its tail
	changed,    // a file used in place that changed under the mapping
};

struct inputstop {
	stopcause cause = stopcause::reading;
	int error = 0; // the errno of a read error
};

static bool failed(const inputstop &stop)
{
	return stop.cause != stopcause::reading && stop.cause != stopcause::endofinput;
}

// Everything of standard input that is still wanted. Mapped, the operands
// stay where the mapping put them, so an operand of any size is never
// copied; read, each read lands in one fixed buffer, and the operands are
// kept packed, two digits a byte.
struct input {
	char *buf = nullptr;             // page-aligned; read-only when mapped
	std::size_t pos = 0;             // next byte to look at
	std::size_t end = 0;             // bytes read or mapped
	unsigned char *packed = nullptr; // the operands read, as digit values
	std::size_t packedcap = 0;       // bytes
	std::size_t values = 0;          // digit values held
	bool mapped = false;
	inputstop stop;
	off_t origin = 0;          // where buf starts in a mapped file
	bool sharesoutput = false; // standard output is this very file
	bool terminal = false;     // a terminal, which may hand over whole lines
	bool operands = true;      // still reading the operands

	input() = default;
	input(const input &) = delete;
	input &operator=(const input &) = delete;
	~input();
};

// The mapping of standard input, for the handler of SIGBUS, and the lease
// that guards it, for the handler of its notice; and what they found.
static char *mapstart = nullptr;
static std::size_t maplength = 0;
static off_t mapoffset = 0;
static volatile std::sig_atomic_t inputchanged = 0;
static volatile std::sig_atomic_t inputerror = 0;
static volatile std::sig_atomic_t leasefd = -1; // our own description of the file, holding the lease

// The lease's notice comes on a signal of its own, which nothing else in
// the program uses. Where the kernel cannot queue it (the user's pending
// signals used up) it sends SIGIO instead, so both are heard while a
// lease is held, and neither is taken for a notice until the lease says so.
static const int noticesignal = SIGRTMIN;

// What a signal did before one of our handlers took it: put back once the
// handler is no longer wanted, and followed for a signal that is not ours.
// A parent's "ignore" survives exec, where a handler does not.
struct takensignal {
	struct sigaction before {};
	volatile std::sig_atomic_t ignored = 0;
};

static takensignal bustaken;
static takensignal noticetaken;
static takensignal siotaken;

// A length of whole huge pages lets the kernel place a buffer on a
// huge-page boundary, so that every one of its huge pages is whole; off
// the boundary, and wherever mremap moves it, it would get small ones.
constexpr std::size_t hugepage = std::size_t{2} << 20;

// What the handler of SIGBUS covers and reads at once when the mapping
// cannot supply a page: a run of pages, not one, so that however the
// file's readable and unreadable pages alternate, the mapping breaks into
// at most one piece per run, never one per page.
constexpr std::size_t repairrun = hugepage;

static void takesignal(int signal, void (*handler)(int, siginfo_t *, void *), takensignal &taken)
{
	struct sigaction action {};
	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	if (sigaction(signal, &action, &taken.before) == 0)
		taken.ignored = taken.before.sa_handler == SIG_IGN ? 1 : 0;
}

static void givesignal(int signal, const takensignal &taken)
{
	sigaction(signal, &taken.before, nullptr);
}

// A signal that is no business of ours does what it would have done had
// we never taken it: nothing where it was ignored, its default action
// otherwise.
static void passon(int signal, bool ignored)
{
	if (ignored)
		return;
	std::signal(signal, SIG_DFL);
	std::raise(signal); // delivered as the handler returns
}

// What the handler of SIGBUS says when it cannot even cover a page.
static void sayandexit()
{
	constexpr std::string_view message = "digitsum: memory exhausted\n";
	[[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
	_exit(1);
}

// Covers the mapping from `from` on with private pages, writable so that
// they can be filled.
static bool replacepages(char *from, std::size_t length)
{
	return mmap(from, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

// Fills `length` bytes at `to` from the file at `offset`, or as much of
// them as the file holds; false, with errno, if a read fails.
static bool readpages(char *to, std::size_t length, off_t offset)
{
	for (std::size_t got = 0; got < length;) {
		const ssize_t n = pread(STDIN_FILENO, to + got, length - got, offset + static_cast<off_t>(got));
		if (n > 0)
			got += static_cast<std::size_t>(n);
		else if (n == 0)
			break; // a short file is a change, which the check before writing sees
		else if (errno != EINTR)
			return false;
	}
	return true;
}

// A page of the mapping that the system cannot supply. Within the file's
// current size (an I/O error, a full tmpfs) its run is read instead; past
// it, the file has changed, and zero pages over the rest let the work run
// on to where it stops and says so.
static void onbuserror(int signal, siginfo_t *info, void * /*context*/)
{
	const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
	const auto start = reinterpret_cast<std::uintptr_t>(mapstart);
	// A fault of our own outside the mapping would only come again if
	// ignored: the kernel itself never lets one be.
	if (info->si_code <= 0) {
		passon(signal, bustaken.ignored != 0);
		return;
	}
	if (at < start || at - start >= maplength) {
		passon(signal, false);
		return;
	}
	const int saved = errno;
	const std::size_t page = (at - start) / pagesize * pagesize;
	struct stat st {};
	if (fstat(STDIN_FILENO, &st) == 0 && mapoffset + static_cast<off_t>(page) < st.st_size) {
		const std::size_t run = page / repairrun * repairrun;
		const std::size_t length = std::min(repairrun, pagealign(maplength) - run);
		if (!replacepages(mapstart + run, length))
			sayandexit();
		const bool read = readpages(mapstart + run, length, mapoffset + static_cast<off_t>(run));
		if (!read)
			inputerror = errno;
		mprotect(mapstart + run, length, PROT_READ);
		if (read) {
			errno = saved;
			return;
		}
	} else {
		inputchanged = 1;
	}
	if (!replacepages(mapstart + page, maplength - page))
		sayandexit();
	errno = saved;
}

// The notice signal or SIGIO, which may be the lease's notice or anyone
// else's: a signal's si_fd is a number in its sender's table, and the
// SIGIO sent in a notice's place names no descriptor at all. Only the
// lease can tell: once its break is pending, it no longer answers
// F_RDLCK. Then it goes back at once, so that the writer is held up no
// longer than this, and the run stops before the next block, which may
// hold their bytes. Sent by a process (si_code of 0 or below), a signal
// is never a notice.
static void onleasenotice(int signal, siginfo_t *info, void * /*context*/)
{
	const int saved = errno;
	const int fd = leasefd;
	if (info->si_code > 0 && fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) {
		fcntl(fd, F_SETLEASE, F_UNLCK);
		inputchanged = 1;
	} else {
		passon(signal, (signal == SIGIO ? siotaken : noticetaken).ignored != 0);
	}
	errno = saved;
}

// Gives the lease back, so that no writer waits on a program whose use of
// the file is over, and the two signals back to the parent's
// arrangements. A notice that comes while the descriptor closes finds no
// lease, and counts as a break.
static void droplease()
{
	const int fd = leasefd;
	if (fd < 0)
		return;
	close(fd);
	leasefd = -1;
	givesignal(SIGIO, siotaken);
	givesignal(noticesignal, noticetaken);
}

enum class lease { held, writers, refused };

// A read lease: while it is held, nobody can open the file for writing or
// cut it through its inode without our hearing first. It is taken on a
// description of our own, so that it ends with the program however the
// program ends, even where standard input is shared with the shell. The
// system refuses it while someone has the file open for writing; and for
// a file of someone else's, before it looks for writers, or where there
// are no leases.
static lease takelease()
{
	int fd = open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC | O_NOCTTY);
	// Above the standard streams, where a closed one would put it.
	if (fd >= 0 && fd <= STDERR_FILENO) {
		const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		close(fd);
		fd = above;
	}
	if (fd < 0)
		return lease::refused;
	// A mask is inherited across exec: blocked, the notice would never
	// come. SIGIO stays as the parent left it: one it blocked may be
	// pending, and is its own.
	sigset_t notice;
	sigemptyset(&notice);
	sigaddset(&notice, noticesignal);
	sigprocmask(SIG_UNBLOCK, &notice, nullptr);
	takesignal(noticesignal, onleasenotice, noticetaken);
	takesignal(SIGIO, onleasenotice, siotaken);
	// Known to the handler before the lease exists, so that a break that
	// comes at once is answered at once.
	leasefd = fd;
	if (fcntl(fd, F_SETSIG, noticesignal) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
		return lease::held;
	const int why = errno;
	droplease();
	return why == EAGAIN ? lease::writers : lease::refused;
}

// Why what has been taken from standard input can no longer be trusted, if
// it cannot: a read that failed, a page that could not be read, a lease
// broken, or a mapped file that no longer holds the bytes up to `used`.
// A mapped file is leased where every write breaks the lease, so the
// lease speaks for its bytes. It is asked as well as heard: a notice sent
// as SIGIO waits unseen where the parent blocked SIGIO, and the kernel
// breaks the lease of a stopped program itself once its time runs out.
static inputstop trouble(const input &in, std::size_t used)
{
	if (failed(in.stop))
		return in.stop;
	if (inputerror != 0)
		return {stopcause::readerror, inputerror};
	if (inputchanged != 0)
		return {stopcause::changed};
	if (!in.mapped)
		return {};
	struct stat now {};
	if (fstat(STDIN_FILENO, &now) != 0)
		return {stopcause::readerror, errno};
	if (now.st_size < in.origin + static_cast<off_t>(used) || fcntl(leasefd, F_GETLEASE) != F_RDLCK)
		return {stopcause::changed};
	return {};
}

// File systems where every write to a file goes through the file's own
// inode, and so breaks a lease on it: local, stacked on nothing, and
// written by no server of their own. Not overlayfs, whose lease is on the
// overlay's file while the mapping shows the one beneath; not FUSE, NFS,
// CIFS or 9p, whose servers write where no lease hears. A type not known
// here is not trusted.
static constexpr bool seeseverywrite(std::uint32_t filesystem)
{
	switch (filesystem) {
	case EXT4_SUPER_MAGIC: // ext2 and ext3 too
	case XFS_SUPER_MAGIC:
	case BTRFS_SUPER_MAGIC:
	case TMPFS_MAGIC:
	case F2FS_SUPER_MAGIC: return true;
	default: return false;
	}
}

// What the system reports of standard input, all that the choice of how
// to take it rests on.
struct inputfacts {
	bool regular = false;
	struct stat file {};          // as leased, where the lease is held
	bool sharesoutput = false;    // standard output is this very file
	std::uint32_t filesystem = 0; // its type, as statfs gives it
	lease leased = lease::refused;
	off_t offset = -1;       // where standard input stands
	std::uintmax_t room = 0; // the longest mapping a length can say
};

// Why standard input is used in place, or read as a pipe is.
enum class inputreason {
	inplace,      // leased, where every write breaks the lease
	notregular,   // a pipe, a terminal, a device
	sharesoutput, // written where it is read, the result would overtake the operands in a mapping
	filesystem,   // writes can pass the lease by
	writers,      // someone has it open for writing, whose bytes may be landing midway through a block
	unleased,     // not the user's file, or no leases there
	holes,        // reading a hole through a mapping would fill it, on tmpfs
	nosize,       // nothing past the offset, or no size at all, as /proc files
	toolarge,     // longer than a mapping's length can say
};

struct inputuse {
	inputreason why;
	constexpr bool inplace() const { return why == inputreason::inplace; }
};

// How standard input is taken: used in place only under a lease that
// hears of every write, and read once otherwise, each byte used once, so
// that the result is always the sum of the bytes read.
static constexpr inputuse chooseinput(const inputfacts &f)
{
	if (!f.regular)
		return {inputreason::notregular};
	if (f.sharesoutput)
		return {inputreason::sharesoutput};
	if (!seeseverywrite(f.filesystem))
		return {inputreason::filesystem};
	if (f.leased == lease::writers)
		return {inputreason::writers};
	if (f.leased != lease::held)
		return {inputreason::unleased};
	if (f.filesystem == TMPFS_MAGIC && f.file.st_blocks * 512 < f.file.st_size)
		return {inputreason::holes};
	if (f.offset < 0 || f.file.st_size <= f.offset)
		return {inputreason::nosize};
	if (static_cast<std::uintmax_t>(f.file.st_size - f.offset) > f.room)
		return {inputreason::toolarge};
	return {inputreason::inplace};
}

// What the system reports of a regular file on standard input, with the
// lease taken on it first, so that the file is seen as leased.
static inputfacts lookatfile()
{
	inputfacts f;
	f.leased = takelease();
	struct stat out {};
	struct statfs fs {};
	f.regular = fstat(STDIN_FILENO, &f.file) == 0 && S_ISREG(f.file.st_mode);
	f.sharesoutput = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == f.file.st_dev && out.st_ino == f.file.st_ino;
	f.filesystem = fstatfs(STDIN_FILENO, &fs) == 0 ? static_cast<std::uint32_t>(fs.f_type) : 0;
	f.offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
	// No more than a mapping's length can say; the address space left is
	// the mapping's own answer.
	f.room = SIZE_MAX - pagesize;
	return f;
}

// Maps what is left of the leased file: no copy and no memory of its own
// at any size. False where the system refuses the mapping all the same.
static bool mapinput(input &in, const inputfacts &f)
{
	const std::size_t lead = static_cast<std::size_t>(f.offset) % pagesize;
	const std::size_t length = lead + static_cast<std::size_t>(f.file.st_size - f.offset);
	void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, STDIN_FILENO, f.offset - static_cast<off_t>(lead));
	if (map == MAP_FAILED)
		return false;
	mapstart = static_cast<char *>(map);
	maplength = length;
	mapoffset = f.offset - static_cast<off_t>(lead);
	// Blocked, as a parent may leave it across exec, a SIGBUS would kill
	// instead of being heard.
	sigset_t bus;
	sigemptyset(&bus);
	sigaddset(&bus, SIGBUS);
	sigprocmask(SIG_UNBLOCK, &bus, nullptr);
	takesignal(SIGBUS, onbuserror, bustaken);
	in.buf = mapstart + lead;
	in.end = length - lead;
	in.origin = f.offset;
	in.mapped = true;
	in.stop = {stopcause::endofinput}; // nothing more to read: it is all there
	return true;
}

// A pipe holds 64 KiB by default, which costs a pair of context switches
// every 64 KiB. Only a request: a refusal leaves the pipe as it was.
static void widenpipe(int fd)
{
#ifdef F_SETPIPE_SZ
	struct stat st {};
	if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < static_cast<int>(readblock))
		fcntl(fd, F_SETPIPE_SZ, static_cast<int>(readblock));
#else
	(void)fd;
#endif // F_SETPIPE_SZ
}

static void openinput(input &in)
{
	// A closed standard input is no input at all, not a failure.
	if (fcntl(STDIN_FILENO, F_GETFD) < 0) {
		in.stop = {stopcause::endofinput};
		return;
	}
	in.terminal = isatty(STDIN_FILENO) != 0;
	struct stat st {};
	inputfacts facts;
	if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
		facts = lookatfile();
	in.sharesoutput = facts.sharesoutput;
	if (chooseinput(facts).inplace() && mapinput(in, facts))
		return;
	droplease();
	// A notice of the lease just given back is no news of the bytes read.
	inputchanged = 0;
	widenpipe(STDIN_FILENO);
}

// Leaves a seekable standard input just past the last byte looked at, so
// that whoever reads it next finds the rest, and never past the end of a
// file that has shrunk meanwhile; elsewhere lseek just fails. An offset
// that nothing has moved on from stays where it is, past the end or not.
static void giveback(const input &in)
{
	const off_t now = lseek(STDIN_FILENO, 0, SEEK_CUR);
	if (now < 0)
		return;
	off_t to = in.mapped ? in.origin + static_cast<off_t>(in.pos) : now - static_cast<off_t>(in.end - in.pos);
	if (to == now)
		return;
	struct stat st {};
	if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
		to = std::min(to, st.st_size);
	if (to != now)
		lseek(STDIN_FILENO, to, SEEK_SET);
}

input::~input()
{
	giveback(*this);
	if (mapped)
		munmap(mapstart, maplength);
	else if (buf != nullptr)
		munmap(buf, readbuffer);
	if (packed != nullptr)
		munmap(packed, packedcap);
}

// Advice on the whole pages that hold these bytes. Only advice: it may be
// refused.
[[maybe_unused]] static void advise(char *p, std::size_t size, int advice)
{
	const std::size_t lead = reinterpret_cast<std::uintptr_t>(p) % pagesize;
	madvise(p - lead, pagealign(lead + size), advice);
}

// The one buffer that reads land in, with room beside it to unpack a
// piece of each operand. Taken once, the first time it is wanted.
static bool mapreadbuffer(input &in)
{
	void *buf = mmap(nullptr, readbuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (buf == MAP_FAILED)
		return false;
	in.buf = static_cast<char *>(buf);
	return true;
}

// Makes room to pack `count` more digit values, growing by a quarter:
// address space stays within a quarter more than the packed operands, and
// mremap moves pages, not bytes. Smaller steps, down to single pages, are
// tried before giving up, so memory runs out only when the operands truly
// do not fit.
static bool grow(input &in, std::size_t count)
{
	const std::size_t least = pagealign((in.values + count) / 2 + 1);
	if (least <= in.packedcap)
		return true;
	for (std::size_t step = std::max(in.packedcap / 4, hugepage);; step /= 2) {
		const std::size_t cap =
			std::max(least, alignup(in.packedcap + step, step >= hugepage ? hugepage : pagesize));
		void *packed = in.packed == nullptr
		                       ? mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
		                       : mremap(in.packed, in.packedcap, cap, MREMAP_MAYMOVE);
		if (packed != MAP_FAILED) {
			in.packed = static_cast<unsigned char *>(packed);
			in.packedcap = cap;
#ifdef MADV_HUGEPAGE
			// A large operand costs more in page faults than in anything
			// else; huge pages cut their number by a factor of 512.
			advise(reinterpret_cast<char *>(in.packed), in.packedcap, MADV_HUGEPAGE);
#endif // MADV_HUGEPAGE
			return true;
		}
		if (cap == least)
			return false;
	}
}

// A descriptor that someone left non-blocking is waited on, not failed:
// its flags are shared with other processes and not ours to change.
static void waitready(int fd, short events)
{
	pollfd ready{fd, events, 0};
	while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
	}
}

// A terminal in canonical mode hands over a line a read, and keeps at
// most 4095 bytes of it, dropping the rest unseen, whatever ends it: a
// line end ('\n' or one of its own), kept after the 4095, or the end of
// input, which leaves nothing. A read of operands that fills the line has
// most likely lost its tail, and the terminal gives no way to tell, so it
// is never summed, blanks or not. The mode is asked as the read returns:
// it may have changed while the read waited, and the read ends by the
// mode it ends under.
static bool cutline(const input &in, std::size_t n)
{
	termios mode{};
	if (!in.terminal || !in.operands || n < terminalline - 1 || tcgetattr(STDIN_FILENO, &mode) != 0 ||
	    (mode.c_lflag & ICANON) == 0)
		return false;
	// Every read lands at the start of the buffer.
	const auto last = static_cast<unsigned char>(in.buf[n - 1]);
	const auto endsline = [last](cc_t end) { return end != _POSIX_VDISABLE && last == end; };
	const bool lineend = last == '\n' || endsline(mode.c_cc[VEOL]) ||
	                     ((mode.c_lflag & IEXTEN) != 0 && endsline(mode.c_cc[VEOL2]));
	return n == terminalline || !lineend;
}

// Reads what is available into the buffer, from its start: what an
// earlier read left there has been packed or skipped.
static bool readmore(input &in)
{
	if (in.stop.cause != stopcause::reading)
		return false;
	if (in.buf == nullptr && !mapreadbuffer(in)) {
		in.stop = {stopcause::exhausted};
		return false;
	}
	in.pos = in.end = 0;
	for (;;) {
		const ssize_t n = read(STDIN_FILENO, in.buf, readblock);
		if (n > 0 && cutline(in, static_cast<std::size_t>(n))) {
			in.stop = {stopcause::linecut};
			return false;
		}
		if (n > 0) {
			in.end += static_cast<std::size_t>(n);
			return true;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			waitready(STDIN_FILENO, POLLIN);
			continue;
		}
		in.stop = n < 0 ? inputstop{stopcause::readerror, errno} : inputstop{stopcause::endofinput};
		return false;
	}
}

// Moves past the bytes that `over` skips, reading more while they run to
// the end of the buffer. Skipped bytes are not kept, so a flood of them
// needs no memory. Returns false if the input ends first.
static bool skipover(input &in, const char *(*over)(const char *, const char *))
{
	for (;;) {
		in.pos = static_cast<std::size_t>(over(in.buf + in.pos, in.buf + in.end) - in.buf);
		if (in.pos < in.end)
			return true;
		if (!readmore(in))
			return false;
	}
}

// Where a token lies: in the mapping, its bytes; read, its digit values
// among those packed. Offsets, not pointers, since the packed operands
// move as they grow (mremap), and offsets stay true.
struct token {
	std::size_t start = 0;
	std::size_t length = 0; // 0 at the end of input
};

// Skips blanks and takes the next token: where it lies in a mapping, and
// otherwise packed a read at a time after what is packed already.
static token readtoken(input &in)
{
	if (!skipover(in, fastest.skipblanks))
		return {in.pos, 0};
	if (in.mapped) {
		const std::size_t start = in.pos;
		in.pos = static_cast<std::size_t>(fastest.findblank(in.buf + in.pos, in.buf + in.end) - in.buf);
		return {start, in.pos - start};
	}
	const std::size_t start = in.values;
	for (;;) {
		const std::size_t from = in.pos;
		in.pos = static_cast<std::size_t>(fastest.findblank(in.buf + in.pos, in.buf + in.end) - in.buf);
		if (!grow(in, in.pos - from)) {
			in.stop = {stopcause::exhausted};
			break;
		}
		packdigits(in.buf + from, in.pos - from, in.packed, in.values);
		in.values += in.pos - from;
		if (in.pos < in.end || !readmore(in))
			break;
	}
	return {start, in.values - start};
}

// Formatted extraction of an int: blanks, an optional sign, then digits,
// each step waiting for more input only while the number could still go
// on. Only the waiting matters; the number itself is never wanted.
static void waitnumber(input &in)
{
	in.operands = false;
	if (!skipover(in, fastest.skipblanks))
		return;
	if (in.buf[in.pos] == '+' || in.buf[in.pos] == '-')
		in.pos++;
	skipover(in, skipdigits);
}

// ======== end of Input ========

// ======== Output ========
// The result in blocks, never held whole.

// Positions written per write(2): a block, at most two bytes a position,
// is about a read block, and stays within a core's cache.
constexpr std::size_t blockpositions = std::size_t{1} << 19;

// A socket that takes whole messages refuses one larger than its buffer;
// the pieces shrink until it takes them, down to a page, and stay so.
static bool writeall(const char *p, std::size_t n)
{
	static std::size_t piece = SIZE_MAX;
	while (n > 0) {
		const ssize_t done = write(STDOUT_FILENO, p, std::min(n, piece));
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			waitready(STDOUT_FILENO, POLLOUT);
			continue;
		}
		if (done < 0 && errno == EMSGSIZE && std::min(n, piece) > pagesize) {
			piece = std::max(pagesize, std::min(n, piece) / 2);
			continue;
		}
		if (done < 0)
			return false;
		p += done;
		n -= static_cast<std::size_t>(done);
	}
	return true;
}

// Nothing here allocates: a failure for want of memory must still be told.
static int fail(const char *what, const char *reason = nullptr)
{
	if (reason != nullptr)
		std::fprintf(stderr, "digitsum: %s: %s\n", what, reason);
	else
		std::fprintf(stderr, "digitsum: %s\n", what);
	return 1;
}

// Tells why the input stopped, where that is a failure.
static int tell(const inputstop &stop)
{
	switch (stop.cause) {
	case stopcause::readerror: return fail("read error", std::strerror(stop.error));
	case stopcause::exhausted: return fail("memory exhausted");
	case stopcause::linecut: return fail("read error", "terminal line cut at 4095 bytes");
	case stopcause::changed: return fail("read error", "input file changed");
	case stopcause::reading:
	case stopcause::endofinput: break;
	}
	return 0;
}

// Where each block of the result is made: mapped at run time, so that an
// address space too small for it is told, not a crash at exec.
static const std::size_t outputblock = pagealign(2 * blockpositions + outputslack);

static char *mapblock()
{
	void *mem = mmap(nullptr, outputblock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return mem == MAP_FAILED ? nullptr : static_cast<char *>(mem);
}

// Into a pipe, a block goes by reference: it is made in a huge page of its
// own and handed over with vmsplice, so that the kernel neither copies it
// nor takes pages for it. A page handed over is never written again, since
// a reader may read it late or pass it on with splice or tee: it is
// dropped, and the next block faults in a fresh one. A block fills its
// page, the most positions whose pieces fit in it.
constexpr std::size_t pagepositions = (hugepage - outputslack) / 2;

// Faulted in 4 KiB at a time, a page would cost more than the copy it
// saves; a page that takes more faults than this was not given whole.
constexpr long wholepagefaults = 8;

static long minorfaults()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_minflt;
}

// A huge page of address space on a huge-page boundary, or nullptr where
// the kernel gives no huge pages: the first page is faulted in here, and
// counting its faults tells, once per run.
static char *mappage()
{
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
	void *area = mmap(nullptr, 2 * hugepage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (area == MAP_FAILED)
		return nullptr;
	const std::size_t lead =
		alignup(reinterpret_cast<std::uintptr_t>(area), hugepage) - reinterpret_cast<std::uintptr_t>(area);
	char *page = static_cast<char *>(area) + lead;
	if (lead > 0)
		munmap(area, lead);
	munmap(page + hugepage, hugepage - lead);
	const long before = minorfaults();
	if (madvise(page, hugepage, MADV_HUGEPAGE) == 0 && madvise(page, hugepage, MADV_POPULATE_WRITE) == 0 &&
	    minorfaults() - before <= wholepagefaults)
		return page;
	munmap(page, hugepage);
#endif // MADV_HUGEPAGE && MADV_POPULATE_WRITE
	return nullptr;
}

// Hands the block over to the pipe on standard output. Should the pipe
// refuse, for any reason but "not yet", what is left goes by write(2), and
// so does the rest of the result: `page` is then gone, and a failure is
// write(2)'s to tell.
static bool handover(char *&page, const char *p, std::size_t n)
{
	while (n > 0) {
		iovec span{const_cast<char *>(p), n};
		const ssize_t done = vmsplice(STDOUT_FILENO, &span, 1, 0);
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			waitready(STDOUT_FILENO, POLLOUT);
			continue;
		}
		if (done <= 0) {
			const bool written = writeall(p, n);
			const int error = errno;
			munmap(page, hugepage);
			page = nullptr;
			errno = error;
			return written;
		}
		p += done;
		n -= static_cast<std::size_t>(done);
	}
	// Only a fresh page may take the next block: where the old one cannot
	// be dropped, the rest goes by write(2).
	if (madvise(page, hugepage, MADV_DONTNEED) != 0) {
		munmap(page, hugepage);
		page = nullptr;
	}
	return true;
}

// The end of a pipe that takes what is written: vmsplice on the other end
// would read from it instead.
static bool ispipe(int fd)
{
	struct stat st {};
	const int flags = fcntl(fd, F_GETFL);
	return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The pieces of `count` positions: `lng` holds the long operand's digits
// of them all, `shrt` the short one's of all but the first `alone`, where
// the long operand is alone.
static char *makepieces(char *out, const char *lng, const char *shrt, std::size_t alone, std::size_t count)
{
	out = fastest.paddigits(lng, alone, out);
	return fastest.sumdigits(lng + alone, shrt, count - alone, out);
}

// Makes the pieces of positions `from` to `stop` of the operands lined up
// at their right ends: where they lie in a mapping, or unpacked a piece
// at a time beside the read buffer, wherever in a byte each starts.
static char *makeblock(char *out, const input &in, token lng, token shrt, std::size_t from, std::size_t stop)
{
	const std::size_t pad = lng.length - shrt.length;
	const auto alone = [pad](std::size_t a, std::size_t b) { return a < pad ? std::min(b, pad) - a : 0; };
	if (in.mapped)
		return makepieces(out, in.buf + lng.start + from, in.buf + shrt.start + (std::max(from, pad) - pad),
		                  alone(from, stop), stop - from);
	char *const lngtext = in.buf + readblock;
	char *const shrttext = lngtext + unpackpositions;
	for (std::size_t a = from; a < stop;) {
		const std::size_t b = std::min(stop, a + unpackpositions);
		const std::size_t first = alone(a, b);
		unpackdigits(in.packed, lng.start + a, b - a, lngtext);
		// Nothing to unpack where the long operand is alone, and no start
		// to reckon: it would lie before the short operand.
		if (first < b - a)
			unpackdigits(in.packed, shrt.start + (a + first - pad), b - a - first, shrttext);
		out = makepieces(out, lngtext, shrttext, first, b - a);
		a = b;
	}
	return out;
}

// Writes the sum of the operands lined up at their right ends, each block
// only once the input has been found to still hold what it was made from.
static int writesum(const input &in, char *block, token lng, token shrt)
{
	const std::size_t pad = lng.length - shrt.length;
	char *page = lng.length > blockpositions && ispipe(STDOUT_FILENO) ? mappage() : nullptr;
	for (std::size_t i = 0; i < lng.length;) {
		char *const start = page != nullptr ? page : block;
		const std::size_t stop = std::min(lng.length, i + (page != nullptr ? pagepositions : blockpositions));
		const char *end = makeblock(start, in, lng, shrt, i, stop);
		const std::size_t used = std::max(lng.start + stop, shrt.start + (stop > pad ? stop - pad : 0));
		i = stop;
		if (const inputstop why = trouble(in, used); failed(why))
			return tell(why);
		const auto n = static_cast<std::size_t>(end - start);
		if (!(page != nullptr ? handover(page, start, n) : writeall(start, n)))
			return fail("write error", std::strerror(errno));
	}
	return 0;
}

// ======== end of Output ========

// ======== Entry ========

int main()
{
	// Taken before the operands, whose buffer may then grow into all the
	// address space that is left: memory runs out only when they do not fit.
	char *const block = mapblock();
	if (block == nullptr)
		return fail("memory exhausted");
	input in;
	openinput(in);
	widenpipe(STDOUT_FILENO);
	const token first = readtoken(in);
	const token second = readtoken(in);
	if (const inputstop stop = trouble(in, in.pos); failed(stop))
		return tell(stop);
	// Sharing one offset with standard output, the result goes just past
	// the operands, and the final number is read after it.
	if (in.sharesoutput) {
		giveback(in);
		in.end = in.pos;
	}
	// The long operand first; of two the same length, the first.
	const auto [lng, shrt] = second.length > first.length ? std::pair{second, first} : std::pair{first, second};
	if (const int status = writesum(in, block, lng, shrt); status != 0)
		return status;
	// The final wait may last, and must hold up no writer.
	droplease();
	// Some file systems report a failed write only when it is closed. With
	// nothing written there is nothing to report, and standard output may
	// have been closed by whoever started us (>&-), which close would
	// report as a failure of a write that never was.
	if (lng.length > 0 && close(STDOUT_FILENO) != 0 && errno != EINTR)
		return fail("write error", std::strerror(errno));
	waitnumber(in);
	return 0;
}

// ======== end of Entry ========
