// digitsum: add two decimal numbers digit by digit, with no carry.
//
// How a run goes, as main tells it:
//   openinput     what the system reports of standard input (lookatfile)
//                 decides once how it is taken (chooseinput): a regular
//                 file is mapped (mapfile) where its checks can run; all
//                 else is read
//   readtoken     twice: skips blanks and takes an operand where it lies
//                 in a mapping, a chunk at a time with its digest
//                 (scanchunk), or packs it two digits a byte as it is
//                 read (skipover, readmore, grow, packdigits)
//   trouble       why the input stopped or can no longer be trusted, one
//                 value, which tell reports once
//   writesum      the result a block at a time: makeblock (each mapped
//                 chunk copied out and proven against its digest,
//                 copyupto, or unpackdigits where the operands were read;
//                 then the kernels paddigits and sumdigits), trouble
//                 again, then writeall, or handover into a pipe
//   close, waitnumber: the final wait; giveback leaves a seekable input
//                 just past what was used
//
// The fences, in this order:
//   Byte rules and conversions
//   Kernels: the scalar twins
//   Kernels: the chunk digest and its scalar twins
//   Kernels: what makes a set, and what every set shares
//   Kernels: scalar, eight positions a word
//   Kernels: operands packed two digits a byte
//   Kernels: what the x86 fast paths share
//   Kernels: AVX2 (x86)
//   Kernels: AVX-512 (x86-64)
//   Kernels: NEON (aarch64)
//   Kernels: the one dispatch
//   Input: what is kept of it, and why it stops
//   Input: the mapping and SIGBUS
//   Input: how it is taken, decided once
//   Input: reads, tokens and the final wait
//   Output: write(2), and how a failure is told
//   Output: the block, and the hand-over into a pipe
//   Output: the pieces of a block, from proven copies or unpacked operands
//   Output: the sum, a block at a time
//   Entry

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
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

// ======== Kernels: the scalar twins ========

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

// ======== end of Kernels: the scalar twins ========

// ======== Kernels: the chunk digest and its scalar twins ========

// A mapped file can change while it is used, and nothing the system says
// can vouch for every writer on every file system. So each chunk of each
// operand gets a digest from the bytes its scan loads, and again from the
// bytes its copy out of the mapping loads; only a copy whose digest
// matches is summed. The grid of chunks starts at each operand's first
// byte, so that both passes cut an operand alike.
constexpr std::size_t chunkbytes = std::size_t{1} << 12;

// The digest is NH, keyed afresh for each run by the system's random
// bytes: the chunk zero-padded to whole groups of 64 bytes, its 32-bit
// little-endian words added to the key's words and multiplied in pairs,
// the products summed modulo 2^64. Two chunks of the same length, unlike,
// give the same sum for at most 2^-32 of the keys, whatever the writer
// writes, since none can see the key. Two rows, the second's key a group
// on, take that to 2^-64: the last pair that differs meets key words in
// the second row that no difference in the first one touches. A whole
// group on, each load of the key stays within a cache line.
constexpr std::size_t groupbytes = 64;
constexpr std::size_t groupwords = groupbytes / 4;
constexpr std::size_t rowshift = groupwords; // key words
constexpr std::size_t keywords = chunkbytes / 4 + rowshift;

alignas(groupbytes) static std::array<std::uint32_t, keywords> digestkey{};

struct digest {
	std::array<std::uint64_t, 2> rows{};
	friend bool operator==(const digest &, const digest &) = default;
};

