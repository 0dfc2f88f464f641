// The real program against a plain model on random input from fixed seeds,
// and on processors that each stop at a different feature.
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

// An x86-64 processor that qemu-user plays, and which fast path is its
// widest: the program must choose one it can run, and give the model's
// result with it.
struct processor {
	const char *name;  // for the test's name
	const char *model; // qemu-x86_64 -cpu, less what TCG cannot give, which it would warn of
	const char *has;   // for a failure message
};

// Haswell as TCG plays it, without the features that it would warn of.
#define DIGITSUM_HASWELL "Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm"

const processor processors[] = {
	{"Nehalem", "Nehalem", "no AVX, and no XSAVE to ask the system with"},
	{"SandyBridge", "SandyBridge,-x2apic,-tsc-deadline", "AVX, but no AVX2"},
	{"HaswellNoXsave", DIGITSUM_HASWELL ",-xsave", "AVX2, but no XSAVE to ask the system with"},
	// qemu-user saves the registers of the features its model has: without
        // AVX, AVX2 is still named, but no AVX state is saved.
	{"HaswellNoAvxState", DIGITSUM_HASWELL ",-avx", "AVX2, but no AVX registers saved by the system"},
	{"Haswell", DIGITSUM_HASWELL, "AVX2"},
	{"SkylakeServer",
         "Skylake-Server,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm,-rdseed,-3dnowprefetch,-xsavec",
         "AVX-512 F and BW, but no VBMI"},
};

// Names the processor in the test report rather than dumping its bytes.
void PrintTo(const processor &p, std::ostream *out)
{
	*out << p.model;
}

class Processors : public testing::TestWithParam<processor> {};

TEST_P(Processors, AgreeWithTheModel)
{
#if defined(__x86_64__)
	constexpr bool x8664 = true;
#else
	constexpr bool x8664 = false;
#endif // __x86_64__
	if (!x8664)
		GTEST_SKIP() << "the processors are x86-64 ones";
	if (const char *why = notalone())
		GTEST_SKIP() << "the program cannot be started through qemu-x86_64 here: " << why;
	if (runcommand({"qemu-x86_64", "-cpu", "Nehalem", "/bin/true"}) != 0)
		GTEST_SKIP() << "qemu-x86_64 cannot run a program: apt-get install qemu-user";
	const processor &p = GetParam();
	setup s;
	s.wrapper = {"qemu-x86_64", "-cpu", p.model};
	// Long enough for every fast path's widest steps, in blanks and in
	// digits, each run many times.
	std::mt19937_64 rng(81);
	const std::string input = randomblanks(rng, 600) + randomdigits(5000, 82) + randomblanks(rng, 600) +
	                          randomdigits(3001, 83) + "\n0\n";
	const outcome r = run(input, s);
	// A feature that TCG cannot give, qemu drops and warns of: 7.2 gives
	// no AVX-512 at all.
	if (r.err.find("TCG doesn't support requested feature") != std::string::npos)
		GTEST_SKIP() << "qemu-x86_64 cannot play a processor with " << p.has
			     << ": its TCG lacks features that processor has";
	EXPECT_TRUE(wholesuccess(r, plainsum(input))) << "a processor with " << p.has;
}

INSTANTIATE_TEST_SUITE_P(QemuX8664, Processors, testing::ValuesIn(processors),
                         [](const testing::TestParamInfo<processor> &p) { return std::string(p.param.name); });

} // namespace
