// The program's own helpers, compiled from its source with the entry renamed.
#define main digitsummain
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file
#undef main

#include "testing.hpp"
#include "twins.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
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
// must unpack from every start to what digitvalues says each byte adds.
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
	}

	// Where each finder stops, from every start in the first 64 bytes.
	void expectsamestops(const std::string &text, const std::string &what) const
	{
		for (std::size_t start = 0; start <= std::min<std::size_t>(text.size(), 64); start++) {
			ASSERT_EQ(stopof(fast->findblank, text, start), stopof(findblankscalar, text, start))
				<< "findblank from " << start << " in " << what;
			ASSERT_EQ(stopof(fast->skipblanks, text, start), stopof(skipblanksscalar, text, start))
				<< "skipblanks from " << start << " in " << what;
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

INSTANTIATE_TEST_SUITE_P(Builtin, FastPaths, testing::ValuesIn(digitsumtest::fastpaths()),
                         [](const testing::TestParamInfo<fastpath> &path) { return std::string(path.param.name); });

} // namespace
