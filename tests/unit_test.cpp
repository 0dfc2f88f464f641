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

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

struct conversion {
	std::string_view text;
	int value;
};

TEST(strtoint, followstheatoirule)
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

TEST(inttostr, givesradixtentext)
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
		EXPECT_EQ(inttostr(value), text) << "value " << value;
}

} // namespace

// The fast paths against their scalar twins.
namespace {

using namespace digitsumtest;

constexpr std::uint64_t seed = 20261224;

// Mostly digits, so that the sums and both piece widths are exercised, with
// blanks, NUL, signs, letters and high bytes mixed in.
std::string randomtext(std::mt19937_64 &rng, std::size_t size)
{
	static const std::string others = std::string(blanks) + "\0+-a/:\x7f\x80\xa0\xff"s;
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

// The program runs the fast path wherever the processor has one.
TEST(dispatch, choosesthefastpaththeprocessorhas)
{
	const kernels *expected = digitsumtest::fastpath();
	EXPECT_EQ(&fastest, expected != nullptr ? expected : &scalarkernels)
		<< (expected != nullptr ? "the processor has a fast path" : "the processor has none");
}

class fastpath : public testing::Test {
protected:
	void SetUp() override
	{
		if (fast == nullptr)
			GTEST_SKIP() << "this processor has no fast path: it runs the scalar twins only";
	}

	// Where each finder stops, from every start in the first two blocks.
	void expectsamestops(const std::string &text, const std::string &what) const
	{
		for (std::size_t start = 0; start <= std::min<std::size_t>(text.size(), 64); start++) {
			ASSERT_EQ(stopof(fast->findblank, text, start), stopof(findblankscalar, text, start))
				<< "findblank from " << start << " in " << what;
			ASSERT_EQ(stopof(fast->skipblanks, text, start), stopof(skipblanksscalar, text, start))
				<< "skipblanks from " << start << " in " << what;
		}
	}

	const kernels *fast = digitsumtest::fastpath();
};

TEST_F(fastpath, agreeswithscalaronrandomtext)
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

TEST_F(fastpath, agreesoneverybyteineverylane)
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

TEST_F(fastpath, writeseverypiecewidthineveryposition)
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

} // namespace
