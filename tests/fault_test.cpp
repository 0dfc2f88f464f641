// The built program with faults injected into the calls it makes, by
// libfiu's fiu-run: short reads and writes, failing calls, refused memory.
// Every run ends with the whole result and status 0, or with its message,
// status 1 and a correct beginning of the result: never a wrong byte, and
// never status 0 after a failure that mattered.
#include "child.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace digitsumtest;

const std::string read_eio = "digitsum: read error: Input/output error\n";
const std::string write_eio = "digitsum: write error: Input/output error\n";
const std::string exhausted = "digitsum: memory exhausted\n";

enum class from { pipe, file, unmappablefile };

struct fault {
	std::string what{};
	std::vector<std::string> enable{}; // fiu-run commands
	from source = from::pipe;
	std::string failure{};   // the message it must end with, "" if it must succeed
	bool maysucceed = false; // a random fault may miss every call that matters
	int runs = 1;
};

// Operands of a few read and write blocks, and a flood of blanks that a
// small address-space limit keeps the program from mapping.
const std::string operands = randomdigits(3 * mib, 11) + "\n" + randomdigits(2 * mib + 12345, 12) + "\n0\n";
const std::string flood = std::string(smallspace + 16 * mib, ' ') + "57 68\n0\n";

const fault faults[] = {
	{.what = "short reads through a pipe",
         .enable = {"enable_random name=posix/io/rw/read/reduce,probability=0.7"}},
	{.what = "short reads from a file that cannot be mapped",
         .enable = {"enable_random name=posix/io/rw/read/reduce,probability=0.7"},
         .source = from::unmappablefile},
	{.what = "short writes through a pipe",
         .enable = {"enable_random name=posix/io/rw/write/reduce,probability=0.7"}},
	{.what = "short writes from a file",
         .enable = {"enable_random name=posix/io/rw/write/reduce,probability=0.7"},
         .source = from::file},
	{.what = "reads failing", .enable = {"enable name=posix/io/rw/read,failinfo=5"}, .failure = read_eio},
	{.what = "reads failing from a file that cannot be mapped",
         .enable = {"enable name=posix/io/rw/read,failinfo=5"},
         .source = from::unmappablefile,
         .failure = read_eio},
	{.what = "writes failing",
         .enable = {"enable name=posix/io/rw/write,failinfo=5"},
         .source = from::file,
         .failure = write_eio},
	{.what = "close failing",
         .enable = {"enable name=posix/io/oc/close,failinfo=5"},
         .source = from::file,
         .failure = write_eio},
	{.what = "mmap refused", .enable = {"enable name=posix/mm/mmap,failinfo=12"}, .failure = exhausted},
	{.what = "mmap refused, from a file",
         .enable = {"enable name=posix/mm/mmap,failinfo=12"},
         .source = from::file,
         .failure = exhausted},
	{.what = "mmap refused at random, from a file, each mapping it needs in some run",
         .enable = {"enable_random name=posix/mm/mmap,failinfo=12,probability=0.5"},
         .source = from::file,
         .failure = exhausted,
         .maysucceed = true,
         .runs = 40},
	{.what = "madvise refused", .enable = {"enable name=posix/mm/madvise,failinfo=22"}},
	{.what = "realloc refused", .enable = {"enable name=libc/mm/realloc"}, .source = from::file},
	{.what = "reads failing at random",
         .enable = {"enable_random name=posix/io/rw/read,failinfo=5,probability=0.05",
                    "enable_random name=posix/io/rw/read/reduce,probability=0.5"},
         .failure = read_eio,
         .maysucceed = true,
         .runs = 20},
	{.what = "writes failing at random",
         .enable = {"enable_random name=posix/io/rw/write,failinfo=5,probability=0.1",
                    "enable_random name=posix/io/rw/write/reduce,probability=0.5"},
         .source = from::file,
         .failure = write_eio,
         .maysucceed = true,
         .runs = 20},
};

