// The built program, driven from outside through its standard streams.
#include "child.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <termios.h>

namespace {

using namespace digitsumtest;
using namespace std::string_view_literals;

struct exchange {
	std::string_view input;
	std::string_view output;
};

const exchange exchanges[] = {
	exchange{"57 68\n0\n", "1115"},
	exchange{"123 456\n0\n", "579"},
	exchange{"99 99\n0\n", "1818"},
	exchange{"0 0\n0\n", "0"},
	exchange{"007 001\n0\n", "008"}, // every position gives a piece
	exchange{"1a3 111\n0\n", "214"}, // a letter counts as 0
	exchange{"-5 +5\n0\n", "010"},   // and so does a sign
	exchange{"12\n34\n0\n", "46"},
	// Missing digits of the shorter operand count as 0.
	exchange{"45 123\n0\n", "168"},
	exchange{"123 45\n0\n", "168"},
	exchange{"123\n", "123"},
	exchange{"123", "123"},
	exchange{"9x9 9\n", "9018"},
	// The end of input ends the wait at once.
	exchange{"57 68", "1115"},
	exchange{"", ""},
	exchange{" \t\n\v\f\r", ""},
	// The third token is the final read; the rest is never looked at.
	exchange{"1 2 3\n", "3"},
	exchange{"1 2 3 4 5 6\n", "3"},
	// Only the six C-locale blanks separate; NUL and high bytes are ordinary.
	exchange{"\v\f\r1\t\r2\r\n", "3"},
	exchange{"\0005 \2009\n0\n"sv, "014"}, // octal: NUL, 5, blank, 0x80, 9
	exchange{"1\2402 3\n", "105"},         // 0xa0 is no blank in the C locale
	exchange{"\xff\xff 99\n", "99"},
};

// Through a pipe, and from a file, which is used in place: tokens of every
// length found and summed either way.
TEST(Program, WritesTheDigitwiseSum)
{
	for (const exchange &e : exchanges) {
		EXPECT_TRUE(wholesuccess(run(e.input), e.output)) << "input \"" << escaped(e.input) << "\"";
		const tempfile file(e.input);
		setup s;
		s.stdinpath = file.path();
		EXPECT_TRUE(wholesuccess(run("", s), e.output)) << "input \"" << escaped(e.input) << "\" from a file";
	}
}

// Operands sized around each block the program works in: the lanes of its
// fast paths, the positions unpacked at a time, the positions per write,
// the bytes per read, the positions per page handed to a pipe.
TEST(Program, SumsOperandsOfAwkwardSizes)
{
	for (const std::size_t block : {avx2lanes, unpackpositions, blockpositions, readblock, pagepositions}) {
		for (const std::size_t lng : {block - 1, block, block + 1, 3 * block + 17}) {
			for (const std::size_t shrt : {std::size_t{0}, std::size_t{1}, std::size_t{33}, lng - 1, lng}) {
				const std::string input =
					randomdigits(lng, 2 * lng) + "\n" + randomdigits(shrt, 2 * shrt + 1) + "\n0\n";
				EXPECT_TRUE(wholesuccess(run(input), plainsum(input)))
					<< "operands of " << lng << " and " << shrt << " digits";
			}
		}
	}
}

// Whether this processor has what a set needs, by the compiler's own
// questions rather than the program's list.
bool processorruns(std::string_view set)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_cpu_init();
	if (set == "avx2")
		return __builtin_cpu_supports("avx2");
	if (set == "avx512")
		return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
		       __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
		       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
	return set == "scalar" || set == "neon";
}

// Built with one kernel set alone, the program sums with it where the
// processor has it, and where it lacks it says so at start, writes
// nothing and exits 1, rather than die of an illegal instruction.
TEST(Program, RunsItsOneSetOrSaysTheProcessorLacksIt)
{
	for (std::string_view rest = DIGITSUM_SETNAMES; !rest.empty();) {
		const std::string set(rest.substr(0, rest.find(',')));
		rest.remove_prefix(std::min(rest.size(), set.size() + 1));
		setup s;
		s.program = std::string(DIGITSUM_SETS_DIR) + "/" + set + "/digitsum";
		const outcome r = run("57 68\n0\n", s);
		if (processorruns(set))
			EXPECT_TRUE(wholesuccess(r, "1115")) << "built with " << set << " alone";
		else
			EXPECT_TRUE(honestfailure(
				r, "digitsum: this build needs " + set + ", which this processor lacks\n", ""))
				<< "built with " << set << " alone";
	}
}

TEST(Program, IgnoresItsArguments)
{
	setup s;
	s.args = {"--help", "-x", "5"};
	EXPECT_TRUE(wholesuccess(run("57 68\n0\n", s), "1115"));
}

TEST(Program, TakesTokensSplitAcrossReads)
{
	child c;
	c.sendslowly("  9876543210   0123456789\n\n 5\n", 1, 500us);
	c.closeinput();
	EXPECT_TRUE(wholesuccess(c.finish(), "9999999999"));
}

// The final wait, watched while standard input is still open.
class FinalWait : public testing::Test {
protected:
	void SetUp() override
	{
		c.send("57 68\n");
		ASSERT_TRUE(c.waitoutput(4)) << "no result while input stays open; got \"" << c.result().out << "\"";
		ASSERT_EQ(c.result().out, "1115");
		ASSERT_TRUE(c.running()) << "the program did not wait for the final number";
	}

	void expectexit()
	{
		const outcome &r = c.finish(10s);
		EXPECT_FALSE(r.timedout) << "the program kept waiting";
		EXPECT_TRUE(wholesuccess(r, "1115"));
	}

	child c;
};

TEST_F(FinalWait, EndsAtANumber)
{
	c.send("\n\n  \t\n");
	EXPECT_TRUE(c.running()) << "blank lines ended the wait";
	c.send("42\n");
	expectexit();
}

TEST_F(FinalWait, EndsAtAnythingElse)
{
	c.send("x");
	expectexit();
}

TEST_F(FinalWait, EndsAtTheEndOfInput)
{
	c.closeinput();
	expectexit();
}

// A sign is only part of a number where a digit follows it: the byte
// after it is looked at, not stepped over.
TEST_F(FinalWait, EndsAtTheByteAfterASign)
{
	c.send("-x");
	expectexit();
}

// The reader has the whole result, and the end of it, before the wait:
// nothing more will come, so its reader need not wait for the number.
// One position or more.
TEST(Program, ClosesItsOutputBeforeTheFinalWait)
{
	for (const auto &[operands, result] : {std::pair{"7 8\n", "15"}, std::pair{"57 68\n", "1115"}}) {
		child c;
		c.send(operands);
		EXPECT_TRUE(c.waitoutputclosed(10s)) << operands << ": the output stays open through the final wait";
		EXPECT_TRUE(c.running()) << operands << ": the program did not wait for the final number";
		c.send("0\n");
		EXPECT_TRUE(wholesuccess(c.finish(), result)) << operands;
	}
}

TEST_F(FinalWait, WaitsWhileANumberCouldGoOn)
{
	c.send("-");
	EXPECT_TRUE(c.running()) << "a sign alone ended the wait";
	c.send("12");
	EXPECT_TRUE(c.running()) << "a number being typed ended the wait";
	c.send("3;");
	expectexit();
}

