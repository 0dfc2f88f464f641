// The built program at the edges of its streams: pages the mapping cannot
// supply, signals that are not its own, files changed or cut under the
// mapping, terminals, interrupted and refused calls, and what a small
// input costs.
#include "child.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace digitsumtest;

const auto pagesize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

const std::string changed = "digitsum: read error: input file changed\n";

// fiu-run with these commands, and no control pipe.
std::vector<std::string> fiurun(const std::vector<std::string> &commands)
{
	std::vector<std::string> words = {"fiu-run", "-x", "-f", ""};
	for (const std::string &command : commands)
		words.insert(words.end(), {"-c", command});
	return words;
}

// The program run as nobody, who owns none of the test's files.
const std::vector<std::string> asnobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Why the program cannot be run as another user here, or nullptr.
const char *nootheruser()
{
	if (const char *why = notalone())
		return why;
	if (geteuid() != 0)
		return "only root can run the program as another user";
#ifdef DIGITSUM_COVERAGE
	return "the coverage runtime could not write its counters as another user, and would say so";
#else
	setup s;
	s.wrapper = asnobody;
	if (const outcome r = run("1 2\n", s); r.out != "3" || !r.err.empty())
		return "setpriv cannot run the program as nobody";
	return nullptr;
#endif // DIGITSUM_COVERAGE
}

// What the program makes of `path` read from offset `skip` on.
outcome runfrom(const std::string &path, std::size_t skip, setup s = {})
{
	const int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0 || lseek(fd, static_cast<off_t>(skip), SEEK_SET) != static_cast<off_t>(skip))
		throw std::system_error(errno, std::generic_category(), "open " + path);
	s.stdinfd = fd;
	outcome r = run("", s);
	close(fd);
	return r;
}

// Does `change` to the input, as a writer elsewhere would, and waits for
// the end of the run. The change is made beside the run, the output read
// meanwhile after a second, so that a writer the program held up, as it
// never should, could not hold up the test as well.
const outcome &changeandfinish(child &c, const std::function<void()> &change)
{
	std::future<void> done = std::async(std::launch::async, change);
	done.wait_for(1s);
	const outcome &r = c.finish();
	done.get();
	return r;
}

// The program at work on a file of two 8 MiB operands, stalled on its
// full output pipe.
struct stalled {
	explicit stalled(setup s = {}) : file(input)
	{
		s.stdinfd = file.openfrom(0);
		fd = s.stdinfd;
		c.emplace(s);
	}
	stalled(const stalled &) = delete;
	stalled &operator=(const stalled &) = delete;
	~stalled() { close(fd); }

	bool started() { return c->waitoutput(1) && c->waitstalled(); }

	std::string input = randomdigits(8 * mib, 51) + " " + randomdigits(8 * mib, 52) + "\n0\n";
	tempfile file;
	int fd = -1; // the test's own description of standard input, shared with the program
	std::optional<child> c;
};

// Where the file is mapped in the program, from /proc/PID/maps.
std::optional<std::uintptr_t> mappedat(pid_t pid, const std::string &path)
{
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	for (std::string line; std::getline(maps, line);)
		if (line.ends_with(" " + path))
			return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
	return std::nullopt;
}

// Where a page is punched out of a file of two operands on a tmpfs of its
// own once the program is stalled on its full output pipe, the file
// system then filled: the mapping can no longer supply the page, which
// would need a page the file system no longer has, while pread(2) reads
// it as zeros.
enum class where {
	secondoperand, // well into the second operand, far from what is summed
	lastpage,      // the file's last page
	beforelast,    // the page before it, in the last repair run
	firstpage,     // the first page of the mapping
};

// The file, of two operands of a little over 5 MiB, read from offset
// `skip` on.
struct punchedpage {
	std::size_t skip = 0;
	std::size_t first = 0;  // digits of a shorter first operand, summed only at the end, or 0
	bool pagedend = false;  // blanks to the end of the file's last page
	bool finalpage = false; // the final number alone in the file's last page
	where hole = where::secondoperand;
};

// Blanks to the end of the page that `bytes` ends in.
void padtopage(std::string &bytes)
{
	bytes.append((pagesize - bytes.size() % pagesize) % pagesize, ' ');
}

std::string punchedbytes(const punchedpage &p)
{
	const std::size_t n = 5 * mib + 300'000;
	std::string bytes = std::string(p.skip, 'z') + randomdigits(p.first != 0 ? p.first : n, 41) + " " +
	                    randomdigits(n, 42) + "\n";
	if (p.finalpage)
		padtopage(bytes);
	bytes += "0\n";
	if (p.pagedend || p.finalpage)
		padtopage(bytes);
	return bytes;
}

std::size_t holeof(const punchedpage &p, std::size_t size)
{
	const std::size_t last = (size - 1) / pagesize * pagesize;
	switch (p.hole) {
	case where::secondoperand: return (size - 3 * mib / 2) / pagesize * pagesize;
	case where::lastpage: return last;
	case where::beforelast: return last - pagesize;
	case where::firstpage: return p.skip / pagesize * pagesize;
	}
	return last;
}

// What the program makes of `bytes`, laid out as `p` says, its page
// punched out as it stalls.
outcome punchedrun(const punchedpage &p, const std::string &bytes, setup s = {})
{
	const tmpfs fs("size=16m");
	const std::string path = fs.path("input");
	writefile(path, bytes);
	const int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0 || lseek(fd, static_cast<off_t>(p.skip), SEEK_SET) != static_cast<off_t>(p.skip))
		throw std::system_error(errno, std::generic_category(), "open " + path);
	s.stdinfd = fd;
	child c(s);
	close(fd);
	EXPECT_TRUE(c.waitoutput(1) && c.waitstalled()) << "never stalled on its output: " << c.result().err;
	punchpages(path, {holeof(p, bytes.size())});
	fs.fill();
	return c.finish();
}

