// What every test of the built program shares: where it runs, why a check
// cannot run there, its inputs and its temporary files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "model.hpp"

#ifndef DIGITSUM_LAUNCHER
#define DIGITSUM_LAUNCHER // nothing: the program is started as it is
#endif

#if defined(__SANITIZE_ADDRESS__)
#define DIGITSUM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIGITSUM_ASAN 1
#endif
#endif

namespace digitsumtest {

// What the program is started through: an emulator, in an emulated suite.
inline const std::vector<std::string> launcher{DIGITSUM_LAUNCHER};

constexpr rlim_t mib = rlim_t{1} << 20;

// The program's own sizes that the tests build their inputs around.
// main.cpp is the one source: unit_test.cpp, which compiles it, does not
// build if these drift from it.
constexpr std::size_t readblock = std::size_t{1} << 20;       // every read(2) asks for it; pipes are widened to it
constexpr std::size_t blockpositions = std::size_t{1} << 19;  // positions per block of the result
constexpr std::size_t unpackpositions = std::size_t{1} << 15; // positions unpacked at a time from a pipe's operands
constexpr std::size_t avx2lanes = 32;                         // positions per step of the AVX2 path
constexpr std::size_t terminalline = 4096;                    // the most of a line a terminal hands over
constexpr std::size_t pagepositions = ((std::size_t{2} << 20) - 64) / 2; // positions per page handed to a pipe

// An address-space limit that leaves the program room for its work but
// none to map a flood: a file larger than it is read, not used in place.
constexpr rlim_t smallspace = 64 * mib;

// A flood of blanks or digits, far larger than that limit.
constexpr std::size_t floodsize = 100'000'000;
static_assert(floodsize > smallspace);

// Bytes that are neither digits nor blanks, from the edges a scan could
// get wrong: signs, a letter, NUL, the neighbours of '0' and '9', DEL, and
// bytes with the high bit set, 0xa0 among them, a blank in Latin-1 but not
// in the C locale.
inline constexpr char oddbytetext[] = "+-a\0/:\x7f\x80\xa0\xff";
constexpr std::string_view oddbytes(oddbytetext, sizeof oddbytetext - 1);

// Why the program's process is not the program's alone here, so that its
// address space cannot be limited, its memory read or its calls
// intercepted, or nullptr.
inline const char *notalone()
{
#if defined(DIGITSUM_ASAN)
	return "AddressSanitizer reserves terabytes of address space up front and intercepts calls itself";
#else
	return launcher.empty() ? nullptr : "the program runs inside an emulator's process";
#endif
}

// Why the program cannot be run in a tiny address space here, or nullptr.
inline const char *nottiny()
{
#ifdef DIGITSUM_COVERAGE
	return "the coverage runtime needs memory of its own to write its counters at exit";
#else
	return notalone();
#endif
}

// The reason a test that limits the program's address space skips, where
// `why` (from notalone() or nottiny()) says it cannot be limited here.
inline std::optional<std::string> unlimitable(const char *why)
{
	if (why == nullptr)
		return std::nullopt;
	return std::string("address space cannot be limited: ") + why;
}

// Random digits from a fixed seed.
inline std::string randomdigits(std::size_t n, std::uint64_t seed)
{
	std::mt19937_64 rng(seed);
	std::string text(n, '0');
	for (char &c : text)
		c = static_cast<char>('0' + rng() % 10);
	return text;
}

// A temporary file holding `bytes`, where GoogleTest keeps temporary
// files, removed when it goes.
class tempfile {
public:
	explicit tempfile(std::string_view bytes)
	{
		std::string name = testing::TempDir() + "digitsum-test-XXXXXX";
		const int fd = mkstemp(name.data());
		if (fd < 0)
			throw std::system_error(errno, std::generic_category(), "mkstemp in " + testing::TempDir());
		path_ = name;
		const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
		const int error = errno;
		close(fd);
		if (!written)
			throw std::system_error(error, std::generic_category(), "cannot write " + path_);
	}
	tempfile(const tempfile &) = delete;
	tempfile &operator=(const tempfile &) = delete;
	~tempfile() { unlink(path_.c_str()); }
	const std::string &path() const { return path_; }

