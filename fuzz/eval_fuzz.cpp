// The whole evaluator on an argument vector made from the input: the first
// byte picks the locale (bit 0: C or C.UTF-8) and whether the evaluation
// thread can be created (bit 1 set: pthread_create fails with EAGAIN, as
// under a limit on processes), the rest, split at NUL bytes, are the
// arguments after the program name. Each input goes through
// exit_with_expression_status,
// the routine that main calls after start-up, so it takes the program's own
// choice between the main stack and a thread of its own, and the stack guard
// that ends a run whose stack runs out; the stack limit is lowered at start
// so that a few hundred groups already need the thread, and a few thousand
// on the main stack reach the guard. The target is linked with
// -Wl,--wrap=exit,--wrap=pthread_create,--wrap=pthread_join: a
// run that would end the process comes back here with its exit status, from
// the evaluation thread and from the guard's handler too, and its diagnostic
// is collected and checked: --wrap=writev takes the diagnostic lines, which
// the program writes to the descriptor itself.
#include "driver/outcome.h"
#include "support/checked_alloc.h"
#include "support/quoting.h"
#include "support/stack_guard.h"

#include <errno.h>
#include <locale.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                     void *(*start)(void *), void *argument);
extern "C" int __real_pthread_join(pthread_t thread, void **result);
extern "C" ssize_t __real_writev(int fd, const iovec *pieces, int count);

namespace {

jmp_buf run_end;
bool run_active = false;
bool run_ended_on_thread = false;
bool thread_creation_fails = false;
// Set on an evaluation thread: where its exit goes back to.
thread_local jmp_buf *thread_run_end = nullptr;
int run_status = -1;
std::string run_diagnostics;
// Under 1 MiB of main stack, a sanitized build moves to a thread at a few
// hundred levels of nesting, well within the fuzzer's input lengths.
constexpr rlim_t main_stack_limit = rlim_t{1} << 20;
FILE *fuzzer_stderr = nullptr;
locale_t run_locales[2];

ssize_t collect_diagnostics(void *, const char *bytes, size_t size) {
    run_diagnostics.append(bytes, size);
    return static_cast<ssize_t>(size);
}

[[noreturn]] void report_bad_run(const char *what) {
    fprintf(fuzzer_stderr, "bad run: %s; status %d, stderr [%s]\n", what, run_status,
            run_diagnostics.c_str());
    abort();
}

} // namespace

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (!run_active)
        __real_exit(status);
    run_status = status;
    if (thread_run_end != nullptr) {
        run_ended_on_thread = true;
        longjmp(*thread_run_end, 1);
    }
    longjmp(run_end, 1);
}

namespace {

struct thread_start {
    void *(*start)(void *);
    void *argument;
    locale_t locale; // the program's locale is the whole process's
};

void *start_evaluation_thread(void *data) {
    thread_start begin = *static_cast<thread_start *>(data);
    delete static_cast<thread_start *>(data);
    uselocale(begin.locale);
    // The stack guard puts in an alternate signal stack of its own, which
    // AddressSanitizer would take for its own and unmap when the thread ends.
    stack_t sanitizer_stack;
    sigaltstack(nullptr, &sanitizer_stack);
    jmp_buf end;
    thread_run_end = &end;
    void *result = nullptr;
    if (setjmp(end) == 0) {
        result = begin.start(begin.argument);
    } else {
        // The exit came back here: the program's own end of the evaluation,
        // which the waiting main thread needs to go on to the join, did not
        // run. Its guard goes too, as the thread ends.
        end_stack_guard();
        evaluating_thread_done();
    }
    sigaltstack(&sanitizer_stack, nullptr);
    return result;
}

} // namespace

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                     void *(*start)(void *), void *argument) {
    if (run_active && thread_creation_fails)
        return EAGAIN;
    auto *begin = new thread_start{start, argument, uselocale(nullptr)};
    int result = __real_pthread_create(thread, attributes, start_evaluation_thread, begin);
    if (result != 0)
        delete begin;
    return result;
}

// The program joins its evaluation thread for the value it hands back, or
// to wait for the exit that the thread makes when the run fails; here that
// exit came back, and so does the run.
extern "C" int __wrap_pthread_join(pthread_t thread, void **result) {
    int joined = __real_pthread_join(thread, result);
    if (joined == 0 && run_active && run_ended_on_thread)
        longjmp(run_end, 1);
    return joined;
}