// The page is read with pread(2) in its place, from wherever in a page
// standard input starts. Where it held digits not yet summed, it now
// holds zeros, and the run stops before it writes anything made from
// them; where it holds only the final number, the whole result is due.
TEST(Streams, RepairsAPageTheMappingCannotSupply)
{
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	struct placement {
		std::string what;
		punchedpage input;
		bool whole; // the operands untouched
	};
	const placement cases[] = {
		{"from the start", {}, false},
		{"from past its first page", {.skip = 2 * pagesize + 100}, false},
		{"from an odd offset, in the last page, the file's end on a page boundary",
	         {.skip = 1001, .pagedend = true, .hole = where::lastpage},
	         false},
		{"in the last repair run, the file's end inside a page", {.hole = where::beforelast}, false},
		{"in the first page, at the very start of the mapping, of a shorter first operand",
	         {.first = mib, .hole = where::firstpage},
	         false},
		{"in the last page, which holds only the final number",
	         {.finalpage = true, .hole = where::lastpage},
	         true},
	};
	for (const placement &p : cases) {
		const std::string bytes = punchedbytes(p.input);
		const outcome r = punchedrun(p.input, bytes);
		const std::string whole = plainsum(std::string_view(bytes).substr(p.input.skip));
		if (p.whole) {
			EXPECT_TRUE(wholesuccess(r, whole)) << p.what;
			continue;
		}
		EXPECT_TRUE(honestfailure(r, changed, whole)) << p.what;
		EXPECT_LT(r.out.size(), whole.size()) << p.what;
	}
}

// The pread(2) that replaces a page of an operand fails, is interrupted
// once, or comes up short every time. A failure is told as it is; a
// read taken to its end finds the zeros, and the run stops there.
TEST(Streams, ReportsThePageItCannotRead)
{
	if (const char *why = nofiu())
		GTEST_SKIP() << "no fault injection: " << why;
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const std::pair<std::string, std::string> cases[] = {
		{"enable name=posix/io/rw/pread,failinfo=5", "digitsum: read error: Input/output error\n"},
		{"enable name=posix/io/rw/pread,failinfo=28", "digitsum: read error: No space left on device\n"},
		{"enable name=posix/io/rw/pread,failinfo=4,onetime", changed},
		{"enable name=posix/io/rw/pread/reduce", changed},
	};
	const punchedpage input;
	const std::string bytes = punchedbytes(input);
	const std::string whole = plainsum(bytes);
	for (const auto &[command, err] : cases) {
		setup s;
		s.wrapper = fiurun({command});
		const outcome r = punchedrun(input, bytes, s);
		EXPECT_TRUE(honestfailure(r, err, whole)) << command;
		EXPECT_LT(r.out.size(), whole.size()) << command;
	}
}