	// A new descriptor of the file, for reading from offset `at` on.
	int openfrom(std::size_t at) const
	{
		const int fd = open(path_.c_str(), O_RDONLY);
		if (fd < 0 || lseek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at))
			throw std::system_error(errno, std::generic_category(),
			                        "open " + path_ + " at " + std::to_string(at));
		return fd;
	}

private:
	std::string path_;
};

// A number from /proc/PID/FILE, such as "syscr" from io or "VmPeak" from
// status, if the kernel keeps it. `self` asks of the test's own process.
inline std::optional<long long> procfigure(const std::string &pid, const std::string &file, const std::string &key)
{
	std::ifstream in("/proc/" + pid + "/" + file);
	for (std::string line; std::getline(in, line);)
		if (line.starts_with(key + ":"))
			return std::stoll(line.substr(key.size() + 1));
	return std::nullopt;
}

inline std::optional<long long> procfigure(pid_t pid, const std::string &file, const std::string &key)
{
	return procfigure(std::to_string(pid), file, key);
}

// Clock ticks of processor time, user and system, from /proc/PID/stat.
inline std::optional<long long> cputicks(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string stat;
	if (!std::getline(in, stat))
		return std::nullopt;
	// The command name, in parentheses, may hold blanks; fields count from after it.
	std::istringstream fields(stat.substr(stat.rfind(')') + 2));
	std::string field;
	long long ticks = 0;
	for (int i = 3; i <= 15 && fields >> field; i++)
		if (i >= 14)
			ticks += std::stoll(field);
	return ticks;
}

// Makes input readable in a failure message.
inline std::string escaped(std::string_view bytes, std::size_t most = 200)
{
	static const char hex[] = "0123456789abcdef";
	std::string text;
	for (std::size_t i = 0; i < bytes.size() && i < most; i++) {
		const auto c = static_cast<unsigned char>(bytes[i]);
		if (c == '\n')
			text += "\\n";
		else if (c == '\t')
			text += "\\t";
		else if (c == '\\')
			text += "\\\\";
		else if (c >= 0x20 && c < 0x7f)
			text += static_cast<char>(c);
		else
			text += {'\\', 'x', hex[c >> 4], hex[c & 15]};
	}
	if (bytes.size() > most)
		text += "... (" + std::to_string(bytes.size()) + " bytes)";
	return text;
}

// Where `actual` first departs from `expected`, for a failure message.
inline std::string firstdifference(std::string_view actual, std::string_view expected)
{
	const auto [here, there] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
	return std::to_string(actual.size()) + " bytes where " + std::to_string(expected.size()) +
	       " belong; from byte " + std::to_string(here - actual.begin()) + " on, \"" +
	       escaped(std::string_view(here, actual.end()), 20) + "\" in place of \"" +
	       escaped(std::string_view(there, expected.end()), 20) + "\"";
}

// Why the test cannot mount file systems of its own, or nullptr; the
// mounts are then seen by this process and its children alone.
inline std::optional<std::string> nomountnamespace()
{
	if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
	return std::nullopt;
}

// A tmpfs mounted on a temporary directory, gone with it.
class tmpfs {
public:
	explicit tmpfs(const std::string &options)
	{
		std::string name = testing::TempDir() + "digitsum-tmpfs-XXXXXX";
		if (mkdtemp(name.data()) == nullptr)
			throw std::system_error(errno, std::generic_category(), "mkdtemp");
		dir_ = name;
		if (mount("digitsum", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
			const int error = errno;
			rmdir(dir_.c_str());
			throw std::system_error(error, std::generic_category(), "mount tmpfs");
		}
	}
	tmpfs(const tmpfs &) = delete;
	tmpfs &operator=(const tmpfs &) = delete;
	~tmpfs()
	{
		umount2(dir_.c_str(), MNT_DETACH);
		rmdir(dir_.c_str());
	}
	std::string path(const std::string &name) const { return dir_ + "/" + name; }

	// Leaves the file system no room, with a file of its own.
	void fill() const
	{
		const int filler = open(path("filler").c_str(), O_WRONLY | O_CREAT, 0600);
		if (filler < 0)
			throw std::system_error(errno, std::generic_category(), "open " + path("filler"));
		const std::string page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 'f');
		while (write(filler, page.data(), page.size()) > 0) {
		}
		close(filler);
	}

private:
	std::string dir_;
};

