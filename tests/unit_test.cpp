// The program's own helpers, compiled from its source with the entry renamed.
#define main digitsummain
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file
#undef main

#include "testing.hpp"
#include "twins.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The sizes that testing.hpp copies for the tests of the built program are
// the program's own: a change here that leaves them behind stops the build.
static_assert(digitsumtest::readblock == readblock);
static_assert(digitsumtest::blockpositions == blockpositions);
static_assert(digitsumtest::unpackpositions == unpackpositions);
static_assert(digitsumtest::terminalline == terminalline);
static_assert(digitsumtest::pagepositions == pagepositions);
#if defined(__x86_64__) || defined(__i386__)
static_assert(digitsumtest::avx2lanes == avx2lanes);
#endif // x86

namespace {

using namespace std::string_view_literals;

struct conversion {
	std::string_view text;
	int value;
};

TEST(StrToInt, FollowsTheAtoiRule)
{
	const conversion cases[] = {
		conversion{"7", 7},
		conversion{"0", 0},
		conversion{"9", 9},
		conversion{"a", 0},
		conversion{"+", 0},
		conversion{"-", 0},
		conversion{"\x80", 0},
		conversion{"\xff", 0},
		conversion{"\0"sv, 0},
		conversion{"/", 0},
		conversion{":", 0},
		conversion{" ", 0},
		conversion{"", 0},
		conversion{"  \t\n\v\f\r42", 42},
		conversion{"+17", 17},
		conversion{"-17", -17},
		conversion{"--1", 0},
		conversion{"+-1", 0},
		conversion{"- 1", 0},
		conversion{"12abc", 12},
		conversion{"12 34", 12},
		conversion{"007", 7},
		conversion{"\2405", 0}, // 0xa0 then 5: 0xa0 is no C-locale blank
		conversion{"2147483647", INT_MAX},
		conversion{"-2147483648", INT_MIN},
		conversion{"2147483648", INT_MAX},
		conversion{"-2147483649", INT_MIN},
		conversion{"99999999999999999999999", INT_MAX},
		conversion{"-99999999999999999999999", INT_MIN},
	};
	for (const conversion &c : cases)
		EXPECT_EQ(strtoint(c.text), c.value) << "text \"" << c.text << "\"";
}

// The ends of int, at compile time, where a text one byte too short for
// them is an error rather than a write past its end that may read back
// right.
static_assert(inttostr(INT_MIN).view() == "-2147483648"sv);
static_assert(inttostr(INT_MAX).view() == "2147483647"sv);

TEST(IntToStr, GivesRadixTenText)
{
	const std::pair<int, std::string_view> cases[] = {
		{0, "0"},
		{9, "9"},
		{10, "10"},
		{18, "18"},
		{-3, "-3"},
		{INT_MAX, "2147483647"},
		{INT_MIN, "-2147483648"},
	};
	for (const auto &[value, text] : cases)
		EXPECT_EQ(inttostr(value).view(), text) << "value " << value;
}

// The table the kernels take their pieces from is inttostr's text of each
// position sum.
TEST(Pieces, AreIntToStrsOwnTexts)
{
	for (int sum = 0; sum <= maxsum; sum++) {
		const piece &p = pieces[static_cast<std::size_t>(sum)];
		const numbertext text = inttostr(sum);
		EXPECT_EQ(std::string(1, p.first) + (p.length == 2 ? std::string(1, p.last) : ""), text.view())
			<< "sum " << sum;
		EXPECT_EQ(p.last, text.view().back()) << "sum " << sum;
	}
}

// Operands read are packed a read at a time, each read's bytes after
// what is packed already, which may end in the middle of a byte; they are
// unpacked a piece at a time from wherever a piece starts. Every split of
// a text of odd bytes and digits, packed from an odd or an even value on,
// must unpack from every start to what digitvalue says each byte adds.
TEST(Packing, GivesBackEachBytesDigitFromAnyStart)
{
	std::mt19937_64 rng(71);
	std::string text(45, '0');
	for (char &c : text)
		c = rng() % 4 == 0 ? digitsumtest::oddbytes[rng() % digitsumtest::oddbytes.size()]
		                   : static_cast<char>('0' + rng() % 10);
	for (const std::size_t at : {std::size_t{0}, std::size_t{1}}) {
		for (std::size_t split = 0; split <= text.size(); split++) {
			std::vector<unsigned char> packed((at + text.size()) / 2 + 1, 0);
			packdigits(text.data(), split, packed.data(), at);
			packdigits(text.data() + split, text.size() - split, packed.data(), at + split);
			for (std::size_t from = 0; from <= text.size(); from++) {
				std::string out(text.size() - from, '?');
				unpackdigits(packed.data(), at + from, out.size(), out.data());
				std::string expected;
				for (const char c : std::string_view(text).substr(from))
					expected += static_cast<char>('0' + digitvalue(c));
				EXPECT_EQ(out, expected)
					<< "\"" << digitsumtest::escaped(text) << "\" packed from value " << at
					<< " in two pieces split at " << split << ", unpacked from " << from;
			}
		}
	}
}

} // namespace