// Where the system gives no random key, as under a filter of system calls
// that refuses getrandom(2), a digest could be aimed at, so the file is
// read once: the whole result, and no mapping of standard input in the
// calls strace saw.
TEST(Streams, ReadsAFileOnceWhereTheSystemGivesNoKey)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "no system calls to refuse: " << why;
	if (runcommand({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getrandom:error=ENOSYS", "true"}) != 0)
		GTEST_SKIP() << "strace cannot refuse system calls here: apt-get install strace";
	const std::string input = randomdigits(100'000, 61) + " " + randomdigits(99'999, 62) + "\n0\n";
	const tempfile file(input);
	const tempfile log("");
	setup s;
	s.stdinpath = file.path();
	s.wrapper = {
		"strace", "-qq", "-o", log.path(), "-e", "trace=getrandom,mmap", "-e", "inject=getrandom:error=ENOSYS",
		"--"};
	EXPECT_TRUE(wholesuccess(run("", s), plainsum(input)));
	std::ifstream calls(log.path());
	const std::string seen((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
	EXPECT_NE(seen.find("getrandom("), std::string::npos) << "no key asked for:\n" << seen;
	EXPECT_EQ(seen.find("MAP_PRIVATE, 0, "), std::string::npos) << "standard input mapped:\n" << seen;
}

// A tmpfs file with holes, and space reserved past its end (fallocate
// --keep-size) that makes up for them in its block count. Reading a
// hole through a mapping would take a page of the file system's, so the
// holes are looked for themselves, and the file is read once: not mapped
// while the output waits, and the file system as free after the run as
// before it.
TEST(Streams, ReadsATmpfsFileWithHiddenHolesOnce)
{
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const tmpfs fs("size=32m");
	const std::string path = fs.path("input");
	std::string bytes = randomdigits(3 * mib, 57) + " " + randomdigits(3 * mib, 58) + "\n0\n";
	writefile(path, bytes);
	const std::vector<std::size_t> holes = {mib, 4 * mib};
	punchpages(path, holes, true);
	for (const std::size_t hole : holes)
		std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(hole), pagesize, '\0');
	struct stat st {};
	ASSERT_EQ(stat(path.c_str(), &st), 0) << std::strerror(errno);
	ASSERT_GE(st.st_blocks * 512, st.st_size) << "the block count still shows the holes";
	struct statvfs before {};
	struct statvfs after {};
	ASSERT_EQ(statvfs(path.c_str(), &before), 0) << std::strerror(errno);
	setup s;
	s.stdinpath = path;
	child c(s);
	ASSERT_TRUE(c.waitoutput(1) && c.waitstalled()) << c.result().err;
	EXPECT_EQ(mappedat(c.pid(), path), std::nullopt) << "mapped, holes and all";
	EXPECT_TRUE(wholesuccess(c.finish(), plainsum(bytes)));
	ASSERT_EQ(statvfs(path.c_str(), &after), 0) << std::strerror(errno);
	EXPECT_EQ(after.f_bfree, before.f_bfree) << "blocks of the file system taken";
}

// A SIGBUS queued by another process is not the mapping's, whatever
// address it names: the program dies of it, as any program would.
TEST(Streams, DiesOfASigbusQueuedWithAnAddressInItsMapping)
{
	stalled p;
	ASSERT_TRUE(p.started()) << p.c->result().err;
	const auto at = mappedat(p.c->pid(), p.file.path());
	ASSERT_TRUE(at) << "no mapping of " << p.file.path();
	siginfo_t info{};
	info.si_signo = SIGBUS;
	info.si_code = SI_QUEUE;
	// NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the program, never used here
	info.si_addr = reinterpret_cast<void *>(*at + 4 * mib);
	ASSERT_EQ(syscall(SYS_rt_sigqueueinfo, p.c->pid(), SIGBUS, &info), 0) << std::strerror(errno);
	const outcome &r = p.c->finish();
	EXPECT_EQ(r.signal, SIGBUS) << "status " << r.code.value_or(-1) << ", " << r.err;
}

// Changes the digit at `at` of the file at `path` into another, opened
// without waiting, as a writer who is never held up would, and puts the
// file's old modification time back, as touch -r, cp -p and rsync -t do:
// neither its size nor that time moves.
void changedigit(const std::string &path, std::size_t at)
{
	const int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
	ASSERT_GE(writer, 0) << path << ": " << std::strerror(errno);
	struct stat before {};
	char digit = 0;
	EXPECT_EQ(fstat(writer, &before), 0) << std::strerror(errno);
	EXPECT_EQ(pread(writer, &digit, 1, static_cast<off_t>(at)), 1) << std::strerror(errno);
	rewritedigits(&digit, 1);
	EXPECT_EQ(pwrite(writer, &digit, 1, static_cast<off_t>(at)), 1) << std::strerror(errno);
	const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
	EXPECT_EQ(futimens(writer, times), 0) << std::strerror(errno);
	close(writer);
}

// A file whose writers the program has no way to hear of is used in
// place all the same, its bytes checked instead: mapped, as
// /proc/PID/maps shows while the output waits, in a few MiB of private
// memory however large it is. Left alone, it gives the whole result; a
// digit changed in `written` near its end, in a chunk not yet summed,
// stops the run before anything made from that chunk.
void expectcheckedinplace(const std::string &what, const setup &s, const std::string &mapped,
                          const std::string &written, const std::string &input)
{
	const std::string whole = plainsum(input);
	for (const bool change : {false, true}) {
		const std::string how = what + (change ? ", a digit changed near its end" : ", left alone");
		child c(s);
		ASSERT_TRUE(c.waitoutput(1) && c.waitstalled()) << how << ": " << c.result().err;
		EXPECT_TRUE(mappedat(c.pid(), mapped)) << how << ": " << mapped << " not mapped";
		// An emulator's or a sanitizer's memory is no measure of the program's.
		if (notalone() == nullptr) {
			const auto anon = procfigure(c.pid(), "status", "RssAnon");
			ASSERT_TRUE(anon) << how << ": no RssAnon in /proc/PID/status";
			EXPECT_LE(*anon, 4 * 1024)
				<< how << ": KiB of private memory for a file of " << input.size() / mib << " MiB";
		}
		if (change)
			changedigit(written, input.size() - 1000);
		const outcome &r = c.finish();
		if (!change) {
			EXPECT_TRUE(wholesuccess(r, whole)) << how;
			continue;
		}
		EXPECT_TRUE(honestfailure(r, changed, whole)) << how;
		EXPECT_LT(r.out.size(), whole.size()) << how;
	}
}

// Another user's file, whose writers the system tells nobody but its
// owner of: the program run as nobody.
TEST(Streams, ChecksAnotherUsersFileInPlace)
{
	if (const char *why = nootheruser())
		GTEST_SKIP() << "no other user: " << why;
	const std::string input = randomdigits(8 * mib, 53) + " " + randomdigits(8 * mib, 54) + "\n0\n";
	const tempfile file(input);
	setup s;
	s.wrapper = asnobody;
	s.stdinpath = file.path();
	expectcheckedinplace("another user's file", s, file.path(), file.path(), input);
}

// The file cut during a run: the next reader finds the offset at its new
// end, not past it.
TEST(Streams, LeavesTheOffsetAtTheNewEndOfACutFile)
{
	stalled p;
	ASSERT_TRUE(p.started()) << p.c->result().err;
	const auto length = static_cast<off_t>(12 * mib);
	const outcome &r = changeandfinish(
		*p.c, [&] { EXPECT_EQ(truncate(p.file.path().c_str(), length), 0) << std::strerror(errno); });
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, changed);
	EXPECT_EQ(lseek(p.fd, 0, SEEK_CUR), length);
}

// A set of signals from /proc/PID/status: "SigBlk" blocked, "SigPnd"
// pending for the thread, as raise(3) leaves them, "ShdPnd" pending for
// the process, as kill(2) does, "SigIgn" ignored, "SigCgt" caught.
std::uint64_t signalset(pid_t pid, const std::string &key)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.starts_with(key + ":"))
			return std::stoull(line.substr(key.size() + 1), nullptr, 16);
	throw std::runtime_error("no " + key + " in /proc/" + std::to_string(pid) + "/status");
}

bool holds(std::uint64_t set, int signal)
{
	return (set >> (signal - 1) & 1) != 0;
}

// A parent's socket that tells its whole process group, the program
// among it, that bytes have come: SIGIO without siginfo or with it, or
// SIGRTMIN. The parent holds the socket at the number of the program's
// standard input, so that the signal's si_fd names that number. None is
// the program's, and each does what the parent left it doing: nothing.
TEST(Streams, GoesOnPastTheSignalsOfItsParentsSocket)
{
	const std::pair<std::string, int> cases[] = {
		{"SIGIO", 0}, // F_SETSIG left at 0
		{"SIGIO with siginfo", SIGIO},
		{"SIGRTMIN", SIGRTMIN},
	};
	for (const auto &[what, setsig] : cases) {
		const int sent = setsig != 0 ? setsig : SIGIO;
		setup s;
		s.ignored = {sent};
		// Its own group, so that nothing of the test runner's is signalled.
		s.owngroup = true;
		stalled p(s);
		ASSERT_TRUE(p.started()) << what << ": " << p.c->result().err;
		int pair[2] = {-1, -1};
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0) << std::strerror(errno);
		// The parent: a process of the program's group, the signal ignored
		// there too, which signals the group once and is gone.
		const pid_t parent = fork();
		ASSERT_GE(parent, 0) << std::strerror(errno);
		if (parent == 0) {
			const int fd = STDIN_FILENO;
			const bool ready = setpgid(0, p.c->pid()) == 0 && std::signal(sent, SIG_IGN) != SIG_ERR &&
			                   dup2(pair[0], fd) == fd && fcntl(fd, F_SETOWN, -p.c->pid()) == 0 &&
			                   fcntl(fd, F_SETSIG, setsig) == 0 && fcntl(fd, F_SETFL, O_ASYNC) == 0 &&
			                   write(pair[1], "x", 1) == 1;
			_exit(ready ? 0 : 1);
		}
		int status = -1;
		EXPECT_EQ(waitpid(parent, &status, 0), parent);
		EXPECT_EQ(status, 0) << what << ": the parent could not signal its group";
		close(pair[0]);
		close(pair[1]);
		EXPECT_TRUE(wholesuccess(p.c->finish(), plainsum(p.input))) << what;
	}
}

