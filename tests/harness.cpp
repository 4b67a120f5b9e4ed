/*
 * Runs a program in a child process and turns the way it ends into a run_result, with the checks
 * and text helpers the tests build on that. run_cond spawns the child with pipes that
 * drain_and_reap empties while it waits. run_forked forks instead, lets a callback prepare the
 * child, and reads the output from memory files once the child has ended. Either way, a program
 * still running after hung_run_seconds ends in an exception. preload_entry, run_limited and
 * floor_starts rest on run_forked, while the copies for other accounts are made on first use and
 * removed when the process that made them exits.
 */
#include "harness.h"
#include "shared_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// An empty COND_PROGRAM counts as unset, so null is the one answer that means "use the built
// program". The pointer refers to the environment itself and lasts only while that variable is
// left alone.
const char *program_from_environment() {
    const char *program = getenv("COND_PROGRAM");
    return program != nullptr && program[0] != '\0' ? program : nullptr;
}

} // namespace

const char *cond_path() {
    const char *program = program_from_environment();
    return program != nullptr ? program : COND_PATH;
}

namespace {

// Removed by the process that made it, not by a forked child that exits.
class public_copy {
  public:
    // mkdtemp overwrites the X's in place, hence the writable array. It creates the directory with
    // mode 0700, so the chmod to 0755 is what lets other accounts reach the copy inside.
    explicit public_copy(const char *program) {
        char name[] = "/tmp/cond-program-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0)
            throw std::runtime_error("cannot make a directory for a copy of the program");
        directory_ = name;
        path_ = directory_ + "/cond";
        int fd = open(program, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(std::string("cannot read ") + program);
        write_file(path_, read_all_and_close(fd), 0755);
    }
    ~public_copy() {
        if (getpid() != owner_)
            return;
        // rmdir removes only an empty directory, so the copy has to go first.
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    public_copy(const public_copy &) = delete;
    public_copy &operator=(const public_copy &) = delete;

    const char *path() const {
        return path_.c_str();
    }

  private:
    pid_t owner_ = getpid();
    std::string directory_;
    std::string path_;
};

} // namespace

// The static local is built on the first call, so the value cond_path() has then decides which
// program is copied. The returned pointer stays valid until static objects are destroyed at exit.
const char *cond_path_for_anyone() {
    static const public_copy copy(cond_path());
    return copy.path();
}

const char *floor_path_for_anyone() {
    static const public_copy copy(FLOOR_PATH);
    return copy.path();
}

const char *signal_in_setlocale_path_for_anyone() {
    static const public_copy copy(SIGNAL_IN_SETLOCALE_PATH);
    return copy.path();
}

// Tries each way of setting LD_PRELOAD with the probe library, not with the one asked for, because
// only the probe proves by its status 3 and exact message that it was loaded. The first setting
// that works is returned with library put in place of the probe. A failed first attempt stays
// described in why even when the second succeeds, so the returned string, not why, tells success.
std::string preload_entry(const std::string &library, std::string &why) {
    why.clear();
    for (const char *setting : {"LD_PRELOAD=", "QEMU_SET_ENV=LD_PRELOAD="}) {
        const std::string entry = setting + std::string(SIGNAL_IN_SETLOCALE_PATH);
        forked_run probe = run_forked(cond_path(), {"cond", "-0", "-eq", "0"},
                                      {"LC_ALL=C.UTF-8", entry, "SIGNAL_IN_SETLOCALE=0"});
        if (!probe.refused && probe.result.signal == 0 && probe.result.status == 3 &&
            probe.result.err == "the run went on after the signal\n")
            return setting + library;
        why += std::string(why.empty() ? "" : "; ") + "with " + entry + ": status " +
               std::to_string(probe.result.status) + ", signal " +
               std::to_string(probe.result.signal) + ", stderr \"" + visible(probe.result.err) +
               "\"";
    }
    return "";
}

std::string without_emulator_report(const std::string &err) {
    if (err.empty() || err.back() != '\n')
        return err;
    // The search starts before the final newline, to find the one that ends the previous line.
    // With "a\nqemu: ...\n" it finds index 1, so line is 2 and "a\n" is kept. For a lone "\n" the
    // subtraction wraps around to a search of the whole string, line becomes 1, the rest is empty
    // and err comes back unchanged.
    size_t line = err.rfind('\n', err.size() - 2);
    line = line == std::string::npos ? 0 : line + 1;
    if (std::string_view(err).substr(line).starts_with("qemu: uncaught target signal "))
        return err.substr(0, line);
    return err;
}

const char *same_build_programs_missing() {
    if (program_from_environment() == nullptr)
        return nullptr;
    return "COND_PROGRAM names the program under test, and this test needs programs of the "
           "same build as it (the eager build or a floor), which exist only for the built one";
}

namespace {

// A run that hangs fails its test after this long instead of holding the
// suite to ctest's own timeout. No single run of a test comes near it, under
// an emulator or valgrind included.
constexpr unsigned hung_run_seconds = 300;

// The monotonic clock does not jump when the system time is set, so a deadline built on it holds.
// 2 s and 500000000 ns give 2500.
long long monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Collects everything that the spawned child writes on out_fd and err_fd,
// which are then closed, and reaps it into wait_status. False when it had
// not ended within hung_run_seconds: it was killed and reaped then. Its end
// shows on a pidfd; where there is none (an emulator or headers that lack
// pidfd_open), it is looked for every 10 ms. The child is not reaped before
// it is killed, so its process id cannot have gone to another.
bool drain_and_reap(pid_t pid, int out_fd, int err_fd, run_result &result, int &wait_status) {
    const long long deadline = monotonic_milliseconds() + hung_run_seconds * 1000LL;
#ifdef SYS_pidfd_open
    // A kernel without the call returns -1, which leads to the same polling as headers without it.
    // poll skips a negative descriptor and reports no events for it, so the third entry can stay
    // in the array.
    int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    int pid_fd = -1;
#endif
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool reaped = false;
    char chunk[65536];
    // Both conditions are needed: output may still sit in the pipes after the child has ended, and
    // a child may close its outputs long before it ends. A descendant that keeps a pipe open also
    // keeps the loop going, up to the deadline.
    while (open_count > 0 || !reaped) {
        long long left = deadline - monotonic_milliseconds();
        if (left <= 0)
            break;
        // With a pidfd the child's end wakes poll, so the whole remaining time can be slept. At
        // most 300000 ms are left, which fits an int.
        int timeout = static_cast<int>(pid_fd >= 0 ? left : std::min(left, 10LL));
        if (poll(fds, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int k = 0; k < 2; k++) {
            // Any event counts, not just POLLIN: once the writers are gone, poll may report only
            // POLLHUP, and the read that returns 0 is what closes the entry.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[k]->append(chunk, static_cast<size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                open_count--;
            }
        }
        if (!reaped && (pid_fd < 0 || fds[2].revents != 0)) {
            pid_t got = waitpid(pid, &wait_status, WNOHANG);
            if (got < 0)
                throw std::runtime_error("waitpid failed");
            // A result of 0 means that the child is still running, and the next round asks again.
            if (got == pid) {
                reaped = true;
                if (pid_fd >= 0)
                    close(pid_fd);
                // Marks the pidfd as closed, so that neither poll nor the cleanup below the loop
                // touches a number that may by then belong to another descriptor.
                fds[2].fd = -1;
            }
        }
    }
    // Only entries still open at the deadline are left here. A child already reaped still counts
    // as ended, with the output gathered so far.
    for (const pollfd &entry : fds)
        if (entry.fd >= 0)
            close(entry.fd);
    if (reaped)
        return true;
    kill(pid, SIGKILL);
    if (waitpid(pid, &wait_status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    return false;
}

std::vector<std::string> with_sanitizer_settings(std::vector<std::string> env) {
    // Sanitizer settings reach the child so that it reports as the tests expect.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

// The child wrote through a duplicate of this descriptor, which shares its file offset. The offset
// therefore stands after the child's last byte, and without the seek nothing would be read.
std::string read_from_start(int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("lseek failed");
    return read_all_and_close(fd);
}

// What a child reports on its pipe before it would have run the program.
constexpr char preparation_failed = 'p';
constexpr char exec_failed = 'e';

// Called only in the forked child. It sends one kind byte followed by the raw bytes of the errno
// value, which the parent unpacks in the same layout. _exit skips the exit handlers and stdio
// buffers that the child inherited from the test process, which would otherwise run or be flushed
// twice.
[[noreturn]] void report_from_child(int fd, char what, int error_number) {
    char report[1 + sizeof error_number];
    report[0] = what;
    std::memcpy(report + 1, &error_number, sizeof error_number);
    if (write(fd, report, sizeof report) < 0)
        _exit(126);
    _exit(127);
}

} // namespace

// The pointers borrow the strings' own storage, so the vector must be neither changed nor
// destroyed while they are in use. Growing it could move short strings, whose bytes lie inside the
// string objects.
std::vector<char *> exec_vector(const std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (const std::string &text : strings)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

run_result run_cond(const std::vector<std::string> &argv, const run_options &options) {
    std::vector<char *> child_argv = exec_vector(argv);

    std::vector<std::string> env_strings = {"LC_ALL=" + options.locale, "PATH=/usr/bin:/bin"};
    for (const std::string &entry : options.extra_environment)
        env_strings.push_back(entry);
    env_strings = with_sanitizer_settings(env_strings);
    // Taken only after the last entry has been added, since a later push_back could leave these
    // pointers dangling.
    std::vector<char *> child_env = exec_vector(env_strings);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program. The duplicates made on
    // descriptors 1 and 2 do not carry the flag and survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.close_stdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    if (options.close_stdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (!options.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (options.close_stderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // File actions run in the order they were added, so an entry here for descriptor 0, 1 or 2
    // replaces what was set up above.
    for (const auto &[child_fd, parent_fd] : options.inherited_descriptors)
        posix_spawn_file_actions_adddup2(&actions, parent_fd, child_fd);
    // Coming last, the change of directory leaves a relative stdout_path resolved against the
    // parent's directory, while a relative program path is looked up in the new one.
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());

    pid_t pid;
    int spawn_error = posix_spawn(&pid, options.program != nullptr ? options.program : cond_path(),
                                  &actions, nullptr, child_argv.data(), child_env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends before draining: as long as it held them, the pipes
    // would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawn_error != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + strerror(spawn_error));
    }

    run_result result;
    int wait_status = 0;
    if (!drain_and_reap(pid, out_pipe[0], err_pipe[0], result, wait_status))
        throw std::runtime_error(
            std::string(options.program != nullptr ? options.program : cond_path()) +
            " did not end within " + std::to_string(hung_run_seconds) + " s: it hangs");
    // Only one of the two fields is set. After a signal, status keeps its initial -1, which no
    // exit status can equal.
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

forked_run run_forked(const char *program, const std::vector<std::string> &argv,
                      const std::vector<std::string> &env, const std::function<bool()> &prepare) {
    std::vector<std::string> env_strings = with_sanitizer_settings(env);
    std::vector<char *> child_argv = exec_vector(argv);
    std::vector<char *> child_env = exec_vector(env_strings);

    // Memory files take output of any length without a reader, so the child cannot block on a full
    // pipe while the parent just waits for it.
    int out_fd = memfd_create("cond-stdout", MFD_CLOEXEC);
    int err_fd = memfd_create("cond-stderr", MFD_CLOEXEC);
    int report_pipe[2];
    if (out_fd < 0 || err_fd < 0 || pipe2(report_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("memfd_create or pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
            report_from_child(report_pipe[1], preparation_failed, errno);
        // Runs after the standard descriptors are in place and before the alarm, so time spent in
        // prepare does not count towards the limit. Its errno is passed on, so prepare has to
        // leave it meaningful when it returns false.
        if (prepare && !prepare())
            report_from_child(report_pipe[1], preparation_failed, errno);
        // The alarm survives the exec.
        alarm(hung_run_seconds);
        execve(program, child_argv.data(), child_env.data());
        report_from_child(report_pipe[1], exec_failed, errno);
    }
    close(report_pipe[1]);
    // Blocks until the child execs or exits. A successful exec closes the last write end through
    // O_CLOEXEC, so an empty report means that the program was started.
    std::string report = read_all_and_close(report_pipe[0]);
    int wait_status;
    if (waitpid(pid, &wait_status, 0) != pid)
        throw std::runtime_error("waitpid failed");
    forked_run run;
    run.result.out = read_from_start(out_fd);
    run.result.err = read_from_start(err_fd);
    if (!report.empty()) {
        int error_number = 0;
        if (report.size() == 1 + sizeof error_number)
            std::memcpy(&error_number, report.data() + 1, sizeof error_number);
        if (report[0] == preparation_failed)
            throw child_preparation_failed(std::string("the child could not prepare: ") +
                                           strerror(error_number));
        // E2BIG is a result that callers ask about, not an error of the test: the run returns as
        // refused, without a decoded exit status. Any other exec error throws.
        if (error_number != E2BIG)
            throw std::runtime_error(std::string("cannot run ") + program + ": " +
                                     strerror(error_number));
        run.refused = true;
        return run;
    }
    // SIGALRM is taken as the timeout, whoever sent it, so a program that ends itself with that
    // signal is reported as hanging.
    if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGALRM)
        throw std::runtime_error(std::string(program) + " did not end within " +
                                 std::to_string(hung_run_seconds) + " s: it hangs");
    if (WIFEXITED(wait_status))
        run.result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.result.signal = WTERMSIG(wait_status);
    return run;
}

forked_run run_limited(const char *program, const std::vector<std::string> &argv,
                       const child_limits &limits, const std::vector<std::string> &env) {
    // Capturing by reference is enough, because the callback is used only inside this call, in the
    // child that fork gives its own copy of the memory.
    return run_forked(program, argv, env, [&limits] { return apply_limits(limits); });
}

bool floor_starts(const std::vector<std::string> &argv, const child_limits &limits,
                  const std::vector<std::string> &env) {
    forked_run run = run_limited(FLOOR_PATH, argv, limits, env);
    return !run.refused && run.result.signal == 0 && run.result.status == 0;
}

size_t vector_bytes(const std::vector<std::string> &argv) {
    size_t bytes = 0;
    // With 8-byte pointers, {"cond", "-0"} gives 4+1+8 plus 2+1+8, which is 24. The null pointer
    // that ends the vector is not counted.
    for (const std::string &arg : argv)
        bytes += arg.size() + 1 + sizeof(char *);
    return bytes;
}

run_result run_cond_in(const std::string &locale, const std::vector<std::string> &argv) {
    run_options options;
    options.locale = locale;
    return run_cond(argv, options);
}

std::string visible(const std::string &bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended, so
            // each escape is four characters: a newline becomes \x0a. A backslash in the input is
            // printable and stays as it is.
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    return shown;
}

std::string shown_args(const std::vector<std::string> &args) {
    std::string shown;
    for (size_t k = 0; k < args.size() && k < 12; k++) {
        const std::string &arg = args[k];
        // The cut counts raw bytes, before visible() can turn each into four characters.
        std::string cut = arg.size() > 40 ? arg.substr(0, 40) + "..." : arg;
        shown += " [" + visible(cut) + "]";
    }
    if (args.size() > 12)
        shown += " ... (" + std::to_string(args.size()) + " arguments)";
    return shown;
}

std::vector<std::string> with_program(const std::vector<std::string> &operands) {
    std::vector<std::string> argv = {"cond"};
    argv.insert(argv.end(), operands.begin(), operands.end());
    return argv;
}

// A failed setlocale changes nothing and leaves active_ false. The destructor sets "C" in either
// case, so leaving a nested scope does not bring back the outer scope's locale.
locale_scope::locale_scope(const char *name) : active_(std::setlocale(LC_ALL, name) != nullptr) {}

locale_scope::~locale_scope() {
    std::setlocale(LC_ALL, "C");
}

// A run ended by a signal has status -1 and so fails for either expected value. EXPECT does not
// stop the test, so all three mismatches are shown together.
void expect_value(const run_result &r, bool expected) {
    EXPECT_EQ(r.status, expected ? 0 : 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

void expect_failure(const run_result &r, const std::string &message) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "cond: " + message + "\n");
    EXPECT_EQ(r.out, "");
}

std::string read_all_and_close(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    // Loops because a pipe may deliver its data in pieces. A read error ends the loop just as end
    // of file does, and the bytes read until then are returned.
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    close(fd);
    return bytes;
}