// Names a path in the test report rather than dumping its bytes.
namespace digitsumtest {
void PrintTo(const fastpath &path, std::ostream *out)
{
	*out << path.name;
}
} // namespace digitsumtest

// The fast paths against their scalar twins.
namespace {

using namespace digitsumtest;

constexpr std::uint64_t seed = 20261224;

// Mostly digits, so that the sums and both piece widths are exercised, with
// blanks, NUL, signs, letters and high bytes mixed in.
std::string randomtext(std::mt19937_64 &rng, std::size_t size)
{
	static const std::string others = std::string(blanks) + std::string(oddbytes);
	std::string text(size, '0');
	for (char &c : text) {
		const std::uint64_t roll = rng() % 16;
		c = roll < 12 ? static_cast<char>('0' + rng() % 10) : others[rng() % others.size()];
	}
	return text;
}

// Operands sized around every block that a fast path works in.
std::vector<std::size_t> awkwardsizes()
{
	std::vector<std::size_t> sizes;
	for (std::size_t n = 0; n <= 70; n++)
		sizes.push_back(n);
	for (const std::size_t block : {64U, 96U, 128U, 256U, 1024U, 4096U})
		for (std::size_t n = block - 1; n <= block + 1; n++)
			sizes.push_back(n);
	return sizes;
}

// How standard input is taken, from what the system reports of it: a
// file that can be mapped and checked, with one fact changed in each row.
TEST(Input, ChoosesHowToTakeItFromWhatTheSystemReports)
{
	inputfacts usable;
	usable.regular = true;
	usable.size = 10'000;
	usable.offset = 0;
	usable.keyed = true;
	usable.mapped = true;
	struct row {
		std::string what;
		std::function<void(inputfacts &)> change;
		inputreason why;
	};
	const row rows[] = {
		{"a file mapped and keyed", [](inputfacts &) {}, inputreason::inplace},
		{"its last byte left", [](inputfacts &f) { f.offset = 9'999; }, inputreason::inplace},
		{"a pipe, a terminal, a socket, a device", [](inputfacts &f) { f.regular = false; },
	         inputreason::notregular},
		{"standard output is the file", [](inputfacts &f) { f.sharesoutput = true; },
	         inputreason::sharesoutput},
		{"no size, as /proc files", [](inputfacts &f) { f.size = 0; }, inputreason::nosize},
		{"the offset at the end", [](inputfacts &f) { f.offset = 10'000; }, inputreason::nosize},
		{"the offset past the end", [](inputfacts &f) { f.offset = 20'000; }, inputreason::nosize},
		{"no offset", [](inputfacts &f) { f.offset = -1; }, inputreason::nosize},
		{"SIGBUS blocked by the parent", [](inputfacts &f) { f.busblocked = true; }, inputreason::busblocked},
		{"a hole on tmpfs", [](inputfacts &f) { f.holes = true; }, inputreason::holes},
		{"no random key", [](inputfacts &f) { f.keyed = false; }, inputreason::nokey},
		{"the mapping refused", [](inputfacts &f) { f.mapped = false; }, inputreason::unmappable},
	};
	for (const row &r : rows) {
		inputfacts f = usable;
		r.change(f);
		const inputuse use = chooseinput(f);
		EXPECT_EQ(static_cast<int>(use.why), static_cast<int>(r.why)) << r.what;
		EXPECT_EQ(use.inplace(), r.why == inputreason::inplace) << r.what;
	}
}

// The digest of a chunk of random digits, under several keys, against
// the changes a writer could make: each byte to another digit, each two
// neighbours swapped, and the chunk's bytes replaced by another chunk's
// or moved on by one. None may go unseen.
TEST(Digest, SeesEveryChangeOfAChunk)
{
	const std::string operand = digitsumtest::randomdigits(8 * chunkbytes + 1, seed);
	const auto of = [](std::string_view bytes) { return copywith(fastest.copypiece, bytes).second; };
	for (const std::uint64_t key : {seed, seed + 1, seed + 2}) {
		keydigests(key);
		std::string chunk = operand.substr(0, chunkbytes);
		const digest before = of(chunk);
		for (std::size_t at = 0; at < chunk.size(); at++) {
			const char was = chunk[at];
			chunk[at] = static_cast<char>('0' + (static_cast<std::size_t>(was - '0') + 1 + at % 9) % 10);
			ASSERT_NE(of(chunk).rows, before.rows) << "byte " << at << " changed, key " << key;
			chunk[at] = was;
			if (at + 1 < chunk.size() && chunk[at] != chunk[at + 1]) {
				std::swap(chunk[at], chunk[at + 1]);
				ASSERT_NE(of(chunk).rows, before.rows)
					<< "bytes " << at << " and " << at + 1 << " swapped, key " << key;
				std::swap(chunk[at], chunk[at + 1]);
			}
		}
		for (std::size_t k = 1; k < 8; k++)
			EXPECT_NE(of(operand.substr(k * chunkbytes, chunkbytes)).rows, before.rows)
				<< "chunk " << k << " in the place of the first, key " << key;
		EXPECT_NE(of(operand.substr(1, chunkbytes)).rows, before.rows)
			<< "the chunk moved on by one, key " << key;
	}
}

// What the program relies on: the scan's digest of a token is the copy's
// of the same bytes, wherever the token ends in a group, blank or chunk's
// end, and however the copy is cut into pieces of whole groups.
TEST(Digest, IsTakenAlikeByTheScanAndTheCopy)
{
	keydigests(seed);
	const std::string digits = digitsumtest::randomdigits(chunkbytes, seed);
	std::vector<std::size_t> lengths = awkwardsizes();
	std::erase_if(lengths, [](std::size_t n) { return n > chunkbytes; });
	lengths.insert(lengths.end(), {chunkbytes - 1, chunkbytes});
	for (const std::size_t n : lengths) {
		for (const std::string_view after : {" 1", "\n", ""}) {
			const std::string text = digits.substr(0, n) + std::string(after);
			const auto [stop, scanned] = scanwith(scanchunkscalar, text);
			ASSERT_EQ(stop, static_cast<std::ptrdiff_t>(n)) << n << " digits, then '" << after << "'";
			const auto [copy, copied] = copywith(copypiecescalar, digits.substr(0, n));
			EXPECT_EQ(copy, digits.substr(0, n)) << "the copy of " << n << " digits";
			EXPECT_EQ(scanned.rows, copied.rows) << n << " digits, then '" << after << "'";
			const std::size_t groups = n / groupbytes;
			const std::vector<std::size_t> cuts = {groups / 3 * groupbytes, groups / 2 * groupbytes,
			                                       groups * groupbytes};
			EXPECT_EQ(scanned.rows, copiedinpieces(copypiecescalar, digits.substr(0, n), cuts).rows)
				<< n << " digits copied in pieces cut after groups " << groups / 3 << ", " << groups / 2
				<< " and " << groups;
		}
	}
}

// The program runs the widest fast path that the processor has.
TEST(Dispatch, ChoosesTheWidestPathTheProcessorHas)
{
	const kernels *expected = widestpath();
	EXPECT_EQ(&fastest, expected != nullptr ? expected : &scalarkernels)
		<< (expected != nullptr ? "the processor has a fast path" : "the processor has none");
}

// Each fast path built for this architecture, run where the processor has
// it; where it does not, its tests skip and say so, so that a path that
// went untested shows in the test report.
class FastPaths : public testing::TestWithParam<fastpath> {
protected:
	void SetUp() override
	{
		if (!GetParam().runs)
			GTEST_SKIP() << "this processor lacks " << GetParam().needs << ": the " << GetParam().name
				     << " path went untested";
		keydigests(seed);
	}

	// Where each finder stops, from every start in the first 64 bytes.
	void expectsamestops(const std::string &text, const std::string &what) const
	{
		for (std::size_t start = 0; start <= std::min<std::size_t>(text.size(), 64); start++) {
			ASSERT_EQ(stopof(fast->findblank, text, start), stopof(findblankscalar, text, start))
				<< "findblank from " << start << " in " << what;
			ASSERT_EQ(stopof(fast->skipblanks, text, start), stopof(skipblanksscalar, text, start))
				<< "skipblanks from " << start << " in " << what;
			const auto [stop, scanned] = scanwith(fast->scanchunk, text, start);
			const auto [twinstop, twinscanned] = scanwith(scanchunkscalar, text, start);
			ASSERT_EQ(stop, twinstop) << "scanchunk from " << start << " in " << what;
			ASSERT_EQ(scanned.rows, twinscanned.rows)
				<< "scanchunk's digest from " << start << " in " << what;
		}
	}

	const kernels *fast = GetParam().set;
};

TEST_P(FastPaths, AgreesWithScalarOnRandomText)
{
	for (const std::size_t size : awkwardsizes()) {
		std::mt19937_64 rng(seed + size);
		const std::string what =
			"random text of " + std::to_string(size) + " bytes, seed " + std::to_string(seed + size);
		const std::string lng = randomtext(rng, size);
		const std::string shrt = randomtext(rng, size);
		ASSERT_EQ(sumwith(fast->sumdigits, lng, shrt), sumwith(sumdigitsscalar, lng, shrt))
			<< "sumdigits on " << what;
		ASSERT_EQ(padwith(fast->paddigits, lng), padwith(paddigitsscalar, lng)) << "paddigits on " << what;
		expectsamestops(lng, what);
	}
}

TEST_P(FastPaths, AgreesOnEveryByteInEveryLane)
{
	const std::string digits = randomdigits(2 * fast->lanes + 3, seed);
	for (std::size_t lane = 0; lane < digits.size(); lane++) {
		for (int byte = 0; byte < 256; byte++) {
			std::string odd = digits;
			odd[lane] = static_cast<char>(byte);
			const std::string what = "byte " + std::to_string(byte) + " at " + std::to_string(lane);
			ASSERT_EQ(sumwith(fast->sumdigits, odd, digits), sumwith(sumdigitsscalar, odd, digits))
				<< "sumdigits, long, " << what;
			ASSERT_EQ(sumwith(fast->sumdigits, digits, odd), sumwith(sumdigitsscalar, digits, odd))
				<< "sumdigits, short, " << what;
			ASSERT_EQ(padwith(fast->paddigits, odd), padwith(paddigitsscalar, odd))
				<< "paddigits, " << what;
			expectsamestops(odd, "digits with " + what);
			std::string blanks(digits.size(), ' ');
			blanks[lane] = static_cast<char>(byte);
			expectsamestops(blanks, "blanks with " + what);
		}
	}
}

// A sum may take the operands' raw bytes and check them only at the end of
// the call, redoing it exactly where one was not a digit: an odd byte at
// any position of several steps, in either operand, must give the scalar
// twin's pieces, the whole call of them. '/' and ':' in the same position
// add up as '0' and '9' do, so a check of the sum alone passes them.
TEST_P(FastPaths, SumsAnOddByteAnywhereAsTheScalarTwinDoes)
{
	const std::string digits = randomdigits(5 * fast->lanes + 3, seed);
	const std::string shifted = randomdigits(digits.size(), seed + 1);
	constexpr int digit = -1; // the position keeps its digit
	struct oddpair {
		std::string_view what;
		int lng;
		int shrt;
	};
	std::vector<oddpair> pairs = {{"'/' over ':'", '/', ':'}, {"':' over '/'", ':', '/'}};
	for (const char odd : oddbytes) {
		pairs.push_back({"odd byte in the long operand", static_cast<unsigned char>(odd), digit});
		pairs.push_back({"odd byte in the short operand", digit, static_cast<unsigned char>(odd)});
	}
	for (std::size_t at = 0; at < digits.size(); at++) {
		for (const oddpair &pair : pairs) {
			std::string lng = digits;
			std::string shrt = shifted;
			if (pair.lng != digit)
				lng[at] = static_cast<char>(pair.lng);
			if (pair.shrt != digit)
				shrt[at] = static_cast<char>(pair.shrt);
			ASSERT_EQ(sumwith(fast->sumdigits, lng, shrt), sumwith(sumdigitsscalar, lng, shrt))
				<< pair.what << " at " << at << " (byte " << +static_cast<unsigned char>(lng[at])
				<< " over " << +static_cast<unsigned char>(shrt[at]) << ")\nlong:  " << lng
				<< "\nshort: " << shrt;
		}
	}
}

// A token longer than a few of the widest finder's steps (256 bytes), with
// one odd byte anywhere in it: a blank must be found wherever it lies, and
// no other byte may pass for one.
TEST_P(FastPaths, FindsABlankAnywhereInALongToken)
{
	constexpr std::size_t longtoken = 5 * 256 + 3;
	const std::string digits = randomdigits(longtoken, seed);
	for (std::size_t at = 0; at < digits.size(); at++) {
		for (int byte = 0; byte < 256; byte++) {
			std::string odd = digits;
			odd[at] = static_cast<char>(byte);
			ASSERT_EQ(stopof(fast->findblank, odd), stopof(findblankscalar, odd))
				<< "findblank, byte " << byte << " at " << at << " of " << longtoken << " digits";
			// The scan's shortcut passes over bytes above ' ' only.
			if (byte > ' ' && byte != '/' && byte != ':' && byte != 0x7f && byte != 0x80 && byte != 0xff)
				continue;
			const auto [stop, scanned] = scanwith(fast->scanchunk, odd);
			const auto [twinstop, twinscanned] = scanwith(scanchunkscalar, odd);
			ASSERT_EQ(stop, twinstop) << "scanchunk, byte " << byte << " at " << at;
			ASSERT_EQ(scanned.rows, twinscanned.rows)
				<< "scanchunk's digest, byte " << byte << " at " << at;
		}
	}
}

TEST_P(FastPaths, WritesEveryPieceWidthInEveryPosition)
{
	// All nine-plus-nine sums in every lane, against a sum of all nines.
	for (int first = 0; first <= 9; first++) {
		for (int second = 0; second <= 9; second++) {
			for (std::size_t lane = 0; lane < fast->lanes; lane++) {
				std::string lng(fast->lanes, '9');
				std::string shrt(fast->lanes, '9');
				lng[lane] = static_cast<char>('0' + first);
				shrt[lane] = static_cast<char>('0' + second);
				ASSERT_EQ(sumwith(fast->sumdigits, lng, shrt), sumwith(sumdigitsscalar, lng, shrt))
					<< first << "+" << second << " at " << lane;
			}
		}
	}
}

// Every length of a few groups and of a whole chunk, into a buffer just
// as long, from random text, at the start of a chunk and as a piece that
// ends it: the same bytes, and the scalar twin's digest.
TEST_P(FastPaths, CopiesAChunkWithItsDigest)
{
	std::vector<std::size_t> lengths = awkwardsizes();
	std::erase_if(lengths, [](std::size_t n) { return n > chunkbytes; });
	lengths.insert(lengths.end(), {chunkbytes - 1, chunkbytes});
	for (const std::size_t n : lengths) {
		std::mt19937_64 rng(seed + n);
		const std::string text = randomtext(rng, n);
		// From the chunk's start, and as a piece further on in it.
		for (const std::size_t group : {std::size_t{0}, (chunkbytes - n) / groupbytes}) {
			const auto [copy, copied] = copywith(fast->copypiece, text, group);
			ASSERT_EQ(copy, text) << "copypiece of " << n << " bytes from group " << group;
			ASSERT_EQ(copied.rows, copywith(copypiecescalar, text, group).second.rows)
				<< "copypiece's digest of " << n << " bytes from group " << group;
		}
	}
}

#if defined(__x86_64__)
// The AVX-512 sum takes plain digits from their raw bytes itself, at every
// length: a check that always sent the call to the exact twin would give
// the same text, slower, and is seen in the count of calls redone. A byte
// that is not a digit, anywhere, sends the call there, once.
TEST(FastWay, TakesPlainDigitsFromTheirRawBytes)
{
	if (!pathof(avx512kernels).runs)
		GTEST_SKIP() << "this processor lacks " << avx512kernels.needs
			     << ": the avx512 raw-byte sum went untested";
	const auto sum = [](const std::string &lng, const std::string &shrt) {
		std::vector<char> out(2 * lng.size() + outputslack);
		const std::size_t before = exactredos;
		const char *end = avx512kernels.sumdigits(lng.data(), shrt.data(), lng.size(), out.data());
		return std::pair{exactredos - before, std::string(const_cast<const char *>(out.data()), end)};
	};
	std::vector<std::size_t> sizes = awkwardsizes();
	sizes.push_back(100'000);
	for (const std::size_t n : sizes) {
		const std::string lng = digitsumtest::randomdigits(n, n);
		const std::string shrt = digitsumtest::randomdigits(n, n + 1);
		const auto [redone, text] = sum(lng, shrt);
		EXPECT_EQ(redone, 0U) << n << " plain digits not taken the fast way";
		EXPECT_EQ(text, sumwith(sumdigitsscalar, lng, shrt)) << n << " digits";
	}
	const std::string digits = digitsumtest::randomdigits(3 * avx512lanes, 7);
	for (const char odd : digitsumtest::oddbytes) {
		for (const std::size_t at : {std::size_t{0}, avx512lanes - 1, 2 * avx512lanes + 5}) {
			std::string lng = digits;
			lng[at] = odd;
			EXPECT_EQ(sum(lng, digits).first, 1U)
				<< "byte " << static_cast<int>(static_cast<unsigned char>(odd)) << " at " << at
				<< " taken for a digit";
		}
	}
}

// What processors answer, as recorded, and the set each gets: a set for
// each kind of answer, and none that a processor cannot run.
struct processor {
	std::string name;
	x86answers asked;
	std::string_view set;
};

const processor processors[] = {
	{"AMD EPYC (Zen 5), this machine's own answers", {0x10, 0xfffa3203, 0x2e7, 0xf1bf07ab, 0x18415fde}, "avx512"},
	{"AMD Ryzen 9 7950X (Zen 4)", {0x10, 0x7ef8320b, 0x2e7, 0xf1bf97a9, 0x00405fce}, "avx512"},
	{"Intel Xeon Platinum 8380 (Ice Lake-SP)", {0x1b, 0x7ffefbff, 0x2e7, 0xf3bfb7ef, 0x40417f5e}, "avx512"},
	{"Intel Xeon Platinum 8180 (Skylake-SP): AVX-512 without VBMI or VBMI2",
         {0x16, 0x7ffefbff, 0x2ff, 0xd39ffffb, 0x00000018},
         "avx2"},
	{"Intel Core i7-4770 (Haswell)", {0xd, 0x7ffafbbf, 0x7, 0x000027ab, 0}, "avx2"},
	{"Haswell with leaf 7 its last, as a hypervisor may cut it", {0x7, 0x7ffafbbf, 0x7, 0x000027ab, 0}, "avx2"},
	{"AMD Ryzen 9 3900X (Zen 2)", {0x10, 0x7ed8320b, 0x7, 0x219c91a9, 0x00400004}, "avx2"},
	{"Intel Core i7-2600 (Sandy Bridge): AVX without AVX2", {0xd, 0x1fbae3ff, 0x7, 0, 0}, "scalar"},
	{"Intel Core i7-920 (Nehalem): no leaf 7", {0xb, 0x0098e3bd, 0, 0, 0}, "scalar"},
	{"Haswell where the system enables no XSAVE (OSXSAVE clear)", {0xd, 0x77fafbbf, 0, 0x000027ab, 0}, "scalar"},
	{"Haswell where the system saves no AVX state", {0xd, 0x7ffafbbf, 0x3, 0x000027ab, 0}, "scalar"},
	{"Zen 4 where the system saves no AVX-512 state", {0x10, 0x7ef8320b, 0x7, 0xf1bf97a9, 0x00405fce}, "avx2"},
};

TEST(Dispatch, ChoosesTheSetFromTheProcessorsAnswers)
{
	for (const processor &p : processors) {
		const kernels *set = kernelsfor(p.asked);
		ASSERT_NE(set, nullptr) << p.name;
		EXPECT_EQ(std::string_view(set->name), p.set) << p.name;
	}
}

// The program's list of features read against the compiler's own
// questions to this processor: a bit or a register mistyped in the list
// shows here, on a processor that has the feature or lacks it.
TEST(Dispatch, ReadsEachFeatureAsTheCompilerDoes)
{
	__builtin_cpu_init();
	// The builtin gives int with g++ and bool with clang++.
	const std::pair<std::string_view, bool> compiler[] = {
		{"avx2", static_cast<bool>(__builtin_cpu_supports("avx2"))},
		{"avx512f", static_cast<bool>(__builtin_cpu_supports("avx512f"))},
		{"avx512bw", static_cast<bool>(__builtin_cpu_supports("avx512bw"))},
		{"avx512vbmi", static_cast<bool>(__builtin_cpu_supports("avx512vbmi"))},
		{"avx512vbmi2", static_cast<bool>(__builtin_cpu_supports("avx512vbmi2"))},
		{"bmi2", static_cast<bool>(__builtin_cpu_supports("bmi2"))},
		{"popcnt", static_cast<bool>(__builtin_cpu_supports("popcnt"))},
	};
	const x86answers asked = askprocessor();
	for (const x86feature &f : x86features) {
		const auto *answer = std::find_if(std::begin(compiler), std::end(compiler),
		                                  [&](const auto &c) { return c.first == f.name; });
		ASSERT_NE(answer, std::end(compiler)) << f.name << ": no question of the compiler's to check it by";
		EXPECT_EQ(hasfeature(asked, f.name), answer->second) << f.name;
	}
}

// From the answers of a processor that gets a set, each feature that set
// needs taken away in turn, and each part of the state the system must
// save for it: the next narrower set, never this one.
TEST(Dispatch, GivesUpASetForAnyOneThingItNeeds)
{
	const std::pair<const kernels *, x86answers> givers[] = {
		{&avx512kernels, processors[1].asked}, // Zen 4
		{&avx2kernels, processors[4].asked},   // Haswell
	};
	for (const auto &[set, asked] : givers) {
		ASSERT_EQ(kernelsfor(asked), set) << set->name;
		everyfeature(set->needs, [&, set = set, asked = asked](std::string_view name) {
			const auto *f = std::find_if(std::begin(x86features), std::end(x86features),
			                             [&](const x86feature &x) { return x.name == name; });
			x86answers without = asked;
			without.*f->answer &= ~f->bit;
			EXPECT_NE(kernelsfor(without), set) << set->name << " without " << name;
			for (std::uint64_t state = f->state; state != 0; state &= state - 1) {
				x86answers unsaved = asked;
				unsaved.xcr0 &= ~(state & -state);
				EXPECT_NE(kernelsfor(unsaved), set) << set->name << " without the state "
								    << (state & -state) << " that " << name << " needs";
			}
			return true;
		});
		x86answers noxsave = asked;
		noxsave.leaf1ecx &= ~static_cast<unsigned>(bit_OSXSAVE);
		EXPECT_EQ(kernelsfor(noxsave), &scalarkernels) << set->name << " without OSXSAVE";
		x86answers before7 = asked;
		before7.highest = 6;
		EXPECT_EQ(kernelsfor(before7), &scalarkernels) << set->name << " with leaf 7 past the last leaf";
	}
}
#endif // __x86_64__

INSTANTIATE_TEST_SUITE_P(Builtin, FastPaths, testing::ValuesIn(digitsumtest::fastpaths()),
                         [](const testing::TestParamInfo<fastpath> &path) { return std::string(path.param.name); });

} // namespace