// SIGBUS, SIGRTMIN and SIGIO, which the parent left blocked and raised
// before exec, so that they are pending from the start, and sent again
// while the output waits. They stay the parent's: the file is read
// once, not mapped, since a SIGBUS of the mapping's could not be heard;
// none is caught; and at the program's exit, where ptrace stops it, each
// is still blocked, and pending both as raised and as sent.
TEST(Streams, LeavesTheSignalsItsParentBlockedPending)
{
	if (const char *why = nomaskacrossexec())
		GTEST_SKIP() << why;
	const std::pair<std::string, int> signals[] = {{"SIGBUS", SIGBUS}, {"SIGRTMIN", SIGRTMIN}, {"SIGIO", SIGIO}};
	setup s;
	for (const auto &[name, signal] : signals) {
		s.blocked.push_back(signal);
		s.pending.push_back(signal);
	}
	stalled p(s);
	const std::string whole = plainsum(p.input);
	ASSERT_TRUE(p.started()) << howended(p.c->result(), whole);
	const pid_t pid = p.c->pid();
	EXPECT_EQ(mappedat(pid, p.file.path()), std::nullopt) << "mapped, though SIGBUS is blocked";
	for (const auto &[name, signal] : signals)
		ASSERT_EQ(kill(pid, signal), 0) << name << ": " << std::strerror(errno);
	if (const char *why = notalone()) {
		EXPECT_TRUE(wholesuccess(p.c->finish(), whole));
		GTEST_SKIP() << "the signals seen are the emulator's or the sanitizer's: " << why;
	}
	if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0)
		GTEST_SKIP() << "the program cannot be traced here: " << std::strerror(errno);
	ASSERT_TRUE(p.c->waitoutputclosed()) << howended(p.c->result(), whole);
	const auto stop = clock::now() + deadline;
	while (processstate(pid) != 't' && clock::now() < stop)
		std::this_thread::sleep_for(1ms);
	ASSERT_EQ(processstate(pid), 't') << "never stopped at its exit";
	const std::uint64_t blocked = signalset(pid, "SigBlk");
	const std::uint64_t raised = signalset(pid, "SigPnd");
	const std::uint64_t sent = signalset(pid, "ShdPnd");
	const std::uint64_t caught = signalset(pid, "SigCgt");
	EXPECT_EQ(ptrace(PTRACE_DETACH, pid, nullptr, 0), 0) << std::strerror(errno);
	EXPECT_TRUE(wholesuccess(p.c->finish(), whole));
	for (const auto &[name, signal] : signals) {
		EXPECT_TRUE(holds(blocked, signal)) << name << " unblocked";
		EXPECT_TRUE(holds(raised, signal)) << name << ", raised before exec, no longer pending";
		EXPECT_TRUE(holds(sent, signal)) << name << ", sent during the run, no longer pending";
		EXPECT_FALSE(holds(caught, signal)) << name << " caught";
	}
}

// Signals sent by someone, not by the system: SIGIO, SIGBUS, and
// SIGRTMIN queued with the number of the program's standard input in
// si_fd, as the system's notice of a descriptor would come. Each does
// what it would to any program: nothing where the parent ignored it, and
// otherwise kills. SIGIO and SIGRTMIN are never the program's to catch,
// as /proc/PID/status shows while the output waits; SIGBUS is, for the
// mapping.
TEST(Streams, TakesSignalsSentToItAsItsParentLeftThem)
{
	struct sending {
		std::string what;
		int signal;
		bool queued; // with standard input's number in its siginfo
	};
	const sending cases[] = {
		{"kill -IO", SIGIO, false},
		{"SIGRTMIN queued naming its standard input", SIGRTMIN, true},
		{"kill -BUS", SIGBUS, false},
	};
	for (const sending &k : cases) {
		for (const bool ignored : {false, true}) {
			const std::string what =
				k.what + (ignored ? ", ignored by its parent" : ", as the default has it");
			// The last row, so that the others have run. A sanitizer's
			// runtime takes SIGBUS at start, and an emulated parent
			// leaves the emulator's own handler to exec, not an ignore.
			if (const char *why = notalone(); ignored && k.signal == SIGBUS && why != nullptr)
				GTEST_SKIP()
					<< what << ": the program does not find SIGBUS as its parent left it: " << why;
			setup s;
			if (ignored)
				s.ignored = {k.signal};
			stalled p(s);
			ASSERT_TRUE(p.started()) << what << ": " << p.c->result().err;
			if (k.signal != SIGBUS && notalone() == nullptr) {
				EXPECT_FALSE(holds(signalset(p.c->pid(), "SigCgt"), k.signal)) << what << ": caught";
			}
			if (k.queued) {
				siginfo_t info{};
				info.si_signo = k.signal;
				info.si_code = SI_QUEUE;
				info.si_fd = STDIN_FILENO;
				ASSERT_EQ(syscall(SYS_rt_sigqueueinfo, p.c->pid(), k.signal, &info), 0)
					<< std::strerror(errno);
			} else {
				ASSERT_EQ(kill(p.c->pid(), k.signal), 0) << std::strerror(errno);
			}
			const outcome &r = p.c->finish();
			const std::string whole = plainsum(p.input);
			if (ignored)
				EXPECT_TRUE(wholesuccess(r, whole)) << what;
			else
				EXPECT_EQ(r.signal, k.signal) << what << ": " << howended(r, whole);
		}
	}
}

