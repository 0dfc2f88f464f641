// Runs the built program as a child process with pipes on its standard
// streams, and a deadline on every wait so that no test can hang.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing.hpp"

namespace digitsumtest {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Generous: sanitized builds of the program are several times slower.
constexpr auto deadline = 60s;

struct setup {
	std::string stdinpath; // a file to read instead of a pipe
	int stdinmode = O_RDONLY;
	int stdinfd = -1; // a descriptor of the test's own instead, shared as it is
	bool closestdin = false;
	bool nonblocking = false;   // both pipes, as a careless parent leaves them
	std::string stdoutpath;     // a file to write instead of a pipe
	int stdoutfd = -1;          // a descriptor of the test's own instead
	bool stdoutisstdin = false; // one description on both, as 0<>f 1>&0 gives
	bool closestdout = false;
	rlim_t addresslimit = RLIM_INFINITY;
	bool nohugepages = false;         // PR_SET_THP_DISABLE, which a parent may have set
	std::vector<int> blocked;         // signals blocked, as a parent may leave them across exec
	std::vector<int> pending;         // of those, raised before exec, which leaves them pending
	std::vector<int> ignored;         // signals ignored, which exec leaves ignored
	bool owngroup = false;            // a process group of its own, as a shell gives each job
	std::vector<std::string> wrapper; // a command that runs the program, such as fiu-run
	std::vector<std::string> args;
	std::string program; // another build of the program, in place of the one under test
};

struct outcome {
	std::string out;
	std::string err;
	std::optional<int> code;   // exit status, if it exited
	std::optional<int> signal; // the signal that ended it, if one did
	bool timedout = false;
};

class child {
public:
	explicit child(const setup &s = {})
	{
		// A child that stops reading must not take the test down with it.
		signal(SIGPIPE, SIG_IGN);
		int in[2] = {-1, -1};
		int out[2] = {-1, -1};
		int err[2] = {-1, -1};
		if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
			throw std::system_error(errno, std::generic_category(), "pipe");
		pid_ = fork();
		if (pid_ < 0)
			throw std::system_error(errno, std::generic_category(), "fork");
		if (pid_ == 0)
			exec(s, in, out, err);
		close(in[0]);
		close(out[1]);
		close(err[1]);
		in_ = in[1];
		out_ = out[0];
		err_ = err[0];
		if (fcntl(in_, F_SETFL, O_NONBLOCK) != 0)
			throw std::system_error(errno, std::generic_category(), "fcntl O_NONBLOCK");
		if (!s.stdinpath.empty() || s.stdinfd >= 0 || s.closestdin)
			closeinput();
	}

	child(const child &) = delete;
	child &operator=(const child &) = delete;

	~child()
	{
		if (pid_ > 0 && !result_.code && !result_.signal) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		for (int fd : {in_, out_, err_})
			if (fd >= 0)
				close(fd);
	}

	// Queues bytes for standard input; they go out while the child runs.
	void send(std::string_view bytes) { pending_.append(bytes); }

	bool sent() const { return sent_ == pending_.size(); }

	// Sends bytes in pieces of at most `piece` bytes, pausing between them
	// so that the child tends to see each piece in a read of its own.
	void sendslowly(std::string_view bytes, std::size_t piece, std::chrono::microseconds pause)
	{
		while (!bytes.empty()) {
			const std::size_t n = std::min(piece, bytes.size());
			send(bytes.substr(0, n));
			bytes.remove_prefix(n);
			pump([this] { return sent(); }, deadline);
			std::this_thread::sleep_for(pause);
		}
	}

	// Closes standard input once everything queued has gone out.
	void closeinput()
	{
		closing_ = true;
		pump([] { return false; }, 0ms);
	}

	// Stops reading standard output, as a reader that leaves early does.
	void closeoutput()
	{
		close(out_);
		out_ = -1;
	}

	// Waits until standard output holds at least `n` bytes, or can get no more.
	bool waitoutput(std::size_t n, clock::duration limit = deadline)
	{
		pump([this, n] { return result_.out.size() >= n || (ended() && out_ < 0); }, limit);
		return result_.out.size() >= n;
	}

	// Waits until the program closes its standard output, or can no longer.
	bool waitoutputclosed(clock::duration limit = deadline)
	{
		pump([this] { return out_ < 0; }, limit);
		return out_ < 0;
	}

	// Waits, without reading, until the program's output pipe is full, so
	// that it is stalled in a write; the last page may be partly filled.
	bool waitstalled(clock::duration limit = deadline) const
	{
		const auto stop = clock::now() + limit;
		const int size = fcntl(out_, F_GETPIPE_SZ);
		if (size < 0)
			throw std::system_error(errno, std::generic_category(), "F_GETPIPE_SZ");
		for (int queued = 0; clock::now() < stop; std::this_thread::sleep_for(1ms))
			if (ioctl(out_, FIONREAD, &queued) == 0 &&
			    queued > size - static_cast<int>(sysconf(_SC_PAGESIZE)))
				return true;
		return false;
	}