// A run's writes to standard error's descriptor go where its stream's do.
extern "C" ssize_t __wrap_writev(int fd, const iovec *pieces, int count) {
    if (!run_active || fd != STDERR_FILENO)
        return __real_writev(fd, pieces, count);
    ssize_t written = 0;
    for (int k = 0; k < count; k++) {
        run_diagnostics.append(static_cast<const char *>(pieces[k].iov_base), pieces[k].iov_len);
        written += static_cast<ssize_t>(pieces[k].iov_len);
    }
    return written;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    run_locales[0] = newlocale(LC_ALL_MASK, "C", nullptr);
    run_locales[1] = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (run_locales[1] == nullptr)
        run_locales[1] = run_locales[0];
    failure_status = 2;
    program_invocation_name = const_cast<char *>("cond");

    rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) != 0)
        abort();
    if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > main_stack_limit) {
        stack.rlim_cur = main_stack_limit;
        if (setrlimit(RLIMIT_STACK, &stack) != 0)
            abort();
    }

    // The fuzzer keeps writing to the stream it started with.
    fuzzer_stderr = stderr;
    cookie_io_functions_t functions = {nullptr, collect_diagnostics, nullptr, nullptr};
    stderr = fopencookie(nullptr, "w", functions);
    if (stderr == nullptr)
        abort();
    return 0;
}

static bool is_one_of_the_arguments(const std::string &text, char **args, int arg_count) {
    for (int k = 1; k < arg_count; k++)
        if (text == args[k])
            return true;
    return false;
}

static bool is_quoted_argument(const std::string &text, char **args, int arg_count) {
    for (int k = 1; k < arg_count; k++)
        if (text == quote_operand(args[k]))
            return true;
    return false;
}

static bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

static bool ends_with(const std::string &text, const char *suffix) {
    size_t length = strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

static std::string after(const std::string &text, const char *prefix) {
    return text.substr(strlen(prefix));
}

static std::string before(const std::string &text, const char *suffix) {
    return text.substr(0, text.size() - strlen(suffix));
}

// The message of a failed run names, in the right form, an argument that was
// given: quoted or byte for byte as each message demands. An argument may
// itself look like a message, so every reading is tried.
static bool is_known_message(const std::string &message, char **args, int arg_count) {
    static const char *const fixed[] = {
        "')' expected",           "memory exhausted",       "-nt does not accept -l",
        "-ot does not accept -l", "-ef does not accept -l",
    };
    for (const char *text : fixed)
        if (message == text)
            return true;
    if (starts_with(message, "missing argument after ") &&
        after(message, "missing argument after ") == quote_operand(args[arg_count - 1]))
        return true;
    for (const char *quoted : {"extra argument ", "invalid integer "})
        if (starts_with(message, quoted) &&
            is_quoted_argument(after(message, quoted), args, arg_count))
            return true;
    if (starts_with(message, "')' expected, found ") &&
        is_one_of_the_arguments(after(message, "')' expected, found "), args, arg_count))
        return true;
    if (ends_with(message, ": unary operator expected")) {
        std::string shown = before(message, ": unary operator expected");
        if (shown.size() == 2 && shown[0] == '-' && is_one_of_the_arguments(shown, args, arg_count))
            return true;
    }
    return ends_with(message, ": binary operator expected") &&
           is_one_of_the_arguments(before(message, ": binary operator expected"), args, arg_count);
}

static void check_run(char **args, int arg_count) {
    if (run_status == 0 || run_status == 1) {
        if (!run_diagnostics.empty())
            report_bad_run("a diagnostic on success");
        return;
    }
    if (run_status != 2)
        report_bad_run("an exit status other than 0, 1 or 2");
    if (!starts_with(run_diagnostics, "cond: ") || !ends_with(run_diagnostics, "\n"))
        report_bad_run("a diagnostic that is not one line behind the program name");
    std::string message = before(after(run_diagnostics, "cond: "), "\n");
    if (!is_known_message(message, args, arg_count))
        report_bad_run("an unknown diagnostic");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uselocale(run_locales[data[0] & 1]);
    thread_creation_fails = (data[0] & 2) != 0;

    // The words must outlive the run.
    std::vector<std::string> words = {"cond"};
    std::string word;
    for (size_t k = 1; k < size; k++) {
        if (data[k] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[k]);
        }
    }
    if (size > 1)
        words.push_back(word);
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    int arg_count = static_cast<int>(words.size());

    run_diagnostics.clear();
    run_status = -1;
    failure_being_reported = 0;
    run_ended_on_thread = false;
    run_active = true;
    stack_t sanitizer_stack;
    sigaltstack(nullptr, &sanitizer_stack);
    // A run that ends here by the jump skips what the program does after
    // the join: the main thread unblocking SIGSEGV and SIGBUS, which it
    // blocks while the evaluation thread runs, and ending its stack guard.
    // The next run must start as the process did.
    sigset_t signal_mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &signal_mask);
    if (setjmp(run_end) == 0)
        exit_with_expression_status(arg_count, args.data());
    end_stack_guard();
    pthread_sigmask(SIG_SETMASK, &signal_mask, nullptr);
    sigaltstack(&sanitizer_stack, nullptr);
    run_active = false;
    fflush(stderr);
    check_run(args.data(), arg_count);
    return 0;
}
