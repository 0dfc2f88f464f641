// Runs the built program as a child process with pipes on its standard
// streams, and a deadline on every wait so that no test can hang.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DIGITSUM_LAUNCHER
#define DIGITSUM_LAUNCHER // nothing: the program is started as it is
#endif

namespace digitsumtest {

// What the program is started through: an emulator, in an emulated suite.
inline const std::vector<std::string> launcher{DIGITSUM_LAUNCHER};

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
	std::vector<std::string> args;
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
		fcntl(in_, F_SETFL, O_NONBLOCK);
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

	// Waits, without reading, until the program's output pipe is full, so
	// that it is stalled in a write; the last page may be partly filled.
	bool waitstalled(clock::duration limit = deadline) const
	{
		const auto stop = clock::now() + limit;
		const int size = fcntl(out_, F_GETPIPE_SZ);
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

	// The test's end of the child's standard output.
	int outputpipe() const { return out_; }

private:
	[[noreturn]] static void exec(const setup &s, const int in[2], const int out[2], const int err[2])
	{
		// An ignored SIGPIPE would survive exec; the program must see the default.
		signal(SIGPIPE, SIG_DFL);
		if (s.addresslimit != RLIM_INFINITY) {
			const rlimit limit{s.addresslimit, s.addresslimit};
			setrlimit(RLIMIT_AS, &limit);
		}
		if (s.nonblocking) {
			fcntl(in[0], F_SETFL, O_NONBLOCK);
			fcntl(out[1], F_SETFL, O_NONBLOCK);
		}
		if (!s.stdinpath.empty()) {
			const int fd = open(s.stdinpath.c_str(), s.stdinmode);
			dup2(fd, STDIN_FILENO);
		} else if (s.stdinfd >= 0) {
			dup2(s.stdinfd, STDIN_FILENO);
		} else {
			dup2(in[0], STDIN_FILENO);
		}
		if (!s.stdoutpath.empty()) {
			const int fd = open(s.stdoutpath.c_str(), O_WRONLY);
			dup2(fd, STDOUT_FILENO);
		} else if (s.stdoutfd >= 0) {
			dup2(s.stdoutfd, STDOUT_FILENO);
		} else if (s.stdoutisstdin) {
			dup2(STDIN_FILENO, STDOUT_FILENO);
		} else {
			dup2(out[1], STDOUT_FILENO);
		}
		dup2(err[1], STDERR_FILENO);
		if (s.closestdin)
			close(STDIN_FILENO);
		if (s.closestdout)
			close(STDOUT_FILENO);
		closefrom(STDERR_FILENO + 1);
		std::vector<char *> argv;
		argv.reserve(launcher.size() + s.args.size() + 2);
		for (const std::string &word : launcher)
			argv.push_back(const_cast<char *>(word.c_str()));
		argv.push_back(const_cast<char *>(DIGITSUM_PATH));
		for (const std::string &arg : s.args)
			argv.push_back(const_cast<char *>(arg.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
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

// Runs the program on `input` and waits for it to end.
inline outcome run(std::string_view input, const setup &s = {})
{
	child c(s);
	c.send(input);
	c.closeinput();
	return c.finish();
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

} // namespace digitsumtest