// Under a limit on its address space, a flood before the operands makes
// the file too large to map, and it is read instead: larger than the
// limit, or a little smaller, which leaves no room beside the program
// itself, the system refuses the mapping. A writer who opens the file
// mid-run, and writes nothing, is let in at once and changes nothing.
TEST(Streams, SumsAFileTooLargeToMapThatAWriterOpens)
{
	if (const auto why = unlimitable(notalone()))
		GTEST_SKIP() << *why;
	const std::string operands = randomdigits(3 * mib, 95) + " " + randomdigits(3 * mib, 96) + "\n0\n";
	const std::pair<std::string, std::size_t> cases[] = {
		{"larger than the address space", floodsize},
		{"a little smaller than the address space", smallspace - mib - operands.size()},
	};
	for (const auto &[what, flood] : cases) {
		const tempfile file(std::string(flood, ' ') + operands);
		setup s;
		s.addresslimit = smallspace;
		s.stdinpath = file.path();
		child c(s);
		ASSERT_TRUE(c.waitoutput(1) && c.waitstalled()) << what << ": " << c.result().err;
		const int writer = open(file.path().c_str(), O_WRONLY | O_NONBLOCK);
		ASSERT_GE(writer, 0) << what << ": " << std::strerror(errno);
		close(writer);
		EXPECT_TRUE(wholesuccess(c.finish(), plainsum(operands))) << what;
	}
}

// A file `f` on an overlay of two directories of one tmpfs, in the
// test's own mount namespace, copied up to the upper one or not.
struct overlaid {
	overlaid(std::string_view bytes, bool copiedup)
	{
		for (const char *dir : {"lower", "upper", "work", "merged"})
			if (mkdir(fs.path(dir).c_str(), 0755) != 0)
				throw std::system_error(errno, std::generic_category(), "mkdir " + fs.path(dir));
		writefile(lower, bytes);
		const std::string options = "lowerdir=" + fs.path("lower") + ",upperdir=" + fs.path("upper") +
		                            ",workdir=" + fs.path("work");
		if (mount("overlay", fs.path("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
			why = std::string("no overlay: ") + std::strerror(errno);
			return;
		}
		// Opened for writing, the file is copied up whole.
		const int fd = copiedup ? open(merged.c_str(), O_WRONLY) : -1;
		if (copiedup && (fd < 0 || close(fd) != 0))
			throw std::system_error(errno, std::generic_category(), "copy up " + merged);
	}

	tmpfs fs{"size=64m"};
	const std::string lower = fs.path("lower/f");
	const std::string upper = fs.path("upper/f");
	const std::string merged = fs.path("merged/f");
	std::optional<std::string> why; // the overlay could not be mounted
};

// A file on an overlay, whose mapping shows the file beneath, which can
// be written past the overlay: written through the overlay where it has
// been copied up to the upper layer, and in the lower layer where it has
// not.
TEST(Streams, ChecksAFileOnAnOverlayInPlace)
{
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const std::pair<std::string, bool> cases[] = {
		{"on an overlay, copied up, written through the overlay", true},
		{"on an overlay, not copied up, written in the lower layer", false},
	};
	const std::string input = randomdigits(8 * mib, 71) + " " + randomdigits(8 * mib, 72) + "\n0\n";
	for (const auto &[what, copiedup] : cases) {
		const overlaid o(input, copiedup);
		if (o.why)
			GTEST_SKIP() << *o.why;
		setup s;
		s.stdinpath = o.merged;
		expectcheckedinplace(what, s, o.merged, copiedup ? o.merged : o.lower, input);
	}
}

// Its result into the upper layer's file of the very file it reads
// through the overlay (<merged/f 1<>upper/f): a file of its own to look
// at, yet the bytes beneath its mapping. The file ends up with the
// result over its start, or the run stops honestly with a correct
// beginning of it there, the rest of the file as it was.
TEST(Streams, WritesHonestlyIntoTheLayerBeneathTheFileItReads)
{
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const std::string input = randomdigits(3 * mib, 73) + " " + randomdigits(3 * mib, 74) + "\n0\n";
	const overlaid o(input, true);
	if (o.why)
		GTEST_SKIP() << *o.why;
	const int out = open(o.upper.c_str(), O_RDWR);
	ASSERT_GE(out, 0) << std::strerror(errno);
	setup s;
	s.stdinpath = o.merged;
	s.stdoutfd = out;
	const outcome r = run("", s);
	close(out);
	const std::string after = readfile(o.upper);
	const std::string result = plainsum(input);
	const auto written = static_cast<std::size_t>(
		std::mismatch(after.begin(), after.end(), result.begin(), result.end()).first - after.begin());
	const std::string how = "the file starts with " + std::to_string(written) + " bytes of the result's " +
	                        std::to_string(result.size());
	EXPECT_TRUE(written >= result.size() ? wholesuccess(r, "") : honestfailure(r, changed, "")) << how;
	EXPECT_TRUE(after.substr(written) == input.substr(written))
		<< how << ", then " << firstdifference(after.substr(written), input.substr(written));
}

// One description on both streams (0<>f 1>&0): the result goes just past
// the operands, and the final number is read after it; the next reader
// starts with the byte that ended it.
TEST(Streams, LeavesASharedOffsetJustPastTheFinalNumber)
{
	const tempfile file("57 68\n0\n   42 rest");
	const int fd = open(file.path().c_str(), O_RDWR);
	ASSERT_GE(fd, 0) << std::strerror(errno);
	setup s;
	s.stdinfd = fd;
	s.stdoutisstdin = true;
	const outcome r = run("", s);
	const off_t at = lseek(fd, 0, SEEK_CUR);
	close(fd);
	EXPECT_EQ(r.code, 0) << r.err;
	const std::string after = readfile(file.path());
	EXPECT_EQ(after, "57 681115  42 rest");
	EXPECT_EQ(at, static_cast<off_t>(after.find(" rest")));
}

// A read-only loop device over a file, gone once its last descriptor
// closes.
class loopdevice {
public:
	explicit loopdevice(const std::string &backing)
	{
		const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
		const int file = open(backing.c_str(), O_RDONLY | O_CLOEXEC);
		loop_config config{};
		config.fd = static_cast<std::uint32_t>(file);
		config.info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_READ_ONLY;
		// Another process may take the free device first.
		for (int tries = 0; control >= 0 && file >= 0 && fd_ < 0 && tries < 10; tries++) {
			const int n = ioctl(control, LOOP_CTL_GET_FREE);
			if (n < 0)
				break;
			path_ = "/dev/loop" + std::to_string(n);
			fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
			if (fd_ >= 0 && ioctl(fd_, LOOP_CONFIGURE, &config) != 0) {
				close(fd_);
				fd_ = -1;
			}
		}
		why_ = std::strerror(errno);
		for (const int fd : {control, file})
			if (fd >= 0)
				close(fd);
	}
	loopdevice(const loopdevice &) = delete;
	loopdevice &operator=(const loopdevice &) = delete;
	~loopdevice()
	{
		if (fd_ >= 0)
			close(fd_);
	}

	// Why there is none, or nullptr.
	const char *missing() const { return fd_ < 0 ? why_.c_str() : nullptr; }
	const std::string &path() const { return path_; }

private:
	int fd_ = -1;
	std::string path_;
	std::string why_;
};

// A block device is read, not mapped, and its size is no size of its
// bytes: the next reader starts with the byte that ended the final number.
TEST(Streams, LeavesABlockDevicesOffsetJustPastTheFinalNumber)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can set up a loop device";
	const std::string input = "57 68\n0\nrest\n";
	for (const std::size_t skip : {std::size_t{0}, std::size_t{5001}}) {
		std::string bytes = std::string(skip, 'z') + input;
		bytes.append(16384 - bytes.size(), '\n'); // whole sectors
		const tempfile file(bytes);
		const loopdevice device(file.path());
		if (const char *why = device.missing())
			GTEST_SKIP() << "no loop device: " << why;
		const int fd = open(device.path().c_str(), O_RDONLY);
		ASSERT_GE(fd, 0) << device.path() << ": " << std::strerror(errno);
		ASSERT_EQ(lseek(fd, static_cast<off_t>(skip), SEEK_SET), static_cast<off_t>(skip));
		setup s;
		s.stdinfd = fd;
		const outcome r = run("", s);
		const off_t at = lseek(fd, 0, SEEK_CUR);
		close(fd);
		EXPECT_TRUE(wholesuccess(r, "1115")) << "from offset " << skip;
		EXPECT_EQ(at, static_cast<off_t>(skip + input.find("\nrest"))) << "from offset " << skip;
	}
}

// Follows the program's system calls, from the exec that starts it, until
// it is about to make the call that `stop` picks; false if it ends first
// or the deadline passes. It is then left stopped and traced.
template <class predicate>
bool traceuntil(pid_t pid, predicate stop)
{
	const auto until = clock::now() + deadline;
	const auto next = [&](int &status) {
		pid_t got = 0;
		while ((got = waitpid(pid, &status, __WALL | WNOHANG)) == 0 && clock::now() < until)
			std::this_thread::yield();
		return got == pid && WIFSTOPPED(status);
	};
	int status = 0;
	siginfo_t stopped{};
	while (waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
	       stopped.si_pid == 0 && clock::now() < until)
		std::this_thread::yield();
	if (stopped.si_pid != pid ||
	    ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC) != 0 ||
	    kill(pid, SIGCONT) != 0)
		return false;
	bool started = false;
	while (next(status)) {
		int signal = 0;
		if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
			__ptrace_syscall_info info{};
			if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
				return false;
			if (started && info.op == PTRACE_SYSCALL_INFO_ENTRY && stop(info.entry.nr, info.entry.args))
				return true;
		} else if (status >> 16 == PTRACE_EVENT_EXEC) {
			started = true;
		} else if (status >> 16 == 0) {
			signal = WSTOPSIG(status); // a signal of its own: delivered as it would be untraced
		}
		if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0)
			return false;
	}
	return false;
}