TEST(Program, ReportsAWriteError)
{
	setup full;
	full.stdoutpath = "/dev/full";
	setup closed;
	closed.closestdout = true;
	const std::pair<setup, int> cases[] = {{full, ENOSPC}, {closed, EBADF}};
	for (const auto &[s, error] : cases) {
		EXPECT_TRUE(honestfailure(run("57 68\n0\n", s),
		                          std::string("digitsum: write error: ") + std::strerror(error) + "\n", ""))
			<< std::strerror(error);
	}
}

TEST(Program, EmptyResultCannotFailToWrite)
{
	for (const char *path : {"/dev/full", ""}) {
		setup s;
		s.stdoutpath = path;
		s.closestdout = *path == '\0';
		EXPECT_TRUE(wholesuccess(run(" \n", s), "")) << "stdout " << (*path != '\0' ? path : "closed");
	}
}

// A directory, and descriptors open only for writing: a file, which
// cannot be mapped for reading either, and a device.
TEST(Program, ReportsAReadError)
{
	const tempfile file("57 68\n0\n");
	const std::tuple<std::string, int, int> cases[] = {
		{"/", O_RDONLY, EISDIR},
		{file.path(), O_WRONLY, EBADF},
		{"/dev/null", O_WRONLY, EBADF},
	};
	for (const auto &[path, mode, error] : cases) {
		setup s;
		s.stdinpath = path;
		s.stdinmode = mode;
		EXPECT_TRUE(honestfailure(run("", s),
		                          std::string("digitsum: read error: ") + std::strerror(error) + "\n", ""))
			<< path << (mode == O_WRONLY ? " open for writing" : "");
	}
}

TEST(Program, TreatsAClosedInputAsEmpty)
{
	setup s;
	s.closestdin = true;
	EXPECT_TRUE(wholesuccess(run("", s), ""));
}

// A short second operand whose digits end near the end of the store they
// are packed in, past 4 Mi positions, with a long stretch before it where
// the long operand is alone: only its own digits are unpacked.
TEST(Program, SumsAShortOperandThatEndsItsStore)
{
	const std::string input = randomdigits(4'194'100, 97) + " " + std::string(100, '7') + "\n0\n";
	EXPECT_TRUE(wholesuccess(run(input), plainsum(input)));
}

// Every piece two bytes long, into a pipe: a handed-over page holds as
// many positions as fit, and no more.
TEST(Program, HandsOverPagesOfTwoBytePieces)
{
	const std::string nines(3 * mib, '9');
	std::string eighteens;
	for (std::size_t i = 0; i < nines.size(); i++)
		eighteens += "18";
	EXPECT_TRUE(wholesuccess(run(nines + " " + nines + "\n0\n"), eighteens));
}

// Read through a pipe, operands are kept two digits a byte: under the
// limit an operand half again its size still fits, and one of two and a
// half times its size is told, not a crash.
TEST(Program, ReportsExhaustedMemory)
{
	if (const auto why = unlimitable(notalone()))
		GTEST_SKIP() << *why;
	setup s;
	s.addresslimit = smallspace;
	std::string fits(smallspace * 3 / 2, '7');
	const outcome r = run(fits + " 1\n0\n", s);
	fits.back() = '8';
	EXPECT_TRUE(wholesuccess(r, fits)) << "an operand of " << fits.size() / mib << " MiB";
	EXPECT_TRUE(honestfailure(run(std::string(smallspace * 5 / 2, '7') + " 1\n0\n", s),
	                          "digitsum: memory exhausted\n", ""));
}

TEST(Program, EndsQuietlyWhenItsReaderLeaves)
{
	child c;
	c.send(std::string(4 * mib, '4') + " " + std::string(4 * mib, '5') + "\n0\n");
	c.closeinput();
	ASSERT_TRUE(c.waitoutput(10));
	c.closeoutput();
	const outcome &r = c.finish();
	EXPECT_FALSE(r.timedout);
	EXPECT_EQ(r.signal, SIGPIPE);
	EXPECT_EQ(r.err, "");
}

// Into a pipe, the result is handed over by reference, a fresh page for
// each block: a reader that leaves a pipe's worth unread at random
// moments, or passes the pages on with splice and reads them only later,
// must still find the bytes it was given.
TEST(Program, HandsOverPagesItNeverWritesAgain)
{
	const std::string input = randomdigits(6 * mib, 31) + " " + randomdigits(5 * mib, 32) + "\n0\n";
	const std::string whole = plainsum(input);
	const tempfile file(input);
	std::mt19937 rng(33);
	for (const bool forwarded : {false, true}) {
		setup s;
		s.stdinpath = file.path();
		child c(s);
		int ends[2] = {-1, -1};
		ASSERT_EQ(pipe(ends), 0);
		fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(readblock)); // room for all the program's pipe holds
		std::string out;
		std::vector<char> buf(readblock);
		for (ssize_t n = 1; n > 0;) {
			std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
			if (!forwarded) {
				n = read(c.outputpipe(), buf.data(), 1 + rng() % buf.size());
				ASSERT_GE(n, 0) << std::strerror(errno);
				out.append(buf.data(), static_cast<std::size_t>(n));
				continue;
			}
			// Pages moved on, not copied, and read only once the program has
			// gone on to make more blocks.
			n = splice(c.outputpipe(), nullptr, ends[1], nullptr, buf.size(), SPLICE_F_MOVE);
			ASSERT_GE(n, 0) << std::strerror(errno);
			std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
			for (ssize_t left = n; left > 0;) {
				const ssize_t got = read(ends[0], buf.data(), static_cast<std::size_t>(left));
				ASSERT_GT(got, 0) << std::strerror(errno);
				out.append(buf.data(), static_cast<std::size_t>(got));
				left -= got;
			}
		}
		close(ends[0]);
		close(ends[1]);
		const outcome &r = c.finish();
		out.insert(0, r.out); // what the harness read as it started the program
		const std::string how = forwarded ? "forwarded with splice" : "read slowly";
		EXPECT_EQ(r.code, 0) << how << ": " << r.err;
		EXPECT_TRUE(out == whole) << how << ": " << firstdifference(out, whole);
	}
}

