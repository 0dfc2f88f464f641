// The real program against a plain model on random input from fixed seeds.
// DIGITSUM_LONG_RUN=N compares N cases instead of the quick default.
#include "child.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace digitsumtest;

constexpr std::uint64_t firstseed = 1;

// The number of cases DIGITSUM_LONG_RUN asks for, 300 without it, or 0 if
// it is no positive number: a run of nothing must not pass for a test.
std::size_t cases()
{
	const char *text = std::getenv("DIGITSUM_LONG_RUN");
	if (text == nullptr)
		return 300;
	std::size_t n = 0;
	const std::string_view digits(text);
	const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
	return error == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// Lengths from 0 to many thousands, most of them short.
std::size_t randomlength(std::mt19937_64 &rng)
{
	switch (rng() % 4) {
	case 0: return rng() % 4;
	case 1: return rng() % 40;
	case 2: return rng() % 300;
	default: return rng() % 20000;
	}
}

std::string randomtoken(std::mt19937_64 &rng)
{
	// Each token leans one way: all digits, or with signs, letters, NUL and
	// high bytes among them.
	const std::uint64_t oddness = rng() % 4;
	std::string token(std::max<std::size_t>(1, randomlength(rng)), '0');
	for (char &c : token)
		c = rng() % 8 < oddness ? oddbytes[rng() % oddbytes.size()] : static_cast<char>('0' + rng() % 10);
	return token;
}

std::string randomblanks(std::mt19937_64 &rng, std::size_t least)
{
	std::string text(least + rng() % 3 + (rng() % 8 == 0 ? rng() % 5000 : 0), ' ');
	for (char &c : text)
		c = blanks[rng() % blanks.size()];
	return text;
}

std::string randominput(std::mt19937_64 &rng)
{
	std::string input = randomblanks(rng, 0);
	const std::uint64_t tokens = rng() % 6; // none to five
	for (std::uint64_t t = 0; t < tokens; t++)
		input += randomtoken(rng) + randomblanks(rng, t + 1 < tokens ? 1 : 0);
	return input;
}

TEST(Differential, AgreesWithTheModel)
{
	const std::size_t n = cases();
	ASSERT_GT(n, 0U) << "DIGITSUM_LONG_RUN=\"" << std::getenv("DIGITSUM_LONG_RUN")
			 << "\": give the number of cases, a positive whole number";
	for (std::uint64_t seed = firstseed; seed < firstseed + n; seed++) {
		std::mt19937_64 rng(seed);
		const std::string input = randominput(rng);
		child c;
		// A hundred or so pieces of random size, so that tokens and blanks
		// straddle reads.
		const std::size_t most = std::max<std::size_t>(8, input.size() / 50);
		for (std::size_t at = 0; at < input.size();) {
			const std::size_t size = std::min(1 + rng() % most, input.size() - at);
			c.sendslowly(std::string_view(input).substr(at, size), size,
			             std::chrono::microseconds(rng() % 50));
			at += size;
		}
		c.closeinput();
		ASSERT_TRUE(wholesuccess(c.finish(), plainsum(input)))
			<< "seed " << seed << ", input \"" << escaped(input, 400) << "\"";
	}
}

} // namespace