// A SIGBUS sent by someone as the program sets its handler for the
// mapping arrives the moment the handler is in, which must by then know
// what the parent left SIGBUS doing: ignored, nothing; as the default has
// it, death. The program is traced from its start, through a shell that
// stops itself before it becomes the program, stopped as it sets the
// handler, and sent the signal there.
TEST(Streams, TakesASigbusSentAsItsHandlerGoesInAsItsParentLeftIt)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "the emulator's own calls would be traced: " << why;
	const tempfile file("57 68\n0\n");
	for (const bool ignored : {false, true}) {
		const std::string what = ignored ? "ignored by its parent" : "as the default has it";
		setup s;
		s.stdinpath = file.path();
		s.wrapper = {"sh", "-c", "kill -STOP $$ && exec \"$@\"", "sh"};
		if (ignored)
			s.ignored = {SIGBUS};
		child c(s);
		const bool traced = traceuntil(c.pid(), [](std::uint64_t nr, const std::uint64_t *args) {
			return nr == SYS_rt_sigaction && args[0] == SIGBUS && args[1] != 0;
		});
		if (!traced)
			GTEST_SKIP() << "the program cannot be traced here: " << std::strerror(errno);
		ASSERT_EQ(kill(c.pid(), SIGBUS), 0) << std::strerror(errno);
		ASSERT_EQ(ptrace(PTRACE_DETACH, c.pid(), nullptr, 0), 0) << std::strerror(errno);
		const outcome &r = c.finish();
		if (ignored)
			EXPECT_TRUE(wholesuccess(r, "1115")) << what;
		else
			EXPECT_EQ(r.signal, SIGBUS) << what << ": " << howended(r, "1115");
	}
}

// Standard output on another file of the input's file system, or on a
// file with the same inode number on another one, is no reason not to use
// the input in place: under a limit on private memory far below the
// operands, the run must need none for them.
TEST(Streams, UsesTheInputInPlaceBesideAnotherOutputFile)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "private memory cannot be limited: " << why;
	if (runcommand({"prlimit", "--data=16777216", "true"}) != 0)
		GTEST_SKIP() << "prlimit cannot limit a program's data: apt-get install util-linux";
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const std::string input = std::string(24 * mib, '1') + " " + std::string(24 * mib, '2') + "\n";
	const tmpfs here("size=128m");
	const tmpfs there("size=128m");
	writefile(here.path("input"), input);
	writefile(here.path("output"), "");
	writefile(there.path("output"), "");
	struct stat in {};
	struct stat twin {};
	ASSERT_EQ(stat(here.path("input").c_str(), &in), 0);
	ASSERT_EQ(stat(there.path("output").c_str(), &twin), 0);
	if (in.st_ino != twin.st_ino)
		GTEST_SKIP() << "the first files of two new tmpfs differ in inode number here";
	const std::pair<std::string, std::string> cases[] = {
		{"another file on its file system", here.path("output")},
		{"a file of its inode number on another file system", there.path("output")},
	};
	for (const auto &[what, output] : cases) {
		setup s;
		s.wrapper = {"prlimit", "--data=16777216", "--"};
		s.stdoutpath = output;
		const outcome r = runfrom(here.path("input"), 0, s);
		EXPECT_EQ(r.code, 0) << what << ": " << r.err;
		EXPECT_TRUE(readfile(output) == std::string(24 * mib, '3')) << what;
	}
}

