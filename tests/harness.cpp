#include "harness.h"
#include "shared_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

std::string preload_entry(const std::string &library, std::string &why) {
    why.clear();
    for (const char *setting : {"LD_PRELOAD=", "QEMU_SET_ENV=LD_PRELOAD="}) {
        const std::string entry = setting + std::string(SIGNAL_IN_SETLOCALE_PATH);
        run_result probe = run_cond({"cond", "-0", "-eq", "0"},
                                    {"LC_ALL=C.UTF-8", entry, "SIGNAL_IN_SETLOCALE=0"});
        if (!probe.refused && probe.signal == 0 && probe.status == 3 &&
            probe.err == "the run went on after the signal\n")
            return setting + library;
        why += std::string(why.empty() ? "" : "; ") + "with " + entry + ": status " +
               std::to_string(probe.status) + ", signal " + std::to_string(probe.signal) +
               ", stderr \"" + visible(probe.err) + "\"";
    }
    return "";
}

std::string without_emulator_report(const std::string &err) {
    if (err.empty() || err.back() != '\n')
        return err;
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

std::vector<std::string> environment_in(const std::string &locale) {
    return {"LC_ALL=" + locale, "PATH=/usr/bin:/bin"};
}

std::vector<cond_case> in_locale(std::vector<cond_case> cases, const std::string &locale) {
    for (cond_case &c : cases)
        c.env = environment_in(locale);
    return cases;
}

namespace {

// A run that hangs fails its test after this long instead of holding the
// suite to ctest's own timeout. No single run of a test comes near it, under
// an emulator or valgrind included.
constexpr unsigned hung_run_seconds = 300;

long long monotonic_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a child reports on its report pipe, which closes at the exec, when it
// does not get that far: a letter, the error number, and a text.
constexpr char preparation_failed = 'p';
constexpr char exec_failed = 'e';
constexpr char body_threw = 't';

[[noreturn]] void report_from_child(int fd, char what, int error_number, const char *text = "") {
    char report[1 + sizeof error_number + 256] = {what};
    std::memcpy(report + 1, &error_number, sizeof error_number);
    size_t length = std::min(std::strlen(text), sizeof report - 1 - sizeof error_number);
    std::memcpy(report + 1 + sizeof error_number, text, length);
    if (write(fd, report, 1 + sizeof error_number + length) < 0)
        _exit(126);
    _exit(127);
}

// A descriptor that the runner reads to its end, and where the bytes go.
struct source {
    int fd;
    std::string *sink;
};

// Reads every source to its end and, when reap is set, reaps pid into
// wait_status, by the deadline; false when the deadline came first. The end
// of the child shows on pid_fd; where there is none (an emulator or headers
// that lack pidfd_open), it is looked for every 10 ms. The child is not
// reaped before it is killed, so its process id cannot have gone to another.
bool drain_by(long long deadline, std::vector<source> &sources, pid_t pid, int pid_fd, bool reap,
              int &wait_status, bool &reaped) {
    std::vector<pollfd> fds;
    char chunk[65536];
    for (;;) {
        fds.clear();
        for (const source &s : sources)
            fds.push_back({s.fd, POLLIN, 0});
        bool waiting = reap && !reaped;
        fds.push_back({waiting ? pid_fd : -1, POLLIN, 0});
        bool open =
            std::any_of(sources.begin(), sources.end(), [](const source &s) { return s.fd >= 0; });
        if (!open && !waiting)
            return true;
        long long left = deadline - monotonic_milliseconds();
        if (left <= 0)
            return false;
        int timeout = static_cast<int>(!waiting || pid_fd >= 0 ? left : std::min(left, 10LL));
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (size_t k = 0; k < sources.size(); k++) {
            if (sources[k].fd < 0 || fds[k].revents == 0)
                continue;
            ssize_t got = read(sources[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sources[k].sink->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(sources[k].fd);
                sources[k].fd = -1;
            }
        }
        if (waiting && (pid_fd < 0 || fds.back().revents != 0)) {
            pid_t got = waitpid(pid, &wait_status, WNOHANG);
            if (got < 0)
                throw std::runtime_error("waitpid failed");
            reaped = got == pid;
        }
    }
}

// The child of a run, from its fork to its end: the pipes of its standard
// output and error and of its report, and its process id.
class child_run {
  public:
    child_run() {
        if (pipe2(out_, O_CLOEXEC) != 0 || pipe2(err_, O_CLOEXEC) != 0 ||
            pipe2(report_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    ~child_run() {
        for (int *pipe : {out_, err_, report_})
            for (int k = 0; k < 2; k++)
                if (pipe[k] >= 0)
                    close(pipe[k]);
    }
    child_run(const child_run &) = delete;
    child_run &operator=(const child_run &) = delete;

    // Fills the pipe of standard error before the fork, so that the child's
    // first write there blocks until the parent reads; the bytes it took.
    size_t fill_stderr() {
        int flags = fcntl(err_[1], F_GETFL);
        fcntl(err_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string filler(4096, 'f');
        size_t filled = 0;
        for (;;) {
            ssize_t put = write(err_[1], filler.data(), filler.size());
            if (put <= 0)
                break;
            filled += static_cast<size_t>(put);
        }
        while (write(err_[1], "f", 1) == 1)
            filled++;
        fcntl(err_[1], F_SETFL, flags);
        return filled;
    }

    // Forks; true in the child, whose standard input is then /dev/null and
    // whose standard output and error are the pipes.
    bool fork_child() {
        // Nothing that this process has buffered may come out of the child too.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ != 0) {
            for (int *pipe : {out_, err_, report_}) {
                close(pipe[1]);
                pipe[1] = -1;
            }
            return false;
        }
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_[1], 1) < 0 || dup2(err_[1], 2) < 0)
            report(preparation_failed, errno);
        if (null_fd > 2)
            close(null_fd);
        return true;
    }

    // In the child.
    [[noreturn]] void report(char what, int error_number, const char *text = "") const {
        report_from_child(report_[1], what, error_number, text);
    }
    // In the parent: what the child wrote and reported, and how it ended.
    // while_running, when given, is called once the report pipe has closed
    // (at the exec, or at the child's end) and before the output is read.
    run_result collect(std::string &reported, const std::function<void(pid_t)> &while_running) {
        const long long deadline = monotonic_milliseconds() + hung_run_seconds * 1000LL;
#ifdef SYS_pidfd_open
        int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#else
        int pid_fd = -1;
#endif
        run_result result;
        int wait_status = 0;
        bool reaped = false;
        std::vector<source> first = {{report_[0], &reported}};
        bool in_time = true;
        if (while_running) {
            in_time = drain_by(deadline, first, pid_, pid_fd, false, wait_status, reaped);
            if (first[0].fd >= 0)
                close(first[0].fd);
            report_[0] = -1;
            if (in_time && reported.empty())
                while_running(pid_);
        }
        std::vector<source> sources = {
            {out_[0], &result.out}, {err_[0], &result.err}, {report_[0], &reported}};
        in_time = in_time && drain_by(deadline, sources, pid_, pid_fd, true, wait_status, reaped);
        for (const source &s : sources)
            if (s.fd >= 0)
                close(s.fd);
        out_[0] = err_[0] = report_[0] = -1;
        if (pid_fd >= 0)
            close(pid_fd);
        if (!reaped) {
            kill(pid_, SIGKILL);
            if (waitpid(pid_, &wait_status, 0) != pid_)
                throw std::runtime_error("waitpid failed");
            throw std::runtime_error("the run did not end within " +
                                     std::to_string(hung_run_seconds) + " s: it hangs");
        }
        if (WIFEXITED(wait_status))
            result.status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            result.signal = WTERMSIG(wait_status);
        return result;
    }

  private:
    int out_[2] = {-1, -1};
    int err_[2] = {-1, -1};
    int report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// The error number and the text of a report.
int reported_errno(const std::string &reported) {
    int error_number = 0;
    if (reported.size() >= 1 + sizeof error_number)
        std::memcpy(&error_number, reported.data() + 1, sizeof error_number);
    return error_number;
}

std::string reported_text(const std::string &reported) {
    return reported.size() > 1 + sizeof(int) ? reported.substr(1 + sizeof(int)) : "";
}

std::vector<std::string> with_sanitizer_settings(std::vector<std::string> env) {
    // Sanitizer settings reach the child so that it reports as the tests expect.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

std::vector<std::string> words_of(const char *text) {
    std::vector<std::string> words;
    std::string word;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c == ' ' || *c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The file that the wrapper's first word names, found as a shell finds a
// command: in the directories of this process's PATH unless it holds a
// slash. The child's environment is the case's and may have no PATH.
std::string wrapper_command_file(const std::string &command) {
    if (command.find('/') != std::string::npos)
        return command;
    const char *path = getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = directories.find(':', start);
        std::string directory = directories.substr(start, end - start);
        std::string file = (directory.empty() ? "." : directory) + "/" + command;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        if (end == std::string::npos)
            throw std::runtime_error("COND_TEST_WRAPPER names " + command +
                                     ", which is in no directory of PATH");
        start = end + 1;
    }
}

// The vector that runs program with argv under the wrapper: the wrapper's
// words, the program's path, the arguments after argv[0].
std::vector<std::string> wrapped_vector(const char *program, const std::vector<std::string> &argv) {
    std::vector<std::string> wrapped = test_wrapper();
    wrapped.emplace_back(program);
    if (!argv.empty())
        wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
    return wrapped;
}

// A wrapper gives the program its path as argv[0], which the program writes
// at the start of each diagnostic line: there it stands for the case's own
// argv[0] again. Nowhere else is a byte changed.
std::string as_named_by_argv0(const std::string &err, const char *program,
                              const std::vector<std::string> &argv) {
    const std::string written = std::string(program) + ": ";
    const std::string named = (argv.empty() ? std::string() : argv[0]) + ": ";
    std::string restored;
    size_t line = 0;
    while (line < err.size()) {
        size_t end = err.find('\n', line);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(line, written.size(), written) == 0)
            restored += named + err.substr(line + written.size(), end - line - written.size());
        else
            restored += err.substr(line, end - line);
        line = end;
    }
    return restored;
}

} // namespace

const std::vector<std::string> &test_wrapper() {
    static const std::vector<std::string> words = [] {
        const char *text = getenv("COND_TEST_WRAPPER");
        return text != nullptr ? words_of(text) : std::vector<std::string>();
    }();
    return words;
}

std::vector<char *> exec_vector(const std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (const std::string &text : strings)
        pointers.push_back(const_cast<char *>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

run_result run_cond(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const run_options &options) {
    const bool under_test = options.program == nullptr;
    const char *program = options.copy_for_anyone ? cond_path_for_anyone()
                          : under_test            ? cond_path()
                                                  : options.program;
    const bool wrapped = under_test && !test_wrapper().empty();
    static const std::string wrapper_file =
        test_wrapper().empty() ? "" : wrapper_command_file(test_wrapper()[0]);
    const std::vector<std::string> exec_argv = wrapped ? wrapped_vector(program, argv) : argv;
    const char *exec_file = wrapped ? wrapper_file.c_str() : program;
    const std::vector<std::string> env_strings = with_sanitizer_settings(env);
    std::vector<char *> child_argv = exec_vector(exec_argv);
    std::vector<char *> child_env = exec_vector(env_strings);

    child_run child;
    size_t filled = options.stderr_starts_full ? child.fill_stderr() : 0;
    if (child.fork_child()) {
        if (options.close_stdout) {
            close(1);
        } else if (!options.stdout_path.empty()) {
            int fd = open(options.stdout_path.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0)
                child.report(preparation_failed, errno);
            close(fd);
        }
        if (options.close_stderr)
            close(2);
        for (const auto &[child_fd, parent_fd] : options.inherited_descriptors)
            if (dup2(parent_fd, child_fd) < 0)
                child.report(preparation_failed, errno);
        try {
            if (!apply_limits(options.limits) || (options.prepare && !options.prepare()))
                child.report(preparation_failed, errno);
        } catch (...) {
            child.report(preparation_failed, 0, "the preparation threw");
        }
        execve(exec_file, child_argv.data(), child_env.data());
        child.report(exec_failed, errno);
    }
    std::string reported;
    run_result result;
    try {
        result = child.collect(reported, options.while_running);
    } catch (const std::runtime_error &why) {
        throw std::runtime_error(std::string(program) + ": " + why.what());
    }
    if (!reported.empty()) {
        int error_number = reported_errno(reported);
        if (reported[0] == preparation_failed)
            throw child_preparation_failed(
                std::string("the child could not prepare: ") +
                (error_number != 0 ? strerror(error_number) : reported_text(reported)));
        if (error_number != E2BIG)
            throw std::runtime_error(std::string("cannot run ") + exec_file + ": " +
                                     strerror(error_number));
        return run_result{.refused = true};
    }
    result.err = result.err.substr(std::min(filled, result.err.size()));
    if (wrapped)
        result.err = as_named_by_argv0(result.err, program, argv);
    return result;
}

run_result run_in_child(const std::function<void()> &body) {
    child_run child;
    if (child.fork_child()) {
        try {
            body();
        } catch (const std::exception &why) {
            child.report(body_threw, 0, why.what());
        } catch (...) {
            child.report(body_threw, 0, "an exception");
        }
        _exit(0);
    }
    std::string reported;
    run_result result = child.collect(reported, nullptr);
    if (!reported.empty())
        throw std::runtime_error(
            std::string("the test's child ") +
            (reported[0] == body_threw
                 ? "threw: " + reported_text(reported)
                 : "could not start: " + std::string(strerror(reported_errno(reported)))));
    return result;
}

void expect_outcome(const run_result &r, int status, const std::string &err) {
    EXPECT_FALSE(r.refused) << "the kernel refused the vector";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
}

void expect_case(const cond_case &c, const run_options &options) {
    expect_outcome(run_cond(c.argv, c.env, options), c.status, c.err);
}

void expect_cases(const std::vector<cond_case> &cases, const run_options &options) {
    for (const cond_case &c : cases) {
        SCOPED_TRACE(shown_args(c.env) + shown_args(c.argv));
        expect_case(c, options);
    }
}

void expect_value(const run_result &r, bool expected) {
    expect_outcome(r, expected ? 0 : 1, "");
}

void expect_failure(const run_result &r, const std::string &message) {
    expect_outcome(r, 2, "cond: " + message + "\n");
}

bool floor_starts(const std::vector<std::string> &argv, const child_limits &limits,
                  const std::vector<std::string> &env) {
    run_result run = run_cond(argv, env, {.program = FLOOR_PATH, .limits = limits});
    return !run.refused && run.signal == 0 && run.status == 0;
}

size_t vector_bytes(const std::vector<std::string> &argv) {
    size_t bytes = 0;
    for (const std::string &arg : argv)
        bytes += arg.size() + 1 + sizeof(char *);
    return bytes;
}

std::string visible(const std::string &bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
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

locale_scope::locale_scope(const char *name) : active_(std::setlocale(LC_ALL, name) != nullptr) {}

locale_scope::~locale_scope() {
    std::setlocale(LC_ALL, "C");
}

std::string read_all_and_close(int fd) {
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    close(fd);
    return bytes;
}