	// Is it still running after `grace`?
	bool running(clock::duration grace = 300ms)
	{
		return !pump([this] { return ended(); }, grace);
	}

	// Waits for the end, and for both output pipes to close.
	const outcome &finish(clock::duration limit = deadline)
	{
		if (!pump([this] { return ended() && out_ < 0 && err_ < 0; }, limit)) {
			result_.timedout = true;
			kill(pid_, SIGKILL);
			pump([this] { return ended(); }, deadline);
		}
		return result_;
	}

	const outcome &result() const { return result_; }

	pid_t pid() const { return pid_; }

	// The test's ends of the child's standard input and output.
	int inputpipe() const { return in_; }
	int outputpipe() const { return out_; }

	// Waits until everything queued for standard input has gone into the
	// pipe, reading standard output meanwhile.
	bool waitsent(clock::duration limit = deadline)
	{
		return pump([this] { return sent(); }, limit);
	}

private:
	// In the child, before exec: a step that fails says so on the error
	// pipe and ends the child with 125, which no test takes for the
	// program's own status.
	static void must(bool done, const char *what)
	{
		if (done)
			return;
		const std::string message = std::string("test setup: ") + what + ": " + std::strerror(errno) + "\n";
		[[maybe_unused]] const ssize_t n = write(STDERR_FILENO, message.data(), message.size());
		_exit(125);
	}