// An ext4 file system of its own, made from a directory's files into an
// image and mounted read-only from a loop device, gone with it.
class ext4 {
public:
	ext4(const std::string &image, const std::string &tree, const std::string &at) : at_(at)
	{
		if (runcommand({"mkfs.ext4", "-q", "-F", "-d", tree, image, "128M"}) != 0) {
			why_ = "mkfs.ext4 cannot make an image here: apt-get install e2fsprogs";
			return;
		}
		device_.emplace(image);
		if (const char *why = device_->missing()) {
			why_ = std::string("no loop device: ") + why;
			return;
		}
		if (mkdir(at_.c_str(), 0755) != 0 ||
		    mount(device_->path().c_str(), at_.c_str(), "ext4", MS_RDONLY, nullptr) != 0)
			why_ = std::string("cannot mount ext4: ") + std::strerror(errno);
		else
			mounted_ = true;
	}
	ext4(const ext4 &) = delete;
	ext4 &operator=(const ext4 &) = delete;
	~ext4()
	{
		if (mounted_)
			umount2(at_.c_str(), MNT_DETACH);
	}

	// Why there is none, or nullopt.
	const std::optional<std::string> &missing() const { return why_; }

private:
	std::string at_;
	std::optional<loopdevice> device_;
	bool mounted_ = false;
	std::optional<std::string> why_;
};

// The user's own file is used in place: mapped, as /proc/PID/maps shows
// while the output waits, and its operands take no private memory. On
// tmpfs, a file of whole pages, all of them written, with no hole that a
// mapping would fill; on ext4 where root can make one, with a hole past
// the final number, which only tmpfs would fill.
TEST(Streams, UsesAFileInPlaceOnTmpfsAndExt4)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "the program's own memory cannot be told apart: " << why;
	if (!procfigure("self", "status", "RssAnon"))
		GTEST_SKIP() << "no RssAnon in /proc/PID/status";
	if (const auto why = nomountnamespace())
		GTEST_SKIP() << *why;
	const std::size_t n = 18 * mib;
	std::string input = std::string(n, '1') + " " + std::string(n, '2') + "\n0\n";
	input.append(pagesize - input.size() % pagesize, ' ');
	const tmpfs fs("size=256m");
	ASSERT_EQ(mkdir(fs.path("tree").c_str(), 0755), 0) << std::strerror(errno);
	writefile(fs.path("tree/input"), input);
	writefile(fs.path("tree/sparse"), input);
	ASSERT_EQ(truncate(fs.path("tree/sparse").c_str(), static_cast<off_t>(input.size() + mib)), 0)
		<< std::strerror(errno);
	std::optional<ext4> disk;
	if (geteuid() == 0)
		disk.emplace(fs.path("image"), fs.path("tree"), fs.path("ext4"));
	const std::pair<std::string, std::string> cases[] = {
		{"tmpfs", fs.path("tree/input")},
		{"ext4", fs.path("ext4/sparse")},
	};
	for (const auto &[what, path] : cases) {
		if (what == "ext4" && !disk)
			GTEST_SKIP() << "only root can make an ext4 file system here";
		if (what == "ext4" && disk->missing())
			GTEST_SKIP() << *disk->missing();
		setup s;
		s.stdinpath = path;
		child c(s);
		ASSERT_TRUE(c.waitoutput(1) && c.waitstalled()) << what << ": " << c.result().err;
		const auto mapped = mappedat(c.pid(), path);
		const auto anon = procfigure(c.pid(), "status", "RssAnon");
		const outcome &r = c.finish();
		EXPECT_TRUE(wholesuccess(r, std::string(n, '3'))) << what;
		EXPECT_TRUE(mapped) << what << ": " << path << " not mapped";
		ASSERT_TRUE(anon) << what;
		EXPECT_LE(*anon, 8 * 1024)
			<< what << ": KiB of private memory for two operands of " << n / mib << " MiB";
	}
}

// At a terminal, a line holds the operands and the final number alike,
// whether the result goes to the same terminal or not; the end of input
// (Ctrl-D on an empty line) is the end, even though the terminal would
// give more to another read.
TEST(Streams, EndsAtTheTerminalWhereTheInputDoes)
{
	struct session {
		std::string what;
		std::string typed;
		bool shown; // the result written to the terminal itself
	};
	const session cases[] = {
		{"one line, the result on the same terminal", "57 68 0\n", true},
		{"the operands, then the end of input", "57 68\x04\x04", false},
	};
	for (const session &t : cases) {
		const pty tty;
		setup s;
		s.stdinfd = tty.terminal;
		if (t.shown)
			s.stdoutfd = tty.terminal;
		child c(s);
		tty.type(t.typed);
		const outcome &r = c.finish();
		EXPECT_FALSE(r.timedout) << t.what << ": still waiting for more";
		EXPECT_EQ(r.code, 0) << t.what << ": " << r.err;
		EXPECT_EQ(t.shown ? tty.shown(4) : r.out, "1115") << t.what;
	}
}

// A pipe read as long as a terminal's longest line, its line end
// included, is just a read: only a terminal drops the rest of a line.
TEST(Streams, SumsAPipeReadAsLongAsATerminalLine)
{
	const std::string input = std::string(2047, '1') + " " + std::string(2047, '2') + "\n"; // 4096 bytes
	const outcome r = run(input);
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_TRUE(r.out == plainsum(input)) << firstdifference(r.out, plainsum(input));
}

