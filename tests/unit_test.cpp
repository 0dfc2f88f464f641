// The program's own helpers, compiled from its source, its entry under a name of its own.
#define DIGITSUM_INCLUDED
#include "../main.cpp" // NOLINT(bugprone-suspicious-include): the program is one file

#include "testing.hpp"
#include "twins.hpp"

#include <gtest/gtest.h>

#include "fastpaths.hpp"
#include "standins.hpp"

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The sizes that testing.hpp copies for the tests of the built program are
// the program's own: a change here that leaves them behind stops the build.
static_assert(digitsumtest::readblock == ::readblock);
static_assert(digitsumtest::blockpositions == ::blockpositions);
static_assert(digitsumtest::unpackpositions == ::unpackpositions);
static_assert(digitsumtest::terminalline == ::terminalline);
static_assert(digitsumtest::pagepositions == ::pagepositions);
#if defined(__x86_64__) || defined(__i386__)
static_assert(digitsumtest::avx2lanes == ::avx2lanes);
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

namespace {

using namespace digitsumtest;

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
	EXPECT_EQ(fastest.name, std::string_view(widestpath()->name));
}

#if defined(__x86_64__)
// The real instructions, on bytes, for the stand-ins of the emulated
// AVX-512 tests to be held to.
struct instructions {
	bytes64 compressed;
	bytes64 expanded;
	bytes64 loaded;
	bytes64 stored;
};

DIGITSUM_AVX512 instructions withinstructions(std::uint64_t mask, const bytes64 &a, const bytes64 &b)
{
	instructions got{};
	const __m512i va = _mm512_loadu_si512(a.data());
	const __m512i vb = _mm512_loadu_si512(b.data());
	_mm512_storeu_si512(got.compressed.data(), _mm512_maskz_compress_epi8(mask, va));
	_mm512_storeu_si512(got.expanded.data(), _mm512_mask_expand_epi8(vb, mask, va));
	_mm512_storeu_si512(got.loaded.data(), _mm512_maskz_loadu_epi8(mask, a.data()));
	got.stored = b;
	_mm512_mask_storeu_epi8(got.stored.data(), mask, va);
	return got;
}

TEST(StandIns, DoWhatTheInstructionsDo)
{
	if (!pathof(avx512kernels).runs)
		GTEST_SKIP() << "this processor lacks " << avx512kernels.needs << ": the stand-ins went unchecked";
	std::mt19937_64 rng(seed);
	for (int round = 0; round < 1000; round++) {
		bytes64 a{};
		bytes64 b{};
		for (std::size_t i = 0; i < a.size(); i++) {
			a[i] = static_cast<std::uint8_t>(rng());
			b[i] = static_cast<std::uint8_t>(rng());
		}
		// Sparse, dense and every mask between.
		const std::uint64_t mask = round % 3 == 0 ? rng() & rng() : round % 3 == 1 ? rng() | rng() : rng();
		const instructions real = withinstructions(mask, a, b);
		bytes64 stored = b;
		storebytes(stored.data(), mask, a);
		ASSERT_EQ(compressbytes(mask, a), real.compressed) << "compress, mask " << std::hex << mask;
		ASSERT_EQ(expandbytes(b, mask, a), real.expanded) << "expand, mask " << std::hex << mask;
		ASSERT_EQ(loadbytes(mask, a.data()), real.loaded) << "masked load, mask " << std::hex << mask;
		ASSERT_EQ(stored, real.stored) << "masked store, mask " << std::hex << mask;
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

INSTANTIATE_TEST_SUITE_P(Builtin, FastPaths, testing::ValuesIn(digitsumtest::fastpaths()), pathname);
INSTANTIATE_TEST_SUITE_P(Builtin, RawSums, testing::ValuesIn(digitsumtest::fastpaths()), pathname);

} // namespace