// Emulators may not know the call.
bool childcanturnoffhugepages()
{
	const pid_t pid = fork();
	if (pid == 0)
		_exit(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0 ? 0 : 1);
	int status = 1;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pipe that refuses pages by reference, at once or after a few, or
// takes none of a page: the result goes by write(2), whole. Should that
// write fail too, the failure is told. Standard output the pipe's reading
// end: vmsplice there would read, so it is written to, and fails honestly.
TEST(Program, WritesWhereThePipeRefusesPages)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "no system calls to refuse: " << why;
	if (runcommand({"strace", "-o", "/dev/null", "true"}) != 0)
		GTEST_SKIP() << "strace cannot refuse system calls here: apt-get install strace";
	const std::string input = randomdigits(3 * mib, 41) + " " + randomdigits(2 * mib, 42) + "\n0\n";
	// More than a block, so handed over, but within one page.
	const std::string onepage = randomdigits(600'000, 43) + " " + randomdigits(600'000, 44) + "\n0\n";
	struct refusal {
		std::vector<std::string> injections;
		const std::string &input;
		std::string error; // what is told, where the run must fail
	};
	const refusal cases[] = {
		{{"inject=vmsplice:error=ENOSYS"}, input, ""},
		{{"inject=vmsplice:error=ENOMEM:when=3"}, input, ""},
		{{"inject=vmsplice:retval=0"}, input, ""},
		{{"inject=vmsplice:error=EINVAL", "inject=write:error=EIO:when=1"},
	         onepage,
	         "digitsum: write error: Input/output error\n"},
	};
	for (const refusal &k : cases) {
		setup s;
		s.wrapper = {"strace", "-o", "/dev/null"};
		std::string what;
		for (const std::string &injection : k.injections) {
			s.wrapper.insert(s.wrapper.end(), {"-e", injection});
			what += " " + injection;
		}
		const outcome r = run(k.input, s);
		if (k.error.empty())
			EXPECT_TRUE(wholesuccess(r, plainsum(k.input))) << what;
		else
			EXPECT_TRUE(honestfailure(r, k.error, plainsum(k.input))) << what;
	}
	setup backwards;
	backwards.stdoutisstdin = true;
	EXPECT_TRUE(honestfailure(run(input, backwards), "digitsum: write error: Bad file descriptor\n", ""))
		<< "the result into the reading end of its input pipe";
}

// Where the kernel gives no huge pages, here because the parent turned
// them off, a page of the result would cost more faults than its copy:
// it is written with write(2), as a file is. Told apart by the writes
// the program made, counted in the final wait.
TEST(Program, WritesIntoAPipeWithoutHugePages)
{
	if (!procfigure("self", "io", "syscw"))
		GTEST_SKIP() << "no syscw in /proc/PID/io";
	std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
	const std::string setting{std::istreambuf_iterator<char>(thp), {}};
	const bool hugepages = !setting.empty() && setting.find("[never]") == std::string::npos;
	const std::size_t n = 4 * mib;
	const std::string operands = randomdigits(n, 34) + " " + randomdigits(n, 35) + "\n";
	const std::string whole = plainsum(operands);
	for (const bool disabled : {false, true}) {
		if (disabled && !childcanturnoffhugepages())
			GTEST_SKIP() << "huge pages cannot be turned off for a child here: prctl(PR_SET_THP_DISABLE) "
					"is refused";
		setup s;
		s.nohugepages = disabled;
		child c(s);
		c.send(operands);
		ASSERT_TRUE(c.waitoutput(whole.size())) << c.result().err;
		const auto writes = procfigure(c.pid(), "io", "syscw");
		c.send("0\n");
		const std::string how = disabled ? "huge pages turned off" : "huge pages as the system has them";
		EXPECT_TRUE(wholesuccess(c.finish(), whole)) << how;
		if (notalone() != nullptr)
			continue; // an emulator's own calls would count, and its madvise may do nothing
		ASSERT_TRUE(writes) << how;
		if (disabled || !hugepages)
			EXPECT_GE(*writes, static_cast<long long>(n / blockpositions))
				<< how << ": no write(2) of the result's blocks";
		else
			EXPECT_EQ(*writes, 0) << how << ": the result was copied with write(2)";
	}
}

// Standard output the reading end of a pipe whose writer stays open: a
// vmsplice there would wait to read what the writer might give, so it is
// written to, and fails at once.
TEST(Program, FailsIntoTheReadingEndOfAPipe)
{
	int ends[2] = {-1, -1};
	ASSERT_EQ(pipe(ends), 0) << std::strerror(errno);
	setup s;
	s.stdoutfd = ends[0];
	const std::string input = randomdigits(3 * mib, 45) + " " + randomdigits(2 * mib, 46) + "\n0\n";
	const outcome r = run(input, s);
	close(ends[0]);
	close(ends[1]);
	EXPECT_TRUE(honestfailure(r, "digitsum: write error: Bad file descriptor\n", ""));
}

// A FIFO open for reading and writing takes what is written like any
// pipe's writing end, so the result is handed over by reference there too:
// no write(2) of it, counted in the final wait.
TEST(Program, HandsOverIntoAFifoOpenBothWays)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "an emulator's own calls would count: " << why;
	if (!procfigure("self", "io", "syscw"))
		GTEST_SKIP() << "no syscw in /proc/PID/io";
	std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
	const std::string setting{std::istreambuf_iterator<char>(thp), {}};
	if (setting.empty() || setting.find("[never]") != std::string::npos)
		GTEST_SKIP() << "no huge pages to hand over";
	std::string dir = testing::TempDir() + "digitsum-fifo-XXXXXX";
	ASSERT_NE(mkdtemp(dir.data()), nullptr) << std::strerror(errno);
	const std::string fifo = dir + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
	const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	const int both = open(fifo.c_str(), O_RDWR);
	unlink(fifo.c_str());
	rmdir(dir.c_str());
	ASSERT_TRUE(reader >= 0 && both >= 0) << std::strerror(errno);
	const std::string operands = randomdigits(4 * mib, 47) + " " + randomdigits(4 * mib, 48) + "\n";
	const std::string whole = plainsum(operands);
	setup s;
	s.stdoutfd = both;
	child c(s);
	close(both);
	c.send(operands);
	ASSERT_TRUE(c.waitsent());
	std::string out;
	std::vector<char> buf(readblock);
	for (pollfd ready{reader, POLLIN, 0}; out.size() < whole.size() && poll(&ready, 1, 60'000) > 0;) {
		const ssize_t n = read(reader, buf.data(), buf.size());
		if (n <= 0)
			break;
		out.append(buf.data(), static_cast<std::size_t>(n));
	}
	close(reader);
	const auto writes = procfigure(c.pid(), "io", "syscw");
	c.send("0\n");
	EXPECT_TRUE(wholesuccess(c.finish(), ""));
	EXPECT_TRUE(out == whole) << firstdifference(out, whole);
	ASSERT_TRUE(writes);
	EXPECT_EQ(*writes, 0) << "the result was copied with write(2)";
}

// From a pipe and from a file; under the limit the file is too large to
// map, so it is read, and its size must not make the buffer grow.
TEST(Program, NeedsNoMemoryForFloods)
{
	if (const auto why = unlimitable(notalone()))
		GTEST_SKIP() << *why;
	const std::pair<std::string, std::string> cases[] = {
		{"blanks before the operands", std::string(floodsize, ' ') + "57 68\n0\n"},
		{"blanks between the operands", "57" + std::string(floodsize, ' ') + "68\n0\n"},
		{"a long final number", "57 68\n" + std::string(floodsize, '7') + "\n"},
	};
	for (const auto &[what, input] : cases) {
		const tempfile file(input);
		// A descriptor opened with O_DIRECT takes only reads of whole pages
		// into page-aligned memory.
		const std::pair<std::string, int> froms[] = {
			{" from a pipe", -1},
			{" from a file", O_RDONLY},
			{" from a file opened with O_DIRECT", O_RDONLY | O_DIRECT}};
		for (const auto &[from, mode] : froms) {
			setup s;
			s.addresslimit = smallspace;
			if (mode >= 0) {
				s.stdinpath = file.path();
				s.stdinmode = mode;
			}
			EXPECT_TRUE(wholesuccess(run(mode >= 0 ? "" : input, s), "1115")) << what << from;
		}
	}
}