static constexpr std::uint32_t word(const unsigned char *p)
{
	return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// One group of 64 bytes into both rows, with the key's words for it.
static void digestgroup(digest &d, const unsigned char *group, const std::uint32_t *key)
{
	for (std::size_t row = 0; row < d.rows.size(); row++) {
		const std::uint32_t *k = key + row * rowshift;
		// Summed apart from `d`, which the bytes might alias for all the
		// compiler knows.
		std::uint64_t sum = 0;
		for (std::size_t i = 0; i < groupwords; i += 2) {
			const std::uint32_t a = word(group + 4 * i) + k[i];
			const std::uint32_t b = word(group + 4 * i + 4) + k[i + 1];
			sum += std::uint64_t{a} * b;
		}
		d.rows[row] += sum;
	}
}

// Times a byte, that byte in each of a 64-bit word's eight.
constexpr std::uint64_t everybyte = 0x0101010101010101;

// Whether the next eight of `left` bytes are all above ' ', and so no
// blank: a byte at most ' ' borrows into its top bit when ' ' + 1 is taken
// from it, and a byte of 0x80 or more keeps its top bit out.
static bool nolowbyte(const unsigned char *p, std::size_t left)
{
	if (left < 8)
		return false;
	std::uint64_t word = 0;
	std::memcpy(&word, p, 8);
	return ((word - everybyte * (' ' + 1)) & ~word & everybyte * 0x80) == 0;
}

// Finds the first blank in a chunk, at most `end`, and the digest of the
// bytes before it. Each group is copied once, then scanned and digested
// from the copy, so that both see the same bytes.
static const char *scanchunkscalar(const char *p, const char *end, digest &d)
{
	d = {};
	for (const std::uint32_t *key = digestkey.data();; p += groupbytes, key += groupwords) {
		const auto n = std::min(groupbytes, static_cast<std::size_t>(end - p));
		if (n == 0)
			return p;
		std::array<unsigned char, groupbytes> group{};
		std::memcpy(group.data(), p, n);
		std::size_t stop = 0;
		while (stop < n && !isblankbyte(group[stop]))
			stop = nolowbyte(group.data() + stop, n - stop) ? stop + 8 : stop + 1;
		std::fill(group.begin() + static_cast<std::ptrdiff_t>(stop), group.end(), 0);
		if (stop > 0)
			digestgroup(d, group.data(), key);
		if (stop < groupbytes)
			return p + stop;
	}
}

// Copies `n` bytes of a chunk, whose first group `key` starts the key's
// words for, and gives their share of its digest, both from the same
// loads: a chunk's digest is the sum of its pieces'. Only the last piece
// of a chunk may end within a group.
static digest copypiecescalar(const char *from, std::size_t n, char *to, const std::uint32_t *key)
{
	digest d;
	for (std::size_t i = 0; i < n; i += groupbytes, key += groupwords) {
		const std::size_t m = std::min(groupbytes, n - i);
		std::array<unsigned char, groupbytes> group{};
		std::memcpy(group.data(), from + i, m);
		std::memcpy(to + i, group.data(), m);
		digestgroup(d, group.data(), key);
	}
	return d;
}

// ======== end of Kernels: the chunk digest and its scalar twins ========

// ======== Kernels: what makes a set, and what every set shares ========

// A set of kernels: its name, what the processor needs for it (the
// features as the compiler's target attribute names them, the same text
// the set's functions are compiled with), and the kernels, which must
// give what the scalar twins give; `lanes`, the positions of the sum's
// step, which the tests size their cases by.
struct kernels {
	const char *name;
	const char *needs;
	const char *(*findblank)(const char *p, const char *end);
	const char *(*skipblanks)(const char *p, const char *end);
	char *(*paddigits)(const char *lng, std::size_t count, char *out);
	char *(*sumdigits)(const char *lng, const char *shrt, std::size_t count, char *out);
	const char *(*scanchunk)(const char *p, const char *end, digest &d);
	digest (*copypiece)(const char *from, std::size_t n, char *to, const std::uint32_t *key);
	std::size_t lanes;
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

// Operands are digits almost always, so the fast sums take the raw bytes:
// two digits add to '0' + '0' + their sum. They check only once a call
// that every byte was a digit, and where one was not, the whole call is
// redone exactly: these count such calls, which plain digits never make,
// as the tests see here and a user only in the time.
constexpr std::size_t rawzero = '0' + '0';
static std::size_t exactredos = 0;

// A set's sum: its raw one, and where that gave up, its exact one over
// the whole call.
template <auto raw, auto exact>
static char *rawelseexact(const char *lng, const char *shrt, std::size_t count, char *out)
{
	if (char *end = raw(lng, shrt, count, out))
		return end;
	exactredos++;
	return exact(lng, shrt, count, out);
}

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

// A two-byte piece is '1' and the sum less ten: what the AVX2 and NEON
// sums write, and checked here against the pieces.
static_assert(
	[] {
		for (std::size_t sum = firsttwobytes; sum <= maxsum; sum++)
			if (pieces[sum].first != '1' || pieces[sum].last != static_cast<char>('0' + sum - 10))
				return false;
		for (std::size_t sum = 0; sum < firsttwobytes; sum++)
			if (pieces[sum].last != static_cast<char>('0' + sum))
				return false;
		return firsttwobytes == 10;
	}(),
	"the pieces are not '0'..'9' and '1' then '0'..'8'");

// ======== end of Kernels: what makes a set, and what every set shares ========

// ======== Kernels: scalar, eight positions a word ========
// For a processor with no vector set: the scan and the copy are the
// twins themselves, and the sum takes the raw bytes eight at a time in a
// 64-bit word, as the vector sums do.

// Eight bytes as a little-endian word, whatever the processor's order, so
// that position k is byte k.
static std::uint64_t eightbytes(const char *p)
{
	std::uint64_t w = 0;
	std::memcpy(&w, p, sizeof w);
	if constexpr (std::endian::native == std::endian::big)
		w = __builtin_bswap64(w);
	return w;
}

// Not 0 where some byte of `w` is not '0'..'9': a digit's high half is 3,
// and adding 6 carries nothing out of its low half. A carry out of a byte
// of 0xfa or more can only spoil a word already caught.
static constexpr std::uint64_t notdigits(std::uint64_t w)
{
	constexpr std::uint64_t highs = everybyte * 0xf0;
	return ((w & highs) ^ everybyte * '0') | (((w + everybyte * 6) & highs) ^ everybyte * '0');
}

// The piece of each raw sum less rawzero as one word: its first byte, its
// last, and its length above them. Every other index, which only bytes
// that are not digits reach, gives one byte, so that the output stays
// within its bounds until the call is redone.
static constexpr std::array<std::uint32_t, 256> rawpieces = [] {
	std::array<std::uint32_t, 256> table{};
	for (std::size_t sum = 0; sum < table.size(); sum++) {
		const piece &p = pieces[sum <= maxsum ? sum : 0];
		table[sum] = static_cast<unsigned char>(p.first) |
		             std::uint32_t{static_cast<unsigned char>(p.last)} << 8 | std::uint32_t{p.length} << 16;
	}
	return table;
}();

// Two digits' bytes add to at most 0x72, so no byte of the word carries
// into the next.
static char *sumdigitsswarraw(const char *lng, const char *shrt, std::size_t count, char *out)
{
	std::uint64_t odd = 0;
	std::size_t i = 0;
	for (; i + 8 <= count; i += 8) {
		const std::uint64_t a = eightbytes(lng + i);
		const std::uint64_t b = eightbytes(shrt + i);
		odd |= notdigits(a) | notdigits(b);
		std::uint64_t sums = a + b - everybyte * rawzero;
		for (int k = 0; k < 8; k++, sums >>= 8) {
			const std::uint32_t p = rawpieces[sums & 0xff];
			out[0] = static_cast<char>(p & 0xff);
			out[1] = static_cast<char>(p >> 8 & 0xff);
			out += p >> 16;
		}
	}
	if (odd != 0)
		return nullptr;
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

[[maybe_unused]] constexpr kernels scalarkernels{
	.name = "scalar",
	.needs = "",
	.findblank = findblankscalar,
	.skipblanks = skipblanksscalar,
	.paddigits = paddigitsscalar,
	.sumdigits = rawelseexact<sumdigitsswarraw, sumdigitsscalar>,
	.scanchunk = scanchunkscalar,
	.copypiece = copypiecescalar,
	.lanes = 8,
};

// ======== end of Kernels: scalar, eight positions a word ========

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

// A feature a set may need, named as the compiler's target attribute
// names it: where the processor answers for it, and the registers' state
// the system must save for it, SSE and AVX, and for AVX-512 the masks and
// the upper halves of the 512-bit registers as well. One list, which
// reads a set's needs, the same text its functions are compiled with.
struct x86feature {
	std::string_view name;
	unsigned x86answers::*answer;
	unsigned bit;
	std::uint64_t state;
};

constexpr std::uint64_t avxstate = 0x6;
constexpr std::uint64_t avx512state = 0xe6;

constexpr x86feature x86features[] = {
	{"avx2", &x86answers::leaf7ebx, bit_AVX2, avxstate},
	{"avx512f", &x86answers::leaf7ebx, bit_AVX512F, avx512state},
	{"avx512bw", &x86answers::leaf7ebx, bit_AVX512BW, avx512state},
	{"avx512vbmi", &x86answers::leaf7ecx, bit_AVX512VBMI, avx512state},
	{"avx512vbmi2", &x86answers::leaf7ecx, bit_AVX512VBMI2, avx512state},
	{"bmi2", &x86answers::leaf7ebx, bit_BMI2, 0},
	{"popcnt", &x86answers::leaf1ecx, bit_POPCNT, 0},
};

// Whether a processor that answered so runs one feature: nullopt for a
// name the list does not know.
static constexpr std::optional<bool> hasfeature(const x86answers &asked, std::string_view name)
{
	for (const x86feature &f : x86features) {
		if (f.name != name)
			continue;
		// Leaf 7 may lie past the last leaf; without OSXSAVE there is no
		// saved state to ask about.
		if (f.answer != &x86answers::leaf1ecx && asked.highest < 7)
			return false;
		if (f.state != 0 && ((asked.leaf1ecx & bit_OSXSAVE) == 0 || (asked.xcr0 & f.state) != f.state))
			return false;
		return (asked.*f.answer & f.bit) != 0;
	}
	return std::nullopt;
}

// Calls `each` with every feature of a target attribute's text, until it
// answers false.
template <typename F>
static constexpr bool everyfeature(std::string_view needs, F each)
{
	while (!needs.empty()) {
		const std::size_t comma = std::min(needs.find(','), needs.size());
		if (!each(needs.substr(0, comma)))
			return false;
		needs.remove_prefix(std::min(comma + 1, needs.size()));
	}
	return true;
}

// Whether a processor that answered so runs code compiled for `needs`:
// from the answers alone, so that it can be tested with the answers of
// processors this one is not.
static constexpr bool runsset(const x86answers &asked, std::string_view needs)
{
	return everyfeature(needs, [&](std::string_view name) { return hasfeature(asked, name).value_or(false); });
}

static constexpr bool knownfeatures(std::string_view needs)
{
	return everyfeature(needs, [](std::string_view name) {
		return std::any_of(std::begin(x86features), std::end(x86features),
		                   [name](const x86feature &f) { return f.name == name; });
	});
}

// How far ahead of the sum the operands are fetched into cache, where the
// processor's own prefetcher stops at each 4 KiB page: two pages on.
constexpr std::size_t prefetchdistance = 8192;

// Asks for the cache line that far past `p`, for the AVX-512 and AVX2
// scans and copies of a mapping, which it made faster; NEON has none,
// unmeasured on real hardware. Reckoned as an address, since it may lie past the
// mapping, where a prefetch does no harm: it never faults.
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
	constexpr std::size_t step = 4 * avx2lanes;
	for (; end - p >= static_cast<std::ptrdiff_t>(step); p += step) {
		// The least byte of four loads clears 128 bytes of digits with one
		// test; the exact one comes after.
		const __m256i least =
			_mm256_min_epu8(_mm256_min_epu8(load32(p), load32(p + avx2lanes)),
		                        _mm256_min_epu8(load32(p + 2 * avx2lanes), load32(p + 3 * avx2lanes)));
		if (!maybeblank(least))
			continue;
		for (const char *q = p; q < p + step; q += avx2lanes)
			if (const std::uint32_t blanks = blankmask(load32(q)); blanks != 0)
				return q + std::countr_zero(blanks);
	}
	for (; end - p >= static_cast<std::ptrdiff_t>(avx2lanes); p += avx2lanes)
		if (const std::uint32_t blanks = blankmask(load32(p)); blanks != 0)
			return p + std::countr_zero(blanks);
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

// Both rows of the digest over half a group, from its 32 bytes and the
// key's words for them.
DIGITSUM_AVX2 static void digest32(__m256i &row0, __m256i &row1, __m256i bytes, const std::uint32_t *key)
{
	const __m256i a = _mm256_add_epi32(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(key)));
	const __m256i b =
		_mm256_add_epi32(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(key + rowshift)));
	row0 = _mm256_add_epi64(row0, _mm256_mul_epu32(a, _mm256_srli_epi64(a, 32)));
	row1 = _mm256_add_epi64(row1, _mm256_mul_epu32(b, _mm256_srli_epi64(b, 32)));
}

DIGITSUM_AVX2 static digest digestof(__m256i row0, __m256i row1)
{
	alignas(32) std::array<std::uint64_t, 4> a{};
	alignas(32) std::array<std::uint64_t, 4> b{};
	_mm256_store_si256(reinterpret_cast<__m256i *>(a.data()), row0);
	_mm256_store_si256(reinterpret_cast<__m256i *>(b.data()), row1);
	return {{a[0] + a[1] + a[2] + a[3], b[0] + b[1] + b[2] + b[3]}};
}

// 0xff in the bytes of half a group, whose first is byte `from` of the
// group, that lie before byte `stop`.
DIGITSUM_AVX2 static __m256i before(std::size_t stop, std::size_t from)
{
	static constexpr auto index = [] {
		std::array<char, avx2lanes> bytes{};
		for (std::size_t i = 0; i < avx2lanes; i++)
			bytes[i] = static_cast<char>(i);
		return bytes;
	}();
	const __m256i at = _mm256_add_epi8(load32(index.data()), _mm256_set1_epi8(static_cast<char>(from)));
	return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(stop)), at);
}