	[[noreturn]] static void exec(const setup &s, const int in[2], const int out[2], const int err[2])
	{
		must(dup2(err[1], STDERR_FILENO) >= 0, "dup2 standard error");
		// An ignored SIGPIPE would survive exec; the program must see the default.
		must(signal(SIGPIPE, SIG_DFL) != SIG_ERR, "signal");
		if (s.addresslimit != RLIM_INFINITY) {
			const rlimit limit{s.addresslimit, s.addresslimit};
			must(setrlimit(RLIMIT_AS, &limit) == 0, "setrlimit");
		}
		sigset_t mask;
		sigemptyset(&mask);
		for (const int signal : s.blocked)
			sigaddset(&mask, signal);
		must(sigprocmask(SIG_BLOCK, &mask, nullptr) == 0, "sigprocmask");
		for (const int signal : s.pending)
			must(raise(signal) == 0, "raise");
		for (const int signal : s.ignored)
			must(std::signal(signal, SIG_IGN) != SIG_ERR, "signal SIG_IGN");
		if (s.owngroup)
			must(setpgid(0, 0) == 0, "setpgid");
		if (s.nohugepages)
			must(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0, "prctl PR_SET_THP_DISABLE");
		if (s.nonblocking) {
			must(fcntl(in[0], F_SETFL, O_NONBLOCK) == 0, "fcntl O_NONBLOCK");
			must(fcntl(out[1], F_SETFL, O_NONBLOCK) == 0, "fcntl O_NONBLOCK");
		}
		int stdinfd = in[0];
		if (!s.stdinpath.empty())
			must((stdinfd = open(s.stdinpath.c_str(), s.stdinmode)) >= 0, s.stdinpath.c_str());
		else if (s.stdinfd >= 0)
			stdinfd = s.stdinfd;
		must(dup2(stdinfd, STDIN_FILENO) >= 0, "dup2 standard input");
		int stdoutfd = out[1];
		if (!s.stdoutpath.empty())
			must((stdoutfd = open(s.stdoutpath.c_str(), O_WRONLY)) >= 0, s.stdoutpath.c_str());
		else if (s.stdoutfd >= 0)
			stdoutfd = s.stdoutfd;
		else if (s.stdoutisstdin)
			stdoutfd = STDIN_FILENO;
		must(dup2(stdoutfd, STDOUT_FILENO) >= 0, "dup2 standard output");
		if (s.closestdin)
			must(close(STDIN_FILENO) == 0, "close standard input");
		if (s.closestdout)
			must(close(STDOUT_FILENO) == 0, "close standard output");
		closefrom(STDERR_FILENO + 1);
		std::vector<char *> argv;
		for (const std::string &word : s.wrapper)
			argv.push_back(const_cast<char *>(word.c_str()));
		for (const std::string &word : launcher)
			argv.push_back(const_cast<char *>(word.c_str()));
		argv.push_back(const_cast<char *>(s.program.empty() ? DIGITSUM_PATH : s.program.c_str()));
		for (const std::string &arg : s.args)
			argv.push_back(const_cast<char *>(arg.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		must(false, argv[0]);
		_exit(125);
	}

	bool ended() const { return result_.code || result_.signal; }

	void reap()
	{
		int status = 0;
		if (ended() || waitpid(pid_, &status, WNOHANG) != pid_)
			return;
		if (WIFEXITED(status))
			result_.code = WEXITSTATUS(status);
		else if (WIFSIGNALED(status))
			result_.signal = WTERMSIG(status);
	}

	static void drain(int &fd, std::string &into)
	{
		char buf[65536];
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0) {
			into.append(buf, static_cast<std::size_t>(n));
		} else if (n == 0 || errno != EINTR) {
			close(fd);
			fd = -1;
		}
	}

	// Moves bytes both ways until `done` holds or `limit` passes.
	template <class predicate>
	bool pump(predicate done, clock::duration limit)
	{
		const auto stop = clock::now() + limit;
		for (;;) {
			reap();
			if (done())
				return true;
			if (in_ >= 0 && sent() && closing_) {
				close(in_);
				in_ = -1;
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - clock::now());
			if (left.count() < 0)
				return false;
			pollfd fds[3] = {{in_, static_cast<short>(sent() ? 0 : POLLOUT), 0},
			                 {out_, POLLIN, 0},
			                 {err_, POLLIN, 0}};
			// Short polls: the child's exit is noticed by reap(), not by poll.
			poll(fds, 3, static_cast<int>(std::min<long>(left.count(), 10)));
			if (in_ >= 0 && (fds[0].revents & (POLLOUT | POLLERR)) != 0) {
				const ssize_t n = write(in_, pending_.data() + sent_, pending_.size() - sent_);
				if (n > 0)
					sent_ += static_cast<std::size_t>(n);
				else if (n < 0 && errno == EPIPE)
					sent_ = pending_.size(); // the child stopped reading: that is its right
			}
			if (out_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0)
				drain(out_, result_.out);
			if (err_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0)
				drain(err_, result_.err);
		}
	}

	pid_t pid_ = -1;
	int in_ = -1;
	int out_ = -1;
	int err_ = -1;
	std::string pending_;  // what standard input is given, of which
	std::size_t sent_ = 0; // so many bytes have gone out
	bool closing_ = false;
	outcome result_;
};

// Runs a command to its end; its status, or -1.
inline int runcommand(const std::vector<std::string> &words)
{
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	for (const std::string &word : words)
		argv.push_back(const_cast<char *>(word.c_str()));
	argv.push_back(nullptr);
	pid_t pid = -1;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return -1;
	int status = 0;
	return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why libfiu cannot inject faults into the program here, or nullptr.
inline const char *nofiu()
{
	if (const char *why = notalone())
		return why;
	if (access("/usr/lib/fiu/fiu_posix_preload.so", R_OK) != 0 || runcommand({"fiu-run", "-x", "true"}) != 0)
		return "fiu-run cannot run a program: apt-get install fiu-utils";
	return nullptr;
}

// Runs the program on `input` and waits for it to end.
inline outcome run(std::string_view input, const setup &s = {})
{
	child c(s);
	c.send(input);
	c.closeinput();
	return c.finish();
}

// Why a signal that the child blocks before exec is not blocked in the
// program here, or nullptr: a test run by an emulator keeps its mask in
// the emulator, which execs with a mask of its own.
inline const char *nomaskacrossexec()
{
	setup s;
	s.blocked = {SIGBUS};
	s.wrapper = {"sh", "-c", "exec cat /proc/self/status", "sh"};
	const std::string status = run("", s).out;
	const std::size_t at = status.find("\nSigBlk:");
	if (at != std::string::npos && (std::stoull(status.substr(at + 8), nullptr, 16) >> (SIGBUS - 1) & 1) != 0)
		return nullptr;
	return "a signal blocked before exec is not blocked after it here, as where the test itself is emulated";
}

// How a run ended, for a failure message: its status or signal, what it
// said, and how its output stands to `expected`.
inline std::string howended(const outcome &r, std::string_view expected)
{
	std::string text = r.timedout ? "timed out, " : "";
	if (r.code)
		text += "status " + std::to_string(*r.code);
	else if (r.signal)
		text += "killed by signal " + std::to_string(*r.signal) + " (" + strsignal(*r.signal) + ")";
	else
		text += "not ended";
	text += ", \"" + escaped(r.err) + "\" on standard error, ";
	if (r.out == expected)
		text += "output as expected";
	else if (expected.starts_with(r.out))
		text += "a beginning of the output expected, " + std::to_string(r.out.size()) + " bytes of " +
		        std::to_string(expected.size());
	else
		text += "output of " + firstdifference(r.out, expected);
	return text;
}

// Status 0, nothing said, and exactly `expected` written: the whole result.
inline testing::AssertionResult wholesuccess(const outcome &r, std::string_view expected)
{
	if (r.code == 0 && r.err.empty() && r.out == expected)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "not a whole success: " << howended(r, expected);
}

// What was written is a correct beginning of `whole`: all of it, some of
// it or none, but never a wrong byte.
inline testing::AssertionResult beginningof(std::string_view out, std::string_view whole)
{
	if (whole.starts_with(out))
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	       << "the " << out.size()
	       << " bytes written are not a beginning of the result: " << firstdifference(out, whole);
}

// Status 1 and exactly `message` said, having written a correct beginning
// of `expected`; nothing at all where `expected` is empty.
inline testing::AssertionResult honestfailure(const outcome &r, std::string_view message, std::string_view expected)
{
	if (r.code == 1 && r.err == message && beginningof(r.out, expected))
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	       << "not an honest failure with \"" << escaped(message) << "\": " << howended(r, expected);
}

} // namespace digitsumtest