// A pseudo-terminal without echo, so that it shows only what the program
// writes to it: `terminal` is the end the program reads, `keyboard` the
// end the test types on and reads back from.
class pty {
public:
	pty()
	{
		keyboard = posix_openpt(O_RDWR | O_NOCTTY);
		if (keyboard < 0 || grantpt(keyboard) != 0 || unlockpt(keyboard) != 0)
			throw std::system_error(errno, std::generic_category(), "posix_openpt");
		terminal = open(ptsname(keyboard), O_RDWR | O_NOCTTY);
		if (terminal < 0 || tcgetattr(terminal, &mode) != 0)
			throw std::system_error(errno, std::generic_category(), "open the terminal");
		mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		apply();
	}
	pty(const pty &) = delete;
	pty &operator=(const pty &) = delete;
	~pty()
	{
		close(terminal);
		close(keyboard);
	}

	// Sets `mode` on the terminal the program reads.
	void apply() const
	{
		if (tcsetattr(terminal, TCSANOW, &mode) != 0)
			throw std::system_error(errno, std::generic_category(), "tcsetattr");
	}

	void type(std::string_view keys) const
	{
		if (write(keyboard, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
			throw std::system_error(errno, std::generic_category(), "write to the terminal");
	}

	// Canonical, or raw with a read ending at the first byte.
	void setcanonical(bool canonical)
	{
		if (canonical) {
			mode.c_lflag |= ICANON;
		} else {
			mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
			mode.c_cc[VMIN] = 1;
			mode.c_cc[VTIME] = 0;
		}
		apply();
	}

	// What the program wrote to the terminal, waited for up to the deadline.
	std::string shown(std::size_t n) const
	{
		std::string text;
		std::array<char, 256> buf{};
		for (pollfd ready{keyboard, POLLIN, 0}; text.size() < n && poll(&ready, 1, 60'000) > 0;) {
			const ssize_t got = read(keyboard, buf.data(), buf.size());
			if (got <= 0)
				break;
			text.append(buf.data(), static_cast<std::size_t>(got));
		}
		return text;
	}

	int keyboard = -1;
	int terminal = -1;
	termios mode{};
};

inline std::string readfile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

// `bytes` as the whole of the file at `path`.
inline void writefile(const std::string &path, std::string_view bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	out.close();
	if (!out)
		throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

// Punches the page at each of `at` out of the file at `path`, which a
// tmpfs then reads as zeros. With `reserve`, as many pages are reserved
// past its end (fallocate --keep-size), so that its block count no
// longer shows the holes.
inline void punchpages(const std::string &path, const std::vector<std::size_t> &at, bool reserve = false)
{
	const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
	const int fd = open(path.c_str(), O_RDWR);
	if (fd < 0)
		throw std::system_error(errno, std::generic_category(), "open " + path);
	bool done = true;
	for (const std::size_t hole : at)
		done = done &&
		       fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(hole), page) == 0;
	if (done && reserve) {
		const off_t size = lseek(fd, 0, SEEK_END);
		done = size >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, size, static_cast<off_t>(at.size()) * page) == 0;
	}
	const int error = errno;
	close(fd);
	if (!done)
		throw std::system_error(error, std::generic_category(), "fallocate " + path);
}

// The state letter of /proc/PID/stat: R, S, T for stopped, t for
// stopped by its tracer, and so on.
inline char processstate(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string stat;
	return std::getline(in, stat) && stat.rfind(')') + 2 < stat.size() ? stat[stat.rfind(')') + 2] : '?';
}

// Every digit of the text replaced by another, at `p`.
inline void rewritedigits(char *p, std::size_t n)
{
	for (char *end = p + n; p < end; p++)
		if (*p >= '0' && *p <= '9')
			*p = static_cast<char>('0' + (*p - '0' + 1) % 10);
}

} // namespace digitsumtest