// Operands larger than a read block, from a file used in place.
TEST(Program, ReadsOperandsFromAFile)
{
	std::string operand(3'000'000, '1');
	const tempfile file(operand + " " + operand + "\n0\n");
	setup s;
	s.stdinpath = file.path();
	EXPECT_TRUE(wholesuccess(run("", s), std::string(operand.size(), '2')));
}

// What a writer does to the file while the program's output waits.
enum class writes { nothing, samebytes, onedigit };

struct writer {
	std::string what;
	writes does = writes::nothing;
	bool shared = false; // through a shared mapping of the file, not pwrite(2)
	bool before = false; // open, every page of its mapping dirty, since before the run
	bool waits = false;  // opened ready to wait, not with O_NONBLOCK
};

// A writer's own description of a file, opened without waiting unless
// told to, and its shared mapping of the whole file, where it writes
// through one.
class filewriter {
public:
	filewriter(const std::string &path, bool shared, bool waits)
	{
		fd_ = open(path.c_str(), O_RDWR | (waits ? 0 : O_NONBLOCK));
		if (fd_ < 0) {
			why_ = "open for writing: " + std::string(std::strerror(errno));
			return;
		}
		struct stat st {};
		if (!shared || fstat(fd_, &st) != 0)
			return;
		size_ = static_cast<std::size_t>(st.st_size);
		void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
		if (map == MAP_FAILED)
			why_ = "mmap: " + std::string(std::strerror(errno));
		else
			map_ = static_cast<char *>(map);
	}
	filewriter(const filewriter &) = delete;
	filewriter &operator=(const filewriter &) = delete;
	~filewriter()
	{
		if (map_ != nullptr)
			munmap(map_, size_);
		if (fd_ >= 0)
			close(fd_);
	}

	// Why it has no description or mapping to write through, or nullopt.
	const std::optional<std::string> &failed() const { return why_; }

	// `bytes` at `at`, through the mapping where there is one.
	bool write(std::string_view bytes, std::size_t at)
	{
		if (map_ != nullptr) {
			std::copy(bytes.begin(), bytes.end(), map_ + at);
			return true;
		}
		return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
		       static_cast<ssize_t>(bytes.size());
	}

private:
	int fd_ = -1;
	char *map_ = nullptr;
	std::size_t size_ = 0;
	std::optional<std::string> why_;
};

// The program at work on a file of two operands of `n` digits, from
// offset `skip` on, caught as the first of its result arrives: the result
// is far larger than the pipe, so both operands have been found and the
// rest is still to come.
class MidFile : public testing::Test {
protected:
	// `before` is what is done to the file before the program starts, in
	// the setup `base`.
	void start(std::size_t n, std::size_t skip = 0, const std::function<void(const tempfile &)> &before = {},
	           const setup &base = {})
	{
		c.reset();
		input = randomdigits(n, 1) + " " + randomdigits(n, 2) + "\n0\n";
		file.emplace(std::string(skip, 'z') + input);
		if (before)
			before(*file);
		const int fd = file->openfrom(skip);
		setup s = base;
		s.stdinfd = fd;
		c.emplace(s);
		close(fd);
		ASSERT_TRUE(c->waitoutput(1)) << c->result().err;
	}

	// The program is stalled writing a block made before whatever the test
	// does next.
	void stall() { ASSERT_TRUE(c->waitstalled()) << "the program never filled its output pipe"; }

	// Does `change` to the file, as a writer elsewhere would, and waits for
	// the end of the run. The change is made beside the run, the output
	// read meanwhile after a second, so that a writer the program held up,
	// as it never should, could not hold up the test as well.
	const outcome &changeandfinish(const std::function<void()> &change)
	{
		std::future<void> done = std::async(std::launch::async, change);
		done.wait_for(1s);
		const outcome &r = c->finish();
		done.get();
		return r;
	}

	// The program on two operands of 8 MiB, stalled, while `w` writes to
	// the file: the very bytes, or one digit near the end, in a chunk not
	// yet summed, changed into another.
	const outcome &runwith(const writer &w)
	{
		std::optional<filewriter> f;
		std::function<void(const tempfile &)> before;
		if (w.before)
			before = [&](const tempfile &t) {
				f.emplace(t.path(), w.shared, w.waits);
				if (!f->failed())
					f->write(input, 0);
			};
		start(8 * mib, 0, before);
		stall();
		return changeandfinish([&] {
			if (!f)
				f.emplace(file->path(), w.shared, w.waits);
			if (const auto why = f->failed()) {
				ADD_FAILURE() << w.what << ": " << *why;
				return;
			}
			const std::size_t near = input.size() - 1000;
			std::string digit(1, input[near]);
			rewritedigits(digit.data(), digit.size());
			const bool same = w.does == writes::samebytes;
			if (w.does != writes::nothing) {
				EXPECT_TRUE(f->write(same ? input : digit, same ? 0 : near))
					<< w.what << ": " << std::strerror(errno);
			}
			f.reset();
		});
	}

	std::string input;
	std::optional<tempfile> file;
	std::optional<child> c;
};

// However large the file, and wherever in a page its rest starts, it
// costs no memory of the program's own.
TEST_F(MidFile, UsesTheFileInPlace)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "the program's own memory cannot be told apart: " << why;
	if (!procfigure("self", "status", "RssAnon"))
		GTEST_SKIP() << "no RssAnon in /proc/PID/status";
	for (const std::size_t skip : {std::size_t{0}, std::size_t{5001}}) {
		start(16 * mib, skip);
		const auto anon = procfigure(c->pid(), "status", "RssAnon");
		EXPECT_TRUE(wholesuccess(c->finish(), plainsum(input))) << "from offset " << skip;
		ASSERT_TRUE(anon) << "from offset " << skip;
		EXPECT_LT(*anon, 16 * 1024)
			<< "KiB of private memory for a file of " << input.size() << " bytes from offset " << skip;
	}
}

// The file changed under the mapping while the program is stalled on a
// full pipe: the blocks made from then on would hold lost or new bytes,
// so the run stops before them and says so. What it wrote is a correct
// beginning of the result.
TEST_F(MidFile, StopsWhenTheFileChanges)
{
	// Operands of 8 MiB and a bit: the file's last page holds 2004 bytes.
	const std::size_t n = 8 * mib + 1000;
	const auto size = static_cast<off_t>(2 * n + 4);
	const std::pair<std::string, std::vector<off_t>> cases[] = {
		{"cut inside its last page", {size - 50}},
		{"cut at an odd offset", {static_cast<off_t>(n + 1 + n / 2 + 1234)}},
		{"cut to 0 and grown back", {0, size}},
	};
	for (const auto &[what, lengths] : cases) {
		start(n);
		stall();
		const outcome &r = changeandfinish([&, &lengths = lengths] {
			for (const off_t length : lengths)
				EXPECT_EQ(truncate(file->path().c_str(), length), 0) << std::strerror(errno);
		});
		EXPECT_EQ(r.signal, std::nullopt) << what;
		const std::string whole = plainsum(input);
		EXPECT_TRUE(honestfailure(r, "digitsum: read error: input file changed\n", whole)) << what;
		EXPECT_LT(r.out.size(), whole.size()) << what;
	}
}