// One group of 64 readable bytes: digests those before its first blank
// and gives that blank's index, or 64.
DIGITSUM_AVX2 static std::size_t scangroupavx2(const char *g, __m256i &row0, __m256i &row1, const std::uint32_t *key)
{
	const __m256i low = load32(g);
	const __m256i high = load32(g + avx2lanes);
	const std::uint64_t blanks = blankmask(low) | std::uint64_t{blankmask(high)} << avx2lanes;
	const std::size_t stop = blanks == 0 ? groupbytes : static_cast<std::size_t>(std::countr_zero(blanks));
	if (stop > 0) {
		digest32(row0, row1, _mm256_and_si256(low, before(stop, 0)), key);
		digest32(row0, row1, _mm256_and_si256(high, before(stop, avx2lanes)), key + avx2lanes / 4);
	}
	return stop;
}

DIGITSUM_AVX2 static const char *scanchunkavx2(const char *p, const char *end, digest &d)
{
	__m256i row0 = _mm256_setzero_si256();
	__m256i row1 = _mm256_setzero_si256();
	const std::uint32_t *key = digestkey.data();
	constexpr std::size_t step = 4 * avx2lanes;
	for (; end - p >= static_cast<std::ptrdiff_t>(step); p += step, key += step / 4) {
		// The least byte of four loads clears 128 bytes of digits with one
		// test; a step with a low byte gets the exact one, a group at a time.
		fetchahead(p);
		fetchahead(p + groupbytes);
		const __m256i a = load32(p);
		const __m256i b = load32(p + avx2lanes);
		const __m256i c = load32(p + 2 * avx2lanes);
		const __m256i e = load32(p + 3 * avx2lanes);
		if (maybeblank(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, e))))
			break;
		digest32(row0, row1, a, key);
		digest32(row0, row1, b, key + avx2lanes / 4);
		digest32(row0, row1, c, key + 2 * avx2lanes / 4);
		digest32(row0, row1, e, key + 3 * avx2lanes / 4);
	}
	for (;; p += groupbytes, key += groupwords) {
		const auto n = std::min(groupbytes, static_cast<std::size_t>(end - p));
		std::size_t stop = 0;
		if (n == groupbytes) {
			stop = scangroupavx2(p, row0, row1, key);
		} else if (n > 0) {
			// Zeros, which are no blanks, pad the last group.
			alignas(avx2lanes) std::array<char, groupbytes> group{};
			std::memcpy(group.data(), p, n);
			stop = std::min(n, scangroupavx2(group.data(), row0, row1, key));
		}
		if (stop < groupbytes) {
			d = digestof(row0, row1);
			return p + stop;
		}
	}
}

DIGITSUM_AVX2 static digest copypieceavx2(const char *from, std::size_t n, char *to, const std::uint32_t *key)
{
	__m256i row0 = _mm256_setzero_si256();
	__m256i row1 = _mm256_setzero_si256();
	std::size_t i = 0;
	for (; i + groupbytes <= n; i += groupbytes, key += groupwords) {
		fetchahead(from + i);
		const __m256i low = load32(from + i);
		const __m256i high = load32(from + i + avx2lanes);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), low);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i + avx2lanes), high);
		digest32(row0, row1, low, key);
		digest32(row0, row1, high, key + avx2lanes / 4);
	}
	if (i < n) {
		alignas(avx2lanes) std::array<char, groupbytes> group{};
		std::memcpy(group.data(), from + i, n - i);
		std::memcpy(to + i, group.data(), n - i);
		digest32(row0, row1, load32(group.data()), key);
		digest32(row0, row1, load32(group.data() + avx2lanes), key + avx2lanes / 4);
	}
	return digestof(row0, row1);
}

DIGITSUM_AVX2 static char *packpieces(__m128i pairs, std::uint32_t twobytes, char *out)
{
	const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(packings.shuffles[twobytes].data()));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pairs, shuffle));
	return out + packings.lengths[twobytes];
}

// The pieces of 32 positions from their last bytes, of which those set in
// `twobytes` follow a '1'. Unpacking works within 128-bit halves:
// positions 0-7 and 16-23 land in low, 8-15 and 24-31 in high.
DIGITSUM_AVX2 static char *writepieces(__m256i last, __m256i twobytes, char *out)
{
	const __m256i low = _mm256_unpacklo_epi8(_mm256_set1_epi8('1'), last);
	const __m256i high = _mm256_unpackhi_epi8(_mm256_set1_epi8('1'), last);
	const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(twobytes));
	out = packpieces(_mm256_castsi256_si128(low), mask & 0xff, out);
	out = packpieces(_mm256_castsi256_si128(high), mask >> 8 & 0xff, out);
	out = packpieces(_mm256_extracti128_si256(low, 1), mask >> 16 & 0xff, out);
	return packpieces(_mm256_extracti128_si256(high, 1), mask >> 24, out);
}