TEST(Faults, EndInTheWholeResultOrAnHonestFailure)
{
	if (const char *why = nofiu())
		GTEST_SKIP() << "no fault injection: " << why;
	const tempfile operandfile(operands);
	const tempfile floodfile(flood);
	for (const fault &f : faults) {
		const std::string &input = f.source == from::unmappablefile ? flood : operands;
		const std::string expected = plainsum(input);
		for (int run = 0; run < f.runs; run++) {
			setup s;
			// libfiu reaches write(2), not vmsplice: without huge pages the
			// result goes into the pipe by write(2).
			s.nohugepages = true;
			s.wrapper = {"fiu-run", "-x", "-f", ""};
			for (const std::string &command : f.enable)
				s.wrapper.insert(s.wrapper.end(), {"-c", command});
			if (f.source == from::file)
				s.stdinpath = operandfile.path();
			if (f.source == from::unmappablefile) {
				s.stdinpath = floodfile.path();
				s.addresslimit = smallspace;
			}
			const outcome r = digitsumtest::run(f.source == from::pipe ? input : "", s);
			const std::string how = f.what + ", run " + std::to_string(run + 1) + ": status " +
			                        std::to_string(r.code.value_or(-1)) + ", \"" + escaped(r.err) + "\"";
			EXPECT_EQ(r.signal, std::nullopt) << how;
			const bool whole = wholesuccess(r, expected);
			const bool failed = !f.failure.empty() && honestfailure(r, f.failure, expected);
			if (f.failure.empty() || f.maysucceed)
				EXPECT_TRUE(whole || failed)
					<< how << ", " << r.out.size() << " bytes of " << expected.size();
			else
				EXPECT_TRUE(failed) << how << ", " << r.out.size() << " bytes of " << expected.size();
		}
	}
}

// The file cut while the program is stalled on a full pipe, or a page of
// a tmpfs file punched out of it and the file system filled, with mmap
// refused from then on: the handler of the SIGBUS that follows cannot put
// a page in place of the lost ones, and must say so rather than go on.
TEST(Faults, SaysSoWhenAPageCannotBeReplaced)
{
	if (const char *why = nofiu())
		GTEST_SKIP() << "no fault injection: " << why;
	const std::string input = randomdigits(8 * mib, 21) + " " + randomdigits(8 * mib, 22) + "\n0\n";
	const std::string expected = plainsum(input);
	const std::string control = testing::TempDir() + "digitsum-fiu";
	for (const bool punched : {false, true}) {
		const std::string what = punched ? "a page punched out" : "the file cut";
		// The last row: a tmpfs needs a mount namespace of the test's own.
		if (const auto why = punched ? nomountnamespace() : std::nullopt)
			GTEST_SKIP() << what << ": " << *why;
		std::optional<tempfile> file;
		std::optional<tmpfs> fs;
		std::string path;
		if (punched) {
			fs.emplace("size=32m");
			path = fs->path("input");
			writefile(path, input);
		} else {
			path = file.emplace(input).path();
		}
		setup s;
		s.wrapper = {"fiu-run", "-x", "-f", control};
		s.stdinpath = path;
		child c(s);
		ASSERT_TRUE(c.waitoutput(1)) << what << ": " << c.result().err;
		ASSERT_TRUE(c.waitstalled()) << what << ": the program never filled its output pipe";
		ASSERT_EQ(runcommand({"fiu-ctrl", "-f", control, "-c", "enable name=posix/mm/mmap,failinfo=12",
		                      std::to_string(c.pid())}),
		          0)
			<< what;
		if (punched) {
			const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
			punchpages(path, {(input.size() - 3 * mib) / page * page});
			fs->fill();
		} else {
			ASSERT_EQ(truncate(path.c_str(), 100), 0) << what << ": " << std::strerror(errno);
		}
		const outcome &r = c.finish();
		EXPECT_TRUE(honestfailure(r, exhausted, expected)) << what;
		EXPECT_LT(r.out.size(), expected.size()) << what << ": the whole result, from a file that lost a page";
	}
}

} // namespace