// Writers who leave every byte as it was: one who opens the file and
// writes nothing, without waiting or ready to wait, and one who writes
// the very bytes back, with pwrite(2) or through a shared mapping, opened
// during the run or open since before it with every page dirty. What is
// summed is what was scanned, so the whole result is due, and no writer
// is held up: the file opens for writing at once.
TEST_F(MidFile, GoesOnWhenAWriterLeavesTheBytesAsTheyWere)
{
	const writer cases[] = {
		{.what = "opened without waiting, nothing written"},
		{.what = "opened ready to wait, nothing written", .waits = true},
		{.what = "the same bytes written back with pwrite", .does = writes::samebytes},
		{.what = "the same bytes written back through a shared mapping",
	         .does = writes::samebytes,
	         .shared = true},
		{.what = "the same bytes written again through a shared mapping dirty since before the run",
	         .does = writes::samebytes,
	         .shared = true,
	         .before = true},
	};
	for (const writer &w : cases) {
		const outcome &r = runwith(w);
		EXPECT_TRUE(wholesuccess(r, plainsum(input))) << w.what;
	}
}

// A writer who changes one digit near the end of the file, in a chunk
// not yet summed, with pwrite(2) or through a shared mapping, opened
// during the run or open since before it. The run stops before it writes
// anything made from that chunk, with a correct beginning of the result.
TEST_F(MidFile, StopsWhenAWriterChangesADigit)
{
	const writer cases[] = {
		{.what = "with pwrite", .does = writes::onedigit},
		{.what = "through a shared mapping", .does = writes::onedigit, .shared = true},
		{.what = "through a shared mapping dirty since before the run",
	         .does = writes::onedigit,
	         .shared = true,
	         .before = true},
	};
	for (const writer &w : cases) {
		const outcome &r = runwith(w);
		const std::string whole = plainsum(input);
		EXPECT_TRUE(honestfailure(r, "digitsum: read error: input file changed\n", whole)) << w.what;
		EXPECT_LT(r.out.size(), whole.size()) << w.what;
	}
}

// Into a pipe, the result goes in blocks that end inside a chunk of the
// operands: the chunk must be proven whole before the block that holds
// its first pieces is handed over. One digit changed just before the end
// of a late block, in either operand, before the program reaches it: the
// run stops before that block, never with a piece of the changed digit
// written.
TEST_F(MidFile, ProvesAChunkCutByABlockBeforeTheBlockGoes)
{
	const std::size_t n = 8 * mib;
	constexpr std::size_t block = 6;
	const std::size_t at = block * pagepositions + pagepositions - 100;
	ASSERT_LT(at, n);
	for (const std::size_t operand : {std::size_t{0}, n + 1}) {
		start(n);
		stall();
		const auto offset = static_cast<off_t>(operand + at);
		const char digit = static_cast<char>('0' + (input[operand + at] - '0' + 1) % 10);
		const outcome &r = changeandfinish([&] {
			const int writer = open(file->path().c_str(), O_WRONLY);
			ASSERT_GE(writer, 0) << std::strerror(errno);
			EXPECT_EQ(pwrite(writer, &digit, 1, offset), 1) << std::strerror(errno);
			close(writer);
		});
		const std::string whole = plainsum(input);
		const std::string what = std::string(operand == 0 ? "the long" : "the short") + " operand's digit " +
		                         std::to_string(at) + " changed";
		EXPECT_TRUE(honestfailure(r, "digitsum: read error: input file changed\n", whole)) << what;
		EXPECT_LE(r.out.size(), whole.size() - (n - block * pagepositions)) << what;
	}
}

// A parent that leaves SIGBUS blocked across exec, SIGIO and SIGRTMIN
// with it: a SIGBUS of the mapping's could not be heard, so the file is
// read once, the operands all the program's own before the result
// begins, and a cut mid-run changes nothing of it.
TEST_F(MidFile, ReadsTheFileOnceWhereItsParentBlockedSigbus)
{
	if (const char *why = nomaskacrossexec())
		GTEST_SKIP() << why;
	setup blocked;
	blocked.blocked = {SIGIO, SIGBUS, SIGRTMIN};
	start(8 * mib, 0, {}, blocked);
	stall();
	const outcome &r =
		changeandfinish([&] { EXPECT_EQ(truncate(file->path().c_str(), 100), 0) << std::strerror(errno); });
	EXPECT_TRUE(wholesuccess(r, plainsum(input)));
}

// Its owner, mode, links or access time changed during a run: the bytes
// stay as they are, and so does the run.
TEST_F(MidFile, GoesOnWhenOnlyTheMetadataChanges)
{
	start(8 * mib);
	stall();
	const std::string link = file->path() + ".link";
	ASSERT_EQ(chmod(file->path().c_str(), 0400), 0) << std::strerror(errno);
	ASSERT_EQ(::link(file->path().c_str(), link.c_str()), 0) << std::strerror(errno);
	ASSERT_EQ(unlink(link.c_str()), 0) << std::strerror(errno);
	const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
	ASSERT_EQ(utimensat(AT_FDCWD, file->path().c_str(), times, 0), 0) << std::strerror(errno);
	EXPECT_TRUE(wholesuccess(c->finish(), plainsum(input)));
}

// A SIGBUS that the mapping did not cause kills, as it would any program.
TEST_F(MidFile, DiesOfASigbusSentToIt)
{
	start(8 * mib);
	stall();
	ASSERT_EQ(kill(c->pid(), SIGBUS), 0);
	const outcome &r = c->finish();
	EXPECT_EQ(r.signal, SIGBUS) << "status " << r.code.value_or(-1) << ", " << r.err;
}

// Standard output the very file on standard input, with a description of
// its own (<f 1<>f) or the same one (0<>f 1>&0). The result, longer than
// both operands, would overtake them in a mapping.
TEST(Program, WritesIntoTheFileItReads)
{
	const std::string operand(3 * mib, '9');
	const std::string input = operand + " " + operand + "\n0\n";
	const std::string result = plainsum(input);
	const std::string used = input.substr(0, 2 * operand.size() + 1);
	const std::pair<bool, std::string> cases[] = {
		{false, result + input.substr(result.size())}, // the result starts the file
		{true, used + result},                         // just past the operands
	};
	for (const auto &[shared, expected] : cases) {
		const tempfile file(input);
		setup s;
		const int fd = open(file.path().c_str(), O_RDWR);
		ASSERT_GE(fd, 0);
		if (shared) {
			s.stdinfd = fd;
			s.stdoutisstdin = true;
		} else {
			s.stdinpath = file.path();
			s.stdoutpath = file.path();
		}
		const outcome r = run("", s);
		close(fd);
		const std::string how = shared ? "one description" : "two descriptions";
		// The result went into the file: nothing comes through the pipe.
		EXPECT_TRUE(wholesuccess(r, "")) << how;
		const std::string after = readfile(file.path());
		EXPECT_TRUE(after == expected) << how << ": " << firstdifference(after, expected);
	}
}