// Exact for every byte, as digitvalue is: what the raw sum below falls
// back on.
DIGITSUM_AVX2 static char *sumdigitsavx2exact(const char *lng, const char *shrt, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + avx2lanes <= count; i += avx2lanes) {
		const __m256i sum = _mm256_add_epi8(digitvalues32(load32(lng + i)), digitvalues32(load32(shrt + i)));
		const __m256i twobytes = _mm256_cmpgt_epi8(sum, _mm256_set1_epi8(9));
		const __m256i last = _mm256_add_epi8(
			_mm256_sub_epi8(sum, _mm256_and_si256(twobytes, _mm256_set1_epi8(10))), _mm256_set1_epi8('0'));
		out = writepieces(last, twobytes, out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

// The raw bytes' sum, checked once at the end from the least and the most
// byte seen: nullptr where one was not a digit. Two digits add up to at
// most 114, which a signed compare still orders.
DIGITSUM_AVX2 static char *sumdigitsavx2raw(const char *lng, const char *shrt, std::size_t count, char *out)
{
	__m256i least = _mm256_set1_epi8('0');
	__m256i most = _mm256_set1_epi8('9');
	std::size_t i = 0;
	for (; i + avx2lanes <= count; i += avx2lanes) {
		const __m256i a = load32(lng + i);
		const __m256i b = load32(shrt + i);
		least = _mm256_min_epu8(least, _mm256_min_epu8(a, b));
		most = _mm256_max_epu8(most, _mm256_max_epu8(a, b));
		const __m256i raw = _mm256_add_epi8(a, b);
		const __m256i twobytes =
			_mm256_cmpgt_epi8(raw, _mm256_set1_epi8(static_cast<char>(rawzero + firsttwobytes - 1)));
		const __m256i last =
			_mm256_sub_epi8(_mm256_sub_epi8(raw, _mm256_and_si256(twobytes, _mm256_set1_epi8(10))),
		                        _mm256_set1_epi8(static_cast<char>(rawzero - '0')));
		out = writepieces(last, twobytes, out);
	}
	const __m256i digits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(least, _mm256_set1_epi8('0')), least),
	                                        _mm256_cmpeq_epi8(_mm256_min_epu8(most, _mm256_set1_epi8('9')), most));
	if (_mm256_movemask_epi8(digits) != -1)
		return nullptr;
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

[[maybe_unused]] constexpr kernels avx2kernels{
	.name = "avx2",
	.needs = DIGITSUM_AVX2FEATURES,
	.findblank = findblankavx2,
	.skipblanks = skipblanksavx2,
	.paddigits = paddigitsavx2,
	.sumdigits = rawelseexact<sumdigitsavx2raw, sumdigitsavx2exact>,
	.scanchunk = scanchunkavx2,
	.copypiece = copypieceavx2,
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

// The tests build this set, through a library of portable stand-ins for
// these instructions, for processors that lack them, and name its needs
// themselves.
#ifndef DIGITSUM_AVX512FEATURES
#define DIGITSUM_AVX512FEATURES "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"
#endif // DIGITSUM_AVX512FEATURES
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

// Both rows of the digest over a group, from its bytes and the key's
// words for them. Written in zeroing forms with every lane kept: g++ 12's
// plain forms start from an undefined register, which it then warns of.
constexpr __mmask8 all8 = 0xff;

DIGITSUM_AVX512 static void digest64(__m512i &row0, __m512i &row1, __m512i bytes, const std::uint32_t *key)
{
	const __m512i a = _mm512_add_epi32(bytes, _mm512_loadu_si512(key));
	const __m512i b = _mm512_add_epi32(bytes, _mm512_loadu_si512(key + rowshift));
	row0 = _mm512_add_epi64(row0, _mm512_maskz_mul_epu32(all8, a, _mm512_maskz_srli_epi64(all8, a, 32)));
	row1 = _mm512_add_epi64(row1, _mm512_maskz_mul_epu32(all8, b, _mm512_maskz_srli_epi64(all8, b, 32)));
}

DIGITSUM_AVX512 static digest digestof(__m512i row0, __m512i row1)
{
	alignas(avx512lanes) std::array<std::uint64_t, 8> a{};
	alignas(avx512lanes) std::array<std::uint64_t, 8> b{};
	_mm512_store_si512(a.data(), row0);
	_mm512_store_si512(b.data(), row1);
	digest d;
	for (std::size_t i = 0; i < a.size(); i++) {
		d.rows[0] += a[i];
		d.rows[1] += b[i];
	}
	return d;
}

// The low `n` bits, for the first `n` bytes of a group.
DIGITSUM_AVX512 static __mmask64 first(std::size_t n)
{
	return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n));
}

DIGITSUM_AVX512 static const char *scanchunkavx512(const char *p, const char *end, digest &d)
{
	__m512i row0 = _mm512_setzero_si512();
	__m512i row1 = _mm512_setzero_si512();
	const std::uint32_t *key = digestkey.data();
	constexpr std::size_t step = 4 * avx512lanes;
	for (; end - p >= static_cast<std::ptrdiff_t>(step); p += step, key += step / 4) {
		// The least byte of four loads clears 256 bytes of digits with one
		// compare; a step with a low byte gets the exact test, a group at a
		// time.
		for (std::size_t line = 0; line < step; line += groupbytes)
			fetchahead(p + line);
		const __m512i a = load64(p);
		const __m512i b = load64(p + avx512lanes);
		const __m512i c = load64(p + 2 * avx512lanes);
		const __m512i e = load64(p + 3 * avx512lanes);
		const __m512i least = _mm512_min_epu8(_mm512_min_epu8(a, b), _mm512_min_epu8(c, e));
		if (_mm512_cmple_epu8_mask(least, _mm512_set1_epi8(' ')) != 0)
			break;
		digest64(row0, row1, a, key);
		digest64(row0, row1, b, key + groupwords);
		digest64(row0, row1, c, key + 2 * groupwords);
		digest64(row0, row1, e, key + 3 * groupwords);
	}
	for (; p < end; p += groupbytes, key += groupwords) {
		// The load stops at the end: a masked byte is never read.
		const __mmask64 inside = first(std::min(groupbytes, static_cast<std::size_t>(end - p)));
		const __m512i bytes = _mm512_maskz_loadu_epi8(inside, p);
		const std::uint64_t blanks = blankmask64(bytes);
		const std::size_t stop =
			static_cast<std::size_t>(blanks != 0 ? std::countr_zero(blanks) : std::popcount(inside));
		if (stop > 0)
			digest64(row0, row1, _mm512_maskz_mov_epi8(first(stop), bytes), key);
		if (stop < groupbytes) {
			d = digestof(row0, row1);
			return p + stop;
		}
	}
	d = digestof(row0, row1);
	return p;
}

