// The tests of each fast path against its scalar twin, for the paths
// built natively and for those built through portable stand-ins of their
// instructions: included after the program's source, twins.hpp and
// GoogleTest, each including test naming the paths it instantiates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Names a path in the test report rather than dumping its bytes.
namespace digitsumtest {
void PrintTo(const fastpath &path, std::ostream *out)
{
	*out << path.name;
}
} // namespace digitsumtest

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

std::string pathname(const testing::TestParamInfo<fastpath> &path)
{
	return path.param.name;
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

// A sum on raw bytes takes plain digits from their raw bytes itself, at
// every length: a check that always sent the call to the exact twin would
// give the same text, slower, and is seen in the count of calls redone. A
// byte that is not a digit, anywhere, sends the call there, once.
class RawSums : public FastPaths {};

TEST_P(RawSums, TakePlainDigitsFromTheirRawBytes)
{
	const kernels *set = fast;
	const auto sum = [set](const std::string &lng, const std::string &shrt) {
		std::vector<char> out(2 * lng.size() + outputslack);
		const std::size_t before = exactredos;
		const char *end = set->sumdigits(lng.data(), shrt.data(), lng.size(), out.data());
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
	const std::string digits = digitsumtest::randomdigits(3 * set->lanes, 7);
	for (const char odd : digitsumtest::oddbytes) {
		for (const std::size_t at : {std::size_t{0}, set->lanes - 1, 2 * set->lanes + 5}) {
			std::string lng = digits;
			lng[at] = odd;
			EXPECT_EQ(sum(lng, digits).first, 1U)
				<< "byte " << static_cast<int>(static_cast<unsigned char>(odd)) << " at " << at
				<< " taken for a digit";
		}
	}
}

} // namespace