// A sparse file on tmpfs, whose operand alternates pages of digits and
// holes, with room on the file system and with none. Reading a hole
// through a mapping would take a page of the file system's space, or
// fail for want of one; read, the holes cost nothing.
TEST(Program, ReadsASparseFileWithoutFillingIt)
{
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	const std::size_t holes = 1000;
	const std::string digits(page, '5');
	const std::string tail = "5 77\n0\n";
	std::string input;
	for (std::size_t i = 0; i < holes; i++)
		input += digits + std::string(page, '\0');
	input += tail;
	for (const bool full : {false, true}) {
		const std::string how = full ? "on a full tmpfs" : "on a tmpfs with room";
		const tmpfs fs("size=8m");
		const std::string sparse = fs.path("sparse");
		const int fd = open(sparse.c_str(), O_RDWR | O_CREAT, 0600);
		ASSERT_GE(fd, 0) << std::strerror(errno);
		for (std::size_t i = 0; i < holes; i++)
			ASSERT_EQ(pwrite(fd, digits.data(), page, static_cast<off_t>(2 * i * page)),
			          static_cast<ssize_t>(page));
		ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(2 * holes * page)),
		          static_cast<ssize_t>(tail.size()));
		close(fd);
		if (full)
			fs.fill();
		struct statvfs before {};
		struct statvfs after {};
		ASSERT_EQ(statvfs(fs.path("").c_str(), &before), 0);
		setup s;
		s.stdinpath = sparse;
		const outcome r = run("", s);
		ASSERT_EQ(statvfs(fs.path("").c_str(), &after), 0);
		EXPECT_TRUE(wholesuccess(r, plainsum(input))) << how;
		EXPECT_EQ(after.f_bfree, before.f_bfree) << how << ": blocks of the file system taken";
	}
}

// Under an address-space limit too small for the program, it fails with
// a word, or the loader does: never death by a signal.
TEST(Program, FailsHonestlyInATinyAddressSpace)
{
	if (const auto why = unlimitable(nottiny()))
		GTEST_SKIP() << *why;
	for (rlim_t limit = mib / 2; limit <= 8 * mib; limit += mib / 8) {
		setup s;
		s.addresslimit = limit;
		const outcome r = run("57 68\n0\n", s);
		const std::string how = "limit of " + std::to_string(limit / 1024) + " KiB: " + r.err;
		EXPECT_EQ(r.signal, std::nullopt) << how;
		const testing::AssertionResult whole = wholesuccess(r, "1115");
		const testing::AssertionResult exhausted = honestfailure(r, "digitsum: memory exhausted\n", "");
		const bool unloaded = r.code == 127 && r.out.empty();
		EXPECT_TRUE(whole || exhausted || unloaded) << how << "status " << r.code.value_or(-1);
	}
}

// A socket that takes messages refuses a write larger than its buffer,
// about 200 KiB; the result goes in smaller pieces.
TEST(Program, WritesToAMessageSocket)
{
	int ends[2] = {-1, -1};
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0) << std::strerror(errno);
	const std::string operand(3 * mib, '5');
	const tempfile file(operand + " " + operand + "\n0\n");
	setup s;
	s.stdinpath = file.path();
	s.stdoutfd = ends[1];
	child c(s);
	close(ends[1]);
	std::string out;
	std::vector<char> message(2 * mib);
	for (pollfd ready{ends[0], POLLIN, 0}; poll(&ready, 1, 60'000) > 0;) {
		const ssize_t n = read(ends[0], message.data(), message.size());
		if (n <= 0)
			break;
		out.append(message.data(), static_cast<std::size_t>(n));
	}
	close(ends[0]);
	// The result went into the socket: nothing comes through the pipe.
	EXPECT_TRUE(wholesuccess(c.finish(), ""));
	EXPECT_TRUE(out.size() == 2 * operand.size() && out.find_first_not_of("10") == std::string::npos &&
	            out.starts_with("1010"))
		<< out.size() << " bytes, starting " << escaped(out, 40);
}