// A call that a signal interrupts is made again; a socket that refuses
// even a page as too long a message is a write error, not a loop.
TEST(Streams, RetriesInterruptedCallsAndReportsRefusedOnes)
{
	if (const char *why = nofiu())
		GTEST_SKIP() << "no fault injection: " << why;
	struct call {
		std::string command;
		std::string err; // "" where the whole result is due
	};
	const call cases[] = {
		{"enable name=posix/io/rw/read,failinfo=4,onetime", ""},
		{"enable name=posix/io/rw/write,failinfo=4,onetime", ""},
		{"enable name=posix/io/rw/write,failinfo=90", "digitsum: write error: Message too long\n"},
	};
	const std::string input = randomdigits(3 * mib, 61) + " " + randomdigits(3 * mib, 62) + "\n0\n";
	const std::string whole = plainsum(input);
	for (const call &f : cases) {
		setup s;
		s.wrapper = fiurun({f.command});
		// libfiu reaches write(2), not vmsplice.
		s.nohugepages = true;
		const outcome r = run(input, s);
		EXPECT_FALSE(r.timedout) << f.command;
		EXPECT_EQ(r.err, f.err) << f.command;
		EXPECT_EQ(r.code, f.err.empty() ? 0 : 1) << f.command;
		if (f.err.empty())
			EXPECT_TRUE(r.out == whole) << f.command << ": " << firstdifference(r.out, whole);
		else
			EXPECT_TRUE(whole.starts_with(r.out)) << f.command << ": not a beginning of the result";
	}
}

// Each block of the result goes out in one write(2), here into a pipe
// without huge pages: counted in /proc/PID/io in the final wait.
TEST(Streams, WritesEachBlockWhole)
{
	if (!procfigure("self", "io", "syscw"))
		GTEST_SKIP() << "no syscw in /proc/PID/io";
	if (const char *why = notalone())
		GTEST_SKIP() << "the emulator's own writes would count: " << why;
	const std::size_t blocks = 4;
	const std::size_t n = blocks << 19; // positions a block
	setup s;
	s.nohugepages = true;
	child c(s);
	c.send(std::string(n, '1') + " " + std::string(n, '2') + "\n");
	ASSERT_TRUE(c.waitoutput(n)) << c.result().err;
	const auto writes = procfigure(c.pid(), "io", "syscw");
	c.send("0\n");
	const outcome &r = c.finish();
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_TRUE(r.out == std::string(n, '3')) << firstdifference(r.out, std::string(n, '3'));
	ASSERT_TRUE(writes);
	EXPECT_LE(*writes, static_cast<long long>(blocks)) << "writes for " << blocks << " blocks";
}

// A small file needs no buffer of its own, so the output block is the
// first thing a tiny address space refuses: that must be told, not a
// crash.
TEST(Streams, FailsHonestlyInATinyAddressSpaceWithAFileOnItsInput)
{
	if (const char *why = nottiny())
		GTEST_SKIP() << "address space cannot be limited: " << why;
	const tempfile file("57 68\n0\n");
	for (rlim_t limit = mib / 2; limit <= 8 * mib; limit += mib / 8) {
		setup s;
		s.addresslimit = limit;
		s.stdinpath = file.path();
		const outcome r = run("", s);
		const std::string how = "limit of " + std::to_string(limit / 1024) + " KiB: " + r.err;
		EXPECT_EQ(r.signal, std::nullopt) << how;
		const bool whole = r.code == 0 && r.out == "1115";
		const bool exhausted = r.code == 1 && r.out.empty() && r.err == "digitsum: memory exhausted\n";
		const bool unloaded = r.code == 127 && r.out.empty();
		EXPECT_TRUE(whole || exhausted || unloaded) << how << "status " << r.code.value_or(-1);
	}
}

// One digit a side costs the read buffer's first huge page and little
// else, at no moment more: the huge pages that hand a result over by
// reference are for results larger than a block. The peak is counted
// without the program's file pages, as the final wait finds them.
TEST(Streams, SumsOneDigitInLittleMemory)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "the program's own memory cannot be told apart: " << why;
	if (!procfigure("self", "status", "RssAnon") || !procfigure("self", "status", "VmHWM"))
		GTEST_SKIP() << "no RssAnon or VmHWM in /proc/PID/status";
	child c;
	c.send("3 4\n");
	ASSERT_TRUE(c.waitoutput(1)) << c.result().err;
	const auto anon = procfigure(c.pid(), "status", "RssAnon");
	const auto peak = procfigure(c.pid(), "status", "VmHWM");
	const auto file = procfigure(c.pid(), "status", "RssFile");
	const auto shared = procfigure(c.pid(), "status", "RssShmem");
	c.send("0\n");
	const outcome &r = c.finish();
	EXPECT_EQ(r.out, "7");
	ASSERT_TRUE(anon && peak && file && shared);
	EXPECT_LE(*anon, 3 * 1024) << "KiB of private memory for one digit";
	EXPECT_LE(*peak - *file - *shared, 3 * 1024) << "KiB of private memory at the most, for one digit";
}

// A large operand read through a pipe lies in huge pages, asked for with
// madvise: seen only where the system gives them to those who ask and to
// no one else, counted in the final wait.
TEST(Streams, ReadsALargeOperandIntoHugePages)
{
	if (const char *why = notalone())
		GTEST_SKIP() << "the program's own memory cannot be told apart: " << why;
	if (readfile("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") == std::string::npos)
		GTEST_SKIP() << "transparent huge pages are not given on madvise alone here";
	if (!procfigure("self", "smaps_rollup", "AnonHugePages"))
		GTEST_SKIP() << "no AnonHugePages in /proc/PID/smaps_rollup";
	const std::size_t n = 64 * mib;
	child c;
	c.send(std::string(n, '1') + " 2\n");
	ASSERT_TRUE(c.waitoutput(n)) << c.result().err;
	const auto huge = procfigure(c.pid(), "smaps_rollup", "AnonHugePages");
	c.send("0\n");
	const outcome &r = c.finish();
	EXPECT_TRUE(wholesuccess(r, std::string(n - 1, '1') + "3"));
	ASSERT_TRUE(huge);
	EXPECT_GT(*huge, 0) << "KiB of huge pages for an operand of " << n / mib << " MiB";
}

} // namespace