DIGITSUM_AVX512 static digest copypieceavx512(const char *from, std::size_t n, char *to, const std::uint32_t *key)
{
	__m512i row0 = _mm512_setzero_si512();
	__m512i row1 = _mm512_setzero_si512();
	std::size_t i = 0;
	for (; i + groupbytes <= n; i += groupbytes, key += groupwords) {
		fetchahead(from + i);
		const __m512i bytes = load64(from + i);
		_mm512_storeu_si512(to + i, bytes);
		digest64(row0, row1, bytes, key);
	}
	if (i < n) {
		const __mmask64 inside = first(n - i);
		const __m512i bytes = _mm512_maskz_loadu_epi8(inside, from + i);
		_mm512_mask_storeu_epi8(to + i, inside, bytes);
		digest64(row0, row1, bytes, key);
	}
	return digestof(row0, row1);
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
		const __m512i sum = _mm512_add_epi8(digitvalues64(load64(lng + i)), digitvalues64(load64(shrt + i)));
		const std::uint64_t twobytes = _mm512_cmpgt_epu8_mask(sum, _mm512_set1_epi8(9));
		const __m512i last = _mm512_add_epi8(_mm512_mask_sub_epi8(sum, twobytes, sum, _mm512_set1_epi8(10)),
		                                     _mm512_set1_epi8('0'));
		out = keeppieces(_mm512_permutex2var_epi8(ones, low, last), twobytes & 0xffffffff, out);
		out = keeppieces(_mm512_permutex2var_epi8(ones, high, last), twobytes >> 32, out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

// vpermb looks a byte up by its low six bits, where the nineteen raw sums
// lie apart: the last byte of each sum's piece by that index. Built from
// pieces, so that the conversion rule stays in one place; other indices
// come only from bytes that are not digits, whose sums are redone exactly.
static_assert(rawzero / avx512lanes == (rawzero + maxsum) / avx512lanes, "the sums must not wrap the index");

static constexpr std::array<unsigned char, avx512lanes> rawlasts = [] {
	std::array<unsigned char, avx512lanes> table{};
	for (std::size_t sum = 0; sum <= maxsum; sum++)
		table[(rawzero + sum) % avx512lanes] = static_cast<unsigned char>(pieces[sum].last);
	return table;
}();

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

[[maybe_unused]] constexpr kernels avx512kernels{
	.name = "avx512",
	.needs = DIGITSUM_AVX512FEATURES,
	.findblank = findblankavx512,
	.skipblanks = skipblanksavx512,
	.paddigits = paddigitsavx512,
	.sumdigits = rawelseexact<sumdigitsavx512raw, sumdigitsavx512exact>,
	.scanchunk = scanchunkavx512,
	.copypiece = copypieceavx512,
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
	constexpr std::size_t step = 4 * neonlanes;
	for (; end - p >= static_cast<std::ptrdiff_t>(step); p += step) {
		// Every blank is at most ' ': the least byte of four loads clears
		// 64 bytes of digits with one compare; the exact test comes after.
		const uint8x16_t least = vminq_u8(vminq_u8(load16(p), load16(p + neonlanes)),
		                                  vminq_u8(load16(p + 2 * neonlanes), load16(p + 3 * neonlanes)));
		if (vmaxvq_u8(vcleq_u8(least, vdupq_n_u8(' '))) == 0)
			continue;
		for (const char *q = p; q < p + step; q += neonlanes)
			if (const std::uint64_t blanks = nibblemask(blanks16(load16(q))); blanks != 0)
				return q + std::countr_zero(blanks) / 4;
	}
	for (; end - p >= static_cast<std::ptrdiff_t>(neonlanes); p += neonlanes)
		if (const std::uint64_t blanks = nibblemask(blanks16(load16(p))); blanks != 0)
			return p + std::countr_zero(blanks) / 4;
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

// Both rows of the digest over a quarter of a group, from its 16 bytes
// and the key's words for them: each 64-bit lane's two words multiplied.
static void digest16(uint64x2_t &row0, uint64x2_t &row1, uint8x16_t bytes, const std::uint32_t *key)
{
	const uint32x4_t words = vreinterpretq_u32_u8(bytes);
	const uint64x2_t a = vreinterpretq_u64_u32(vaddq_u32(words, vld1q_u32(key)));
	const uint64x2_t b = vreinterpretq_u64_u32(vaddq_u32(words, vld1q_u32(key + rowshift)));
	row0 = vmlal_u32(row0, vmovn_u64(a), vshrn_n_u64(a, 32));
	row1 = vmlal_u32(row1, vmovn_u64(b), vshrn_n_u64(b, 32));
}

static digest digestof(uint64x2_t row0, uint64x2_t row1)
{
	return {{vgetq_lane_u64(row0, 0) + vgetq_lane_u64(row0, 1), vgetq_lane_u64(row1, 0) + vgetq_lane_u64(row1, 1)}};
}

constexpr std::size_t groupquarters = groupbytes / neonlanes;

// One group of 64 readable bytes: digests those before its first blank
// and gives that blank's index, or 64.
static std::size_t scangroupneon(const char *g, uint64x2_t &row0, uint64x2_t &row1, const std::uint32_t *key)
{
	static constexpr std::array<std::uint8_t, neonlanes> index = {0, 1, 2,  3,  4,  5,  6,  7,
	                                                              8, 9, 10, 11, 12, 13, 14, 15};
	std::array<uint8x16_t, groupquarters> quarters{};
	std::size_t stop = groupbytes;
	for (std::size_t q = 0; q < groupquarters; q++) {
		quarters[q] = load16(g + q * neonlanes);
		if (const std::uint64_t blanks = nibblemask(blanks16(quarters[q])); stop == groupbytes && blanks != 0)
			stop = q * neonlanes + static_cast<std::size_t>(std::countr_zero(blanks)) / 4;
	}
	if (stop == 0)
		return 0;
	for (std::size_t q = 0; q < groupquarters; q++) {
		const uint8x16_t at =
			vaddq_u8(vld1q_u8(index.data()), vdupq_n_u8(static_cast<std::uint8_t>(q * neonlanes)));
		const uint8x16_t keep = vcltq_u8(at, vdupq_n_u8(static_cast<std::uint8_t>(stop)));
		digest16(row0, row1, vandq_u8(quarters[q], keep), key + q * neonlanes / 4);
	}
	return stop;
}

static const char *scanchunkneon(const char *p, const char *end, digest &d)
{
	uint64x2_t row0 = vdupq_n_u64(0);
	uint64x2_t row1 = vdupq_n_u64(0);
	const std::uint32_t *key = digestkey.data();
	for (; end - p >= static_cast<std::ptrdiff_t>(groupbytes); p += groupbytes, key += groupwords) {
		// The least byte of a group clears it of blanks with one compare;
		// a group with a low byte gets the exact test.
		const uint8x16_t a = load16(p);
		const uint8x16_t b = load16(p + neonlanes);
		const uint8x16_t c = load16(p + 2 * neonlanes);
		const uint8x16_t e = load16(p + 3 * neonlanes);
		const uint8x16_t least = vminq_u8(vminq_u8(a, b), vminq_u8(c, e));
		if (vmaxvq_u8(vcleq_u8(least, vdupq_n_u8(' '))) != 0)
			break;
		digest16(row0, row1, a, key);
		digest16(row0, row1, b, key + neonlanes / 4);
		digest16(row0, row1, c, key + 2 * neonlanes / 4);
		digest16(row0, row1, e, key + 3 * neonlanes / 4);
	}
	for (;; p += groupbytes, key += groupwords) {
		const auto n = std::min(groupbytes, static_cast<std::size_t>(end - p));
		std::size_t stop = 0;
		if (n == groupbytes) {
			stop = scangroupneon(p, row0, row1, key);
		} else if (n > 0) {
			// Zeros, which are no blanks, pad the last group.
			std::array<char, groupbytes> group{};
			std::memcpy(group.data(), p, n);
			stop = std::min(n, scangroupneon(group.data(), row0, row1, key));
		}
		if (stop < groupbytes) {
			d = digestof(row0, row1);
			return p + stop;
		}
	}
}

static digest copypieceneon(const char *from, std::size_t n, char *to, const std::uint32_t *key)
{
	uint64x2_t row0 = vdupq_n_u64(0);
	uint64x2_t row1 = vdupq_n_u64(0);
	std::size_t i = 0;
	for (; i + neonlanes <= n; i += neonlanes, key += neonlanes / 4) {
		const uint8x16_t bytes = load16(from + i);
		vst1q_u8(reinterpret_cast<std::uint8_t *>(to + i), bytes);
		digest16(row0, row1, bytes, key);
	}
	if (i < n) {
		std::array<char, neonlanes> quarter{};
		std::memcpy(quarter.data(), from + i, n - i);
		std::memcpy(to + i, quarter.data(), n - i);
		digest16(row0, row1, load16(quarter.data()), key);
		i += neonlanes;
		key += neonlanes / 4;
	}
	// The rest of the last group, zeros.
	for (; i % groupbytes != 0; i += neonlanes, key += neonlanes / 4)
		digest16(row0, row1, vdupq_n_u8(0), key);
	return digestof(row0, row1);
}

static char *packpieces(uint8x16_t pairs, unsigned twobytes, char *out)
{
	const uint8x16_t shuffle = vld1q_u8(packings.shuffles[twobytes].data());
	vst1q_u8(reinterpret_cast<std::uint8_t *>(out), vqtbl1q_u8(pairs, shuffle));
	return out + packings.lengths[twobytes];
}

// The pieces of 16 positions from their last bytes, of which those set in
// `twobytes` follow a '1': a bit for each two-byte piece, positions 0-7
// and 8-15 apart.
static char *writepieces(uint8x16_t last, uint8x16_t twobytes, char *out)
{
	static constexpr std::array<std::uint8_t, neonlanes> bits = {1, 2, 4, 8, 16, 32, 64, 128,
	                                                             1, 2, 4, 8, 16, 32, 64, 128};
	const uint8x16_t mask = vandq_u8(twobytes, vld1q_u8(bits.data()));
	out = packpieces(vzip1q_u8(vdupq_n_u8('1'), last), vaddv_u8(vget_low_u8(mask)), out);
	return packpieces(vzip2q_u8(vdupq_n_u8('1'), last), vaddv_u8(vget_high_u8(mask)), out);
}

// Exact for every byte, as digitvalue is: what the raw sum below falls
// back on.
static char *sumdigitsneonexact(const char *lng, const char *shrt, std::size_t count, char *out)
{
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes) {
		const uint8x16_t sum = vaddq_u8(digitvalues16(load16(lng + i)), digitvalues16(load16(shrt + i)));
		const uint8x16_t twobytes = vcgtq_u8(sum, vdupq_n_u8(9));
		const uint8x16_t last = vaddq_u8(vsubq_u8(sum, vandq_u8(twobytes, vdupq_n_u8(10))), vdupq_n_u8('0'));
		out = writepieces(last, twobytes, out);
	}
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

// The raw bytes' sum, checked once at the end from the least and the most
// byte seen: nullptr where one was not a digit.
static char *sumdigitsneonraw(const char *lng, const char *shrt, std::size_t count, char *out)
{
	uint8x16_t least = vdupq_n_u8('0');
	uint8x16_t most = vdupq_n_u8('9');
	std::size_t i = 0;
	for (; i + neonlanes <= count; i += neonlanes) {
		const uint8x16_t a = load16(lng + i);
		const uint8x16_t b = load16(shrt + i);
		least = vminq_u8(least, vminq_u8(a, b));
		most = vmaxq_u8(most, vmaxq_u8(a, b));
		const uint8x16_t raw = vaddq_u8(a, b);
		const uint8x16_t twobytes =
			vcgtq_u8(raw, vdupq_n_u8(static_cast<std::uint8_t>(rawzero + firsttwobytes - 1)));
		const uint8x16_t last = vsubq_u8(vsubq_u8(raw, vandq_u8(twobytes, vdupq_n_u8(10))),
		                                 vdupq_n_u8(static_cast<std::uint8_t>(rawzero - '0')));
		out = writepieces(last, twobytes, out);
	}
	if (vminvq_u8(least) < '0' || vmaxvq_u8(most) > '9')
		return nullptr;
	return sumdigitsscalar(lng + i, shrt + i, count - i, out);
}

[[maybe_unused]] constexpr kernels neonkernels{
	.name = "neon",
	.needs = "neon",
	.findblank = findblankneon,
	.skipblanks = skipblanksneon,
	.paddigits = paddigitsneon,
	.sumdigits = rawelseexact<sumdigitsneonraw, sumdigitsneonexact>,
	.scanchunk = scanchunkneon,
	.copypiece = copypieceneon,
	.lanes = neonlanes,
};

#endif // __aarch64__
// ======== end of Kernels: NEON (aarch64) ========

// ======== Kernels: the one dispatch ========

// The sets this build may run, widest first; a build of one set alone,
// for its benchmarks, has only that one.
static constexpr const kernels *candidates[] = {
#if defined(DIGITSUM_KERNELS_SCALAR)
	&scalarkernels,
#elif defined(DIGITSUM_KERNELS_AVX512)
	&avx512kernels,
#elif defined(DIGITSUM_KERNELS_AVX2)
	&avx2kernels,
#elif defined(DIGITSUM_KERNELS_NEON)
	&neonkernels,
#else
#if defined(__aarch64__)
	&neonkernels,
#endif // __aarch64__
#if defined(__x86_64__)
	&avx512kernels,
#endif // __x86_64__
#if defined(__x86_64__) || defined(__i386__)
	&avx2kernels,
#endif // x86
	&scalarkernels,
#endif // DIGITSUM_KERNELS_*
};

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::all_of(std::begin(candidates), std::end(candidates),
                          [](const kernels *set) { return knownfeatures(set->needs); }),
              "a set needs a feature the list of x86 features does not know");

static constexpr bool runs(const kernels &set, const x86answers &asked)
{
	return runsset(asked, set.needs);
}

// The one dispatch: the first candidate the processor runs, or nullptr
// where it runs none, as a build of one set alone may find.
static constexpr const kernels *kernelsfor(const x86answers &asked)
{
	for (const kernels *set : candidates)
		if (runs(*set, asked))
			return set;
	return nullptr;
}

static const kernels *const chosen = kernelsfor(askprocessor());

// What the kernels are called through; a build whose one set the
// processor lacks says so at start and runs none of them.
static const kernels &fastest = chosen != nullptr ? *chosen : *candidates[0];

static bool lacksset()
{
	return chosen == nullptr;
}
#else
// Every aarch64 processor has Advanced SIMD, and every one the scalar set.
static const kernels &fastest = *candidates[0];

static constexpr bool lacksset()
{
	return false;
}
#endif // x86

// ======== end of Kernels: the one dispatch ========

// ======== Input: what is kept of it, and why it stops ========
// A regular file is used where it lies, every chunk of it proven before
// it is summed; anything else is read once.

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
// stay where the mapping put them, and only a few chunks at a time are
// copied out to be proven and summed; read, each read lands in one fixed
// buffer, and the operands are kept packed, two digits a byte.
struct input {
	char *buf = nullptr;             // page-aligned; read-only when mapped
	std::size_t pos = 0;             // next byte to look at
	std::size_t end = 0;             // bytes read or mapped
	unsigned char *packed = nullptr; // the operands read, as digit values
	std::size_t packedcap = 0;       // bytes
	std::size_t values = 0;          // digit values held
	bool mapped = false;
	inputstop stop;
	off_t origin = 0;           // where buf starts in a mapped file
	bool sharesoutput = false;  // standard output is this very file
	bool terminal = false;      // a terminal, which may hand over whole lines
	bool operands = true;       // still reading the operands
	digest *digests = nullptr;  // of each chunk of the operands, as their scan saw it
	std::size_t chunks = 0;     // digests taken
	char *copies = nullptr;     // a chunk's room for each operand, copied into, proven and summed from
	std::size_t worklength = 0; // of the copies and digests, mapped as one

	input() = default;
	input(const input &) = delete;
	input &operator=(const input &) = delete;
	~input();
};

// ======== end of Input: what is kept of it, and why it stops ========

// ======== Input: the mapping and SIGBUS ========

// The mapping of standard input, for the handler of SIGBUS, and what the
// handler found.
static char *mapstart = nullptr;
static std::size_t maplength = 0;
static off_t mapoffset = 0;
static volatile std::sig_atomic_t inputchanged = 0;
static volatile std::sig_atomic_t inputerror = 0;

// What SIGBUS did before the handler took it: put back once the mapping
// is gone, and followed for a SIGBUS that is not the mapping's. A
// parent's "ignore" survives exec, where a handler does not.
static struct sigaction busbefore;
static volatile std::sig_atomic_t busignored = 0;

// A length of whole huge pages lets the kernel place a buffer on a
// huge-page boundary, so that every one of its huge pages is whole; off
// the boundary, and wherever mremap moves it, it would get small ones.
constexpr std::size_t hugepage = std::size_t{2} << 20;

// What the handler of SIGBUS covers and reads at once when the mapping
// cannot supply a page: a run of pages, not one, so that however the
// file's readable and unreadable pages alternate, the mapping breaks into
// at most one piece per run, never one per page.
constexpr std::size_t repairrun = hugepage;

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
		passon(signal, busignored != 0);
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

// Read before the handler goes in, so that a SIGBUS sent meanwhile finds
// the parent's choice already known.
static void takesigbus()
{
	sigaction(SIGBUS, nullptr, &busbefore);
	busignored = busbefore.sa_handler == SIG_IGN ? 1 : 0;
	struct sigaction action {};
	action.sa_sigaction = onbuserror;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	sigaction(SIGBUS, &action, nullptr);
}

// Why what has been taken from standard input can no longer be trusted,
// if it cannot: a read that failed, a page of the mapping that could not
// be read, or a file cut short under it. A change of the bytes themselves
// is the digests' to see.
static inputstop trouble(const input &in)
{
	if (failed(in.stop))
		return in.stop;
	if (inputerror != 0)
		return {stopcause::readerror, inputerror};
	if (inputchanged != 0)
		return {stopcause::changed};
	return {};
}

// ======== end of Input: the mapping and SIGBUS ========

// ======== Input: how it is taken, decided once ========

// What the system reports of standard input, all that the choice of how
// to take it rests on.
struct inputfacts {
	bool regular = false;
	bool sharesoutput = false; // standard output is this very file
	off_t size = 0;
	off_t offset = -1;       // where standard input stands
	bool busblocked = false; // by the parent, as a mask survives exec
	bool holes = false;      // a tmpfs file with a hole past the offset
	bool keyed = false;      // the system gave the digests' key
	bool mapped = false;     // the system gave the mapping and the room to check it
};

// Why standard input is used in place, or read as a pipe is.
enum class inputreason {
	inplace,      // mapped, each chunk proven against its scan's digest before use
	notregular,   // a pipe, a terminal, a socket, a device
	sharesoutput, // written where it is read, the result would overtake the operands in a mapping
	nosize,       // nothing past the offset, or no size at all, as /proc files
	busblocked,   // a page the mapping cannot supply would kill, not be heard
	holes,        // reading a hole through a mapping would fill it, on tmpfs
	nokey,        // nothing to key the digests with
	unmappable,   // the system refuses the mapping, or the room to check it
};

struct inputuse {
	inputreason why;
	constexpr bool inplace() const { return why == inputreason::inplace; }
};

// How standard input is taken: in place where the checks can run, and
// read once otherwise, each byte used once, so that the result is always
// the sum of bytes the scan saw.
static constexpr inputuse chooseinput(const inputfacts &f)
{
	if (!f.regular)
		return {inputreason::notregular};
	if (f.sharesoutput)
		return {inputreason::sharesoutput};
	if (f.offset < 0 || f.size <= f.offset)
		return {inputreason::nosize};
	if (f.busblocked)
		return {inputreason::busblocked};
	if (f.holes)
		return {inputreason::holes};
	if (!f.keyed)
		return {inputreason::nokey};
	if (!f.mapped)
		return {inputreason::unmappable};
	return {inputreason::inplace};
}

// The file is asked itself: space reserved past its end hides holes from
// its block count.
static bool hasholes(off_t offset, off_t size)
{
	struct statfs fs {};
	if (fstatfs(STDIN_FILENO, &fs) != 0 || fs.f_type != TMPFS_MAGIC)
		return false;
	const off_t hole = lseek(STDIN_FILENO, offset, SEEK_HOLE);
	lseek(STDIN_FILENO, offset, SEEK_SET);
	return hole < size;
}

// Fresh for each run and never shown, so that no writer can aim at it:
// only as many words as the longest chunk of `rest` bytes needs.
static bool takekey(std::uintmax_t rest)
{
	const std::uintmax_t words =
		std::min<std::uintmax_t>(keywords, (rest + groupbytes - 1) / groupbytes * groupwords + rowshift);
	auto *to = reinterpret_cast<unsigned char *>(digestkey.data());
	const std::size_t bytes = static_cast<std::size_t>(words) * sizeof(std::uint32_t);
	for (std::size_t got = 0; got < bytes;) {
		const ssize_t n = getrandom(to + got, bytes - got, 0);
		if (n > 0)
			got += static_cast<std::size_t>(n);
		else if (n == 0 || errno != EINTR)
			return false;
	}
	return true;
}

// A chunk of each operand at a time is copied out of the mapping.
constexpr std::size_t copyslots = 2;

// Maps the rest of the file, and beside it the room to check it: a
// digest for each chunk the two operands can have, each at most a part
// chunk more than its whole ones, and a chunk's room for each. False where
// the system refuses either.
static bool mapfile(input &in, off_t offset, std::uintmax_t rest)
{
	if (rest > SIZE_MAX / 2)
		return false;
	const std::size_t lead = static_cast<std::size_t>(offset) % pagesize;
	const std::size_t length = lead + static_cast<std::size_t>(rest);
	const std::size_t digests = (static_cast<std::size_t>(rest) / chunkbytes + 2) * sizeof(digest);
	const std::size_t work = pagealign(copyslots * chunkbytes + digests);
	void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, STDIN_FILENO, offset - static_cast<off_t>(lead));
	if (map == MAP_FAILED)
		return false;
	void *room = mmap(nullptr, work, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (room == MAP_FAILED) {
		munmap(map, length);
		return false;
	}
	mapstart = static_cast<char *>(map);
	maplength = length;
	mapoffset = offset - static_cast<off_t>(lead);
	in.copies = static_cast<char *>(room);
	in.digests = reinterpret_cast<digest *>(in.copies + copyslots * chunkbytes);
	in.worklength = work;
	in.buf = mapstart + lead;
	in.end = length - lead;
	in.origin = offset;
	return true;
}

// What the system reports of a regular file on standard input, and last
// the file mapped. The key and the mapping cost most, and are asked for
// only where the facts before them leave the mapping open, so that the
// choice never has one to undo.
static inputfacts lookatfile(input &in, const struct stat &file)
{
	inputfacts f;
	f.regular = true;
	struct stat out {};
	f.sharesoutput = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == file.st_dev && out.st_ino == file.st_ino;
	f.size = file.st_size;
	f.offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
	sigset_t blocked;
	sigemptyset(&blocked);
	f.busblocked = sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGBUS) == 1;
	// Whether the facts so far still leave the mapping open.
	const auto mappable = [&f] {
		inputfacts hopeful = f;
		hopeful.keyed = hopeful.mapped = true;
		return chooseinput(hopeful).inplace();
	};
	if (!mappable())
		return f;
	f.holes = hasholes(f.offset, f.size);
	if (!mappable())
		return f;
	const auto rest = static_cast<std::uintmax_t>(f.size - f.offset);
	f.keyed = takekey(rest);
	f.mapped = f.keyed && mapfile(in, f.offset, rest);
	return f;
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
		facts = lookatfile(in, st);
	in.sharesoutput = facts.sharesoutput;
	if (chooseinput(facts).inplace()) {
		takesigbus();
		in.mapped = true;
		in.stop = {stopcause::endofinput}; // nothing more to read: it is all there
		return;
	}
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
	if (mapped) {
		munmap(mapstart, maplength);
		munmap(copies, worklength);
		sigaction(SIGBUS, &busbefore, nullptr);
	} else if (buf != nullptr) {
		munmap(buf, readbuffer);
	}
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

// ======== end of Input: how it is taken, decided once ========

// ======== Input: reads, tokens and the final wait ========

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
	std::size_t chunk = 0;  // where mapped, the digest of its first chunk
};

// The token that starts at the next byte of a mapping, a chunk's scan at
// a time, each with its digest: empty where that byte is a blank.
static token scanmapped(input &in)
{
	const token t{in.pos, 0, in.chunks};
	for (;;) {
		const std::size_t limit = std::min(in.end, in.pos + chunkbytes);
		digest d;
		const auto stop =
			static_cast<std::size_t>(fastest.scanchunk(in.buf + in.pos, in.buf + limit, d) - in.buf);
		// A blank that starts a chunk ends the token before it.
		if (stop > in.pos)
			in.digests[in.chunks++] = d;
		in.pos = stop;
		if (stop < limit || stop == in.end)
			return {t.start, in.pos - t.start, t.chunk};
	}
}

// Skips blanks and takes the next token: where it lies in a mapping, and
// otherwise packed a read at a time after what is packed already.
static token readtoken(input &in)
{
	if (!skipover(in, fastest.skipblanks))
		return {in.pos, 0};
	if (in.mapped) {
		// A writer may turn the byte the skip stopped at into a blank before
		// the scan reads it: the scan's word stands, and the skip goes on.
		for (token t = scanmapped(in);; t = scanmapped(in))
			if (t.length > 0 || !skipover(in, fastest.skipblanks))
				return t.length > 0 ? t : token{in.pos, 0};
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

// ======== end of Input: reads, tokens and the final wait ========

// ======== Output: write(2), and how a failure is told ========
// The result in blocks, never held whole.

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

// ======== end of Output: write(2), and how a failure is told ========

// ======== Output: the block, and the hand-over into a pipe ========

// Positions written per write(2): a block, at most two bytes a position,
// is about a read block, and stays within a core's cache.
constexpr std::size_t blockpositions = std::size_t{1} << 19;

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

// ======== end of Output: the block, and the hand-over into a pipe ========

// ======== Output: the pieces of a block, from proven copies or unpacked operands ========

// The pieces of `count` positions: `lng` holds the long operand's digits
// of them all, `shrt` the short one's of all but the first `alone`, where
// the long operand is alone.
static char *makepieces(char *out, const char *lng, const char *shrt, std::size_t alone, std::size_t count)
{
	out = fastest.paddigits(lng, alone, out);
	return fastest.sumdigits(lng + alone, shrt, count - alone, out);
}

// Positions summed at a time from what was just copied of each operand,
// while it is in the nearest cache: a whole chunk copied before it is
// summed would have left it.
constexpr std::size_t copypositions = std::size_t{1} << 11;

// One operand's chunk as it is copied out of the mapping, a piece at a
// time, and its digest so far.
struct copying {
	char *copy = nullptr;
	std::size_t chunk = SIZE_MAX;
	std::size_t length = 0; // of the whole chunk
	std::size_t copied = 0;
	digest sofar;
};

// Copies chunk `k` of operand `t` on to at least byte `upto` of it, in
// whole groups, and proves it once it is whole: false where it differs
// from what the scan saw.
static bool copyupto(const input &in, const token &t, copying &c, std::size_t k, std::size_t upto)
{
	if (c.chunk != k) {
		c.chunk = k;
		c.length = std::min(chunkbytes, t.length - k * chunkbytes);
		c.copied = 0;
		c.sofar = {};
	}
	if (upto <= c.copied)
		return true;
	const std::size_t to = std::min(c.length, alignup(upto, groupbytes));
	const digest piece = fastest.copypiece(in.buf + t.start + k * chunkbytes + c.copied, to - c.copied,
	                                       c.copy + c.copied, digestkey.data() + c.copied / 4);
	for (std::size_t row = 0; row < piece.rows.size(); row++)
		c.sofar.rows[row] += piece.rows[row];
	c.copied = to;
	return c.copied < c.length || c.sofar == in.digests[t.chunk + k];
}

// The pieces of positions `from` to `stop` from copies of the operands'
// chunks, summed as they are copied; or nullptr where a chunk differs from
// what the scan saw. Every chunk the block touches is proven before the
// block is given back, so that nothing made from a changed one is ever
// written.
static char *makeproven(char *out, const input &in, token lng, token shrt, std::size_t from, std::size_t stop,
                        std::array<copying, copyslots> &copies)
{
	copying &l = copies[0];
	copying &s = copies[1];
	const std::size_t pad = lng.length - shrt.length;
	for (std::size_t p = from; p < stop;) {
		const std::size_t k = p / chunkbytes;
		std::size_t q = std::min({stop, (k + 1) * chunkbytes, p + copypositions});
		if (p < pad) {
			q = std::min(q, pad);
			if (!copyupto(in, lng, l, k, q - k * chunkbytes))
				return nullptr;
			out = fastest.paddigits(l.copy + (p - k * chunkbytes), q - p, out);
		} else {
			const std::size_t j = (p - pad) / chunkbytes;
			q = std::min(q, pad + (j + 1) * chunkbytes);
			if (!copyupto(in, lng, l, k, q - k * chunkbytes) ||
			    !copyupto(in, shrt, s, j, q - pad - j * chunkbytes))
				return nullptr;
			out = fastest.sumdigits(l.copy + (p - k * chunkbytes), s.copy + (p - pad - j * chunkbytes),
			                        q - p, out);
		}
		p = q;
	}
	// A chunk cut by the block's end is copied whole now, and its rest
	// summed from the copy in the next block.
	if (l.chunk != SIZE_MAX && !copyupto(in, lng, l, l.chunk, l.length))
		return nullptr;
	if (s.chunk != SIZE_MAX && !copyupto(in, shrt, s, s.chunk, s.length))
		return nullptr;
	return out;
}

// Makes the pieces of positions `from` to `stop` of the operands lined up
// at their right ends: from proven copies where they lie in a mapping, or
// unpacked a piece at a time beside the read buffer, wherever in a byte
// each starts. nullptr where a mapped chunk changed.
static char *makeblock(char *out, const input &in, token lng, token shrt, std::size_t from, std::size_t stop,
                       std::array<copying, copyslots> &copies)
{
	if (in.mapped)
		return makeproven(out, in, lng, shrt, from, stop, copies);
	const std::size_t pad = lng.length - shrt.length;
	const auto alone = [pad](std::size_t a, std::size_t b) { return a < pad ? std::min(b, pad) - a : 0; };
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

// ======== end of Output: the pieces of a block, from proven copies or unpacked operands ========

// ======== Output: the sum, a block at a time ========

// Writes the sum of the operands lined up at their right ends, each block
// only once all it was made from has been proven, or read without fault.
static int writesum(const input &in, char *block, token lng, token shrt)
{
	char *page = lng.length > blockpositions && ispipe(STDOUT_FILENO) ? mappage() : nullptr;
	std::array<copying, copyslots> copies;
	for (std::size_t slot = 0; slot < copyslots; slot++)
		copies[slot].copy = in.copies + slot * chunkbytes;
	for (std::size_t i = 0; i < lng.length;) {
		char *const start = page != nullptr ? page : block;
		const std::size_t stop = std::min(lng.length, i + (page != nullptr ? pagepositions : blockpositions));
		const char *end = makeblock(start, in, lng, shrt, i, stop, copies);
		i = stop;
		if (const inputstop why = trouble(in); failed(why))
			return tell(why);
		if (end == nullptr)
			return tell({stopcause::changed});
		const auto n = static_cast<std::size_t>(end - start);
		if (!(page != nullptr ? handover(page, start, n) : writeall(start, n)))
			return fail("write error", std::strerror(errno));
	}
	return 0;
}

// ======== end of Output: the sum, a block at a time ========

// ======== Entry ========

// The tests and the benchmark compile this file in, and call the entry
// by a name of their own.
#ifdef DIGITSUM_INCLUDED
[[maybe_unused]] static int digitsummain()
#else
int main()
#endif // DIGITSUM_INCLUDED
{
	if (lacksset()) {
		std::fprintf(stderr, "digitsum: this build needs %s, which this processor lacks\n", fastest.name);
		return 1;
	}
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
	if (const inputstop stop = trouble(in); failed(stop))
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