// A datagram socket over a path whose MTU is smaller than a page, which
// refuses every datagram larger than that: halving stops at a page, and
// the refusal is told, never the result cut into smaller datagrams. On a
// loopback of the test's own network namespace, brought up with an MTU
// of 1280 bytes.
TEST(Program, ReportsADatagramSocketThatTakesLessThanAPage)
{
	if (unshare(CLONE_NEWNET) != 0)
		GTEST_SKIP() << "no network namespace of the test's own: " << std::strerror(errno);
	const int control = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(control, 0) << std::strerror(errno);
	ifreq loopback{};
	std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
	loopback.ifr_mtu = 1280;
	ASSERT_EQ(ioctl(control, SIOCSIFMTU, &loopback), 0) << std::strerror(errno);
	ASSERT_EQ(ioctl(control, SIOCGIFFLAGS, &loopback), 0) << std::strerror(errno);
	loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
	ASSERT_EQ(ioctl(control, SIOCSIFFLAGS, &loopback), 0) << std::strerror(errno);
	close(control);
	const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	const int sender = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_TRUE(receiver >= 0 && sender >= 0) << std::strerror(errno);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
		<< std::strerror(errno);
	ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &length), 0) << std::strerror(errno);
	// No fragments: a datagram over the MTU is refused with EMSGSIZE.
	const int discover = IP_PMTUDISC_DO;
	ASSERT_EQ(setsockopt(sender, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover), 0)
		<< std::strerror(errno);
	ASSERT_EQ(connect(sender, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
		<< std::strerror(errno);
	const tempfile file(randomdigits(3 * mib, 51) + " " + randomdigits(2 * mib, 52) + "\n0\n");
	setup s;
	s.stdinpath = file.path();
	s.stdoutfd = sender;
	const outcome r = run("", s);
	close(sender);
	const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	std::vector<char> datagram(2 * page);
	std::size_t small = 0;
	std::size_t received = 0;
	for (ssize_t n = 0; (n = recv(receiver, datagram.data(), datagram.size(), 0)) >= 0; received++)
		small += static_cast<std::size_t>(n) < page ? 1 : 0;
	close(receiver);
	EXPECT_TRUE(honestfailure(r, "digitsum: write error: Message too long\n", ""));
	EXPECT_EQ(small, 0U) << "datagrams smaller than a page, of " << received;
}

// A terminal in canonical mode keeps 4095 bytes of a line and drops the
// rest unseen, whatever ends it: any read of operands that long is
// reported, not summed, and a line one byte shorter is summed. Only reads
// of operands: a line of blanks that long in the final wait is waited past.
TEST(Program, ReportsATerminalLineAtItsLimit)
{
	pty keys;
	struct line {
		std::string what;
		std::string typed;
		std::optional<std::string> out; // none where the line must be reported as cut
		cc_t eol = _POSIX_VDISABLE;     // a line end of the terminal's own, as stty eol sets
		std::string later{};            // typed once the program is seen still waiting
		cc_t eol2 = _POSIX_VDISABLE;    // its second line end, as stty eol2 sets
		bool iexten = true;             // without which the second is none
	};
	const std::string pasted = std::string(3000, '1') + " " + std::string(3000, '2');
	// With its line end, as long as a terminal keeps: 4095 bytes.
	const std::string full = std::string(terminalline / 2 - 1, '1') + " " + std::string(terminalline / 2 - 2, '2');
	// A byte shorter, to leave room for a blank before a line end of its own.
	const std::string shorter = full.substr(0, full.size() - 1);
	const std::string cut = "digitsum: read error: terminal line cut at 4095 bytes\n";
	const line cases[] = {
		{"a short line", "12 34\n0\n", "46"},
		{"the longest whole line", full + "\n0\n", plainsum(full)},
		{"a line ended by its own line end", "12 34 ,", "46", ','},
		{"the longest whole line ended by its own line end", shorter + " ,", plainsum(shorter), ','},
		{"the longest whole line ended by Ctrl-D", full + "\x04\n0\n", plainsum(full)}, // read without its end
		{"a cut line", pasted + "\n", std::nullopt},
		{"a cut line ended by Ctrl-D", pasted + "\x04", std::nullopt},
		{"a cut line ended by its own line end", pasted + ",", std::nullopt, ','},
		{"a cut line ended by Ctrl-D, with a line end of its own set", pasted + "\x04", std::nullopt, ','},
		{"the longest whole line ended by its second line end", shorter + " ;", plainsum(shorter),
	         _POSIX_VDISABLE, "", ';'},
		{"a line to the limit ending in the second line end, without the extensions that make it one",
	         shorter + " ;\x04", std::nullopt, _POSIX_VDISABLE, "", ';', false},
		{"a line to the limit ending in NUL, which a line end left undefined is not", full + '\0' + "\x04",
	         std::nullopt},
		{"a cut line of blanks", std::string(5000, ' ') + "\n57 68\n0\n", std::nullopt},
		{"a cut second line", "57\n" + pasted + "\n", std::nullopt},
		{"a line of blanks at the limit in the final wait",
	         "57 68\n" + std::string(terminalline - 1, ' ') + "\n", "1115", _POSIX_VDISABLE, "0\n"},
	};
	for (const line &l : cases) {
		keys.mode.c_cc[VEOL] = l.eol;
		keys.mode.c_cc[VEOL2] = l.eol2;
		keys.mode.c_lflag =
			l.iexten ? keys.mode.c_lflag | IEXTEN : keys.mode.c_lflag & ~static_cast<tcflag_t>(IEXTEN);
		keys.apply();
		setup s;
		s.stdinfd = keys.terminal;
		child c(s);
		keys.type(l.typed);
		if (!l.later.empty()) {
			EXPECT_TRUE(c.running()) << l.what << ": the wait ended: " << howended(c.result(), *l.out);
			keys.type(l.later);
		}
		const outcome &r = c.finish();
		if (l.out)
			EXPECT_TRUE(wholesuccess(r, *l.out)) << l.what;
		else
			EXPECT_TRUE(honestfailure(r, cut, "")) << l.what;
		tcflush(keys.terminal, TCIFLUSH);
	}
}

// The kernel's number for read(2), from the call that reads it: where the
// test itself is emulated, its own SYS_read is the emulated processor's.
const std::string &readnumber()
{
	static const std::string number = [] {
		std::ifstream in("/proc/self/syscall");
		std::string first;
		in >> first;
		return first;
	}();
	return number;
}

// Is `pid` asleep in a read of its standard input? Under an emulator the
// emulator's own read stands for the program's.
bool inread(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
	std::string call;
	return std::getline(in, call) && call.starts_with(readnumber() + " 0x0 ");
}

// The terminal's mode changed while the program waits in a read: the read
// ends by the mode it ends under, so that is the mode that tells whether
// a line was cut. A line typed while it is stopped is taken whole by its
// read as it goes on: raw, 4095 bytes, as many as the terminal then holds.
TEST(Program, TakesATerminalsModeAsEachReadEnds)
{
	if (access("/proc/self/syscall", R_OK) != 0)
		GTEST_SKIP() << "no /proc/PID/syscall to see the program wait in its read";
	struct change {
		std::string what;
		bool canonicalfirst;
		std::string typed;
		std::optional<std::string> out; // none where the line must be reported as cut
	};
	const std::string pasted = std::string(2500, '1') + " " + std::string(2500, '2');
	const std::string filled =
		std::string(terminalline / 2 - 1, '1') + " " + std::string(terminalline / 2 - 1, '2');
	const change cases[] = {
		{"raw, then canonical: a cut line", false, pasted + "\n0\n", std::nullopt},
		{"canonical, then raw: 4095 bytes of a longer line", true, filled + "\n0\n", plainsum(filled)},
	};
	for (const change &k : cases) {
		pty keys;
		keys.setcanonical(k.canonicalfirst);
		setup s;
		s.stdinfd = keys.terminal;
		child c(s);
		const auto stop = clock::now() + deadline;
		while (!inread(c.pid()) && clock::now() < stop)
			std::this_thread::sleep_for(1ms);
		ASSERT_TRUE(inread(c.pid())) << k.what << ": never waited in a read";
		keys.setcanonical(!k.canonicalfirst);
		ASSERT_EQ(kill(c.pid(), SIGSTOP), 0);
		while (processstate(c.pid()) != 'T' && clock::now() < stop)
			std::this_thread::sleep_for(1ms);
		ASSERT_EQ(processstate(c.pid()), 'T') << k.what << ": never stopped";
		keys.type(k.typed);
		int held = 0;
		while (ioctl(keys.terminal, TIOCINQ, &held) == 0 && held < static_cast<int>(terminalline - 1) &&
		       clock::now() < stop)
			std::this_thread::sleep_for(1ms);
		EXPECT_GE(held, static_cast<int>(terminalline - 1))
			<< k.what << ": the terminal holds less than a line";
		ASSERT_EQ(kill(c.pid(), SIGCONT), 0);
		const outcome &r = c.finish();
		const std::string cut = "digitsum: read error: terminal line cut at 4095 bytes\n";
		if (k.out)
			EXPECT_TRUE(wholesuccess(r, *k.out)) << k.what;
		else
			EXPECT_TRUE(honestfailure(r, cut, "")) << k.what;
	}
}

// { digitsum; cat; } < file: the program takes what it uses and leaves
// the rest, the byte that ended the final number included, at any start
// offset.
void expectoffsetleft(const std::string &input, const std::string &rest, rlim_t limit = RLIM_INFINITY)
{
	for (const std::size_t skip : {std::size_t{0}, std::size_t{5001}}) {
		const tempfile file(std::string(skip, 'z') + input);
		const int fd = file.openfrom(skip);
		setup s;
		s.stdinfd = fd;
		s.addresslimit = limit;
		const outcome r = run("", s);
		const off_t at = lseek(fd, 0, SEEK_CUR);
		close(fd);
		const std::string how = "input \"" + escaped(input) + "\" from offset " + std::to_string(skip);
		EXPECT_EQ(r.code, 0) << how << ": " << r.err;
		EXPECT_EQ(static_cast<std::size_t>(at), skip + input.size() - rest.size()) << how;
	}
}

// From the mapping.
TEST(Program, LeavesTheInputOffsetAfterWhatItUsed)
{
	const std::pair<std::string, std::string> cases[] = {
		{"57 68\n0\nrest\n", "\nrest\n"},
		{"57 68 -12;x", ";x"},
		{"1 2 3 4\n", " 4\n"},
		{"57 68\nx 1", "x 1"},
		{"57 68\n\n  +", ""},
		{"57 68", ""},
		{"123", ""},
		{"", ""},
	};
	for (const auto &[input, rest] : cases)
		expectoffsetleft(input, rest);
}

// An offset already past the end of the file: nothing there to use, and
// nothing to give back.
TEST(Program, LeavesAnOffsetPastTheEndWhereItIs)
{
	const tempfile file("57 68\n");
	const int fd = file.openfrom(0);
	ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
	setup s;
	s.stdinfd = fd;
	const outcome r = run("", s);
	EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
	close(fd);
	EXPECT_TRUE(wholesuccess(r, ""));
}

// From the read path: under the limit the file is too large to map.
TEST(Program, LeavesTheInputOffsetAfterWhatItReads)
{
	if (const auto why = unlimitable(notalone()))
		GTEST_SKIP() << *why;
	const std::string flood(floodsize, ' ');
	expectoffsetleft(flood + "57 68" + flood + "0\nrest", "\nrest", smallspace);
}

// A first operand just short of a read block, then a flood of blanks, put
// into the empty pipe a whole block in one write, which holds the pipe
// until it is done: one read must take each, not a piece of it, nor only
// what fills the program's block.
TEST(Program, ReadsInWholeBlocks)
{
	if (!procfigure("self", "io", "syscr"))
		GTEST_SKIP() << "no syscr in /proc/PID/io";
	const std::size_t block = readblock;
	const std::string input = randomdigits(block - 1, 5) + std::string(20 * block, ' ') + "1\n";
	child c;
	ASSERT_TRUE(c.running());
	ASSERT_EQ(fcntl(c.inputpipe(), F_GETPIPE_SZ), static_cast<int>(block)) << "the input pipe was not widened";
	std::optional<long long> first;
	std::size_t rounds = 0;
	for (std::size_t at = 0; at < input.size(); at += block, rounds++) {
		c.send(std::string_view(input).substr(at, block));
		ASSERT_TRUE(c.waitsent());
		for (int queued = 1; queued > 0; std::this_thread::sleep_for(1ms))
			ASSERT_EQ(ioctl(c.inputpipe(), FIONREAD, &queued), 0);
		if (!first)
			first = procfigure(c.pid(), "io", "syscr");
	}
	const auto reads = procfigure(c.pid(), "io", "syscr");
	c.closeinput();
	EXPECT_EQ(c.finish().out, plainsum(input));
	ASSERT_TRUE(first && reads);
	EXPECT_LE(*reads - *first, static_cast<long long>(rounds)) << "reads for " << rounds - 1 << " blocks";
}

// Processor time that the program takes while it has nothing to do for
// half a second: a wait in poll takes none, a loop around EAGAIN all.
void expectidle(const child &c, const std::string &when)
{
	const auto before = cputicks(c.pid());
	std::this_thread::sleep_for(500ms);
	const auto after = cputicks(c.pid());
	ASSERT_TRUE(before && after) << when;
	EXPECT_LT(*after - *before, sysconf(_SC_CLK_TCK) / 10) << "clock ticks " << when;
}

// Both pipes left non-blocking by a parent: "not yet" is no error, and no
// reason to spin, for the operands, the result or the final wait. Writes
// into the full pipe come up short, and the result must still be exact.
// Without huge pages the result goes by write(2), not by hand-over.
TEST(Program, WaitsOnNonBlockingPipes)
{
	for (const bool disabled : {false, true}) {
		if (disabled && !childcanturnoffhugepages())
			GTEST_SKIP() << "huge pages cannot be turned off for a child here: prctl(PR_SET_THP_DISABLE) "
					"is refused";
		const std::string how = disabled ? ", huge pages turned off" : "";
		setup s;
		s.nonblocking = true;
		s.nohugepages = disabled;
		child c(s);
		EXPECT_TRUE(c.running()) << "gave up on an empty input" << how << ": " << c.result().err;
		expectidle(c, "on an empty input" + how);
		const std::string operands = randomdigits(1'500'000, 7) + " " + randomdigits(1'500'000, 8) + "\n";
		const std::string expected = plainsum(operands);
		c.send(operands);
		ASSERT_TRUE(c.waitsent()) << how;
		ASSERT_TRUE(c.waitstalled()) << "the result never filled the output pipe" << how;
		expectidle(c, "on a full output pipe" + how);
		ASSERT_TRUE(c.waitoutput(expected.size()))
			<< "got " << c.result().out.size() << " bytes" << how << "; " << c.result().err;
		EXPECT_TRUE(c.running()) << "did not wait for the final number" << how;
		expectidle(c, "in the final wait" + how);
		c.send("0\n");
		EXPECT_TRUE(wholesuccess(c.finish(), expected)) << how;
	}
}

#ifdef F_GETPIPE_SZ
TEST(Program, WidensItsPipes)
{
	child c;
	c.send("57 68\n");
	ASSERT_TRUE(c.waitoutput(4));
	EXPECT_EQ(fcntl(c.inputpipe(), F_GETPIPE_SZ), static_cast<int>(readblock)) << "input";
	EXPECT_EQ(fcntl(c.outputpipe(), F_GETPIPE_SZ), static_cast<int>(readblock)) << "output";
}
#endif

// Through a pipe the operands are kept two digits a byte, in memory that
// grows by a quarter, not by doubling, and smaller steps, down to a page,
// are tried before giving up: the address space, peak in the final wait,
// grows by little more than half a large operand; a limit that leaves
// room for that half and a few pages more must do. The program's own,
// beside its operands, is what a one-digit run takes less the first
// step of its store, a huge page.
TEST(Program, GrowsWithinALittleMoreThanItsOperands)
{
	if (const auto why = unlimitable(notalone()))
		GTEST_SKIP() << *why;
	const std::size_t n = 128 * mib;
	const std::string operand(n, '4');
	struct peak {
		long long kib = 0;
		outcome result;
	};
	const auto measure = [](const std::string &first, rlim_t limit) {
		setup s;
		s.addresslimit = limit;
		child c(s);
		c.send(first + " 5\n");
		c.waitoutput(first.size());
		peak p{procfigure(c.pid(), "status", "VmPeak").value_or(-1), {}};
		c.send("0\n");
		c.closeinput();
		p.result = c.finish();
		return p;
	};
	const peak small = measure("4", RLIM_INFINITY);
	ASSERT_GT(small.kib, 0) << "no VmPeak in /proc/PID/status";
	const peak large = measure(operand, RLIM_INFINITY);
	EXPECT_EQ(large.result.code, 0) << large.result.err;
	EXPECT_LE(large.kib - small.kib, static_cast<long long>((n / 2 + n / 8 + 2 * mib) / 1024))
		<< "KiB more for an operand of " << n / mib << " MiB";
	const rlim_t limit = static_cast<rlim_t>(small.kib) * 1024 - 2 * mib + n / 2 + 64 * 1024UL;
	const peak tight = measure(operand, limit);
	EXPECT_EQ(tight.result.code, 0) << tight.result.err << "under a limit of " << limit / 1024 << " KiB";
	EXPECT_TRUE(tight.result.out.size() == n && tight.result.out.ends_with("49"))
		<< tight.result.out.size() << " bytes under a limit of " << limit / 1024 << " KiB";
	// A megabyte short, it does not fit: the steps down to a page end,
	// and the program says so.
	setup s;
	s.addresslimit = limit - mib;
	EXPECT_TRUE(honestfailure(run(operand + " 5\n0\n", s), "digitsum: memory exhausted\n", ""))
		<< "an operand of " << n / mib << " MiB under a limit of " << s.addresslimit / 1024 << " KiB";
}

} // namespace
