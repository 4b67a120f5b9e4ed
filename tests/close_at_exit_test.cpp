// Closing the standard streams at exit: a close that lost output, or may have,
// turns into status 2, with "write error" when standard output was at fault.
#include "harness.h"
#include "shared_helpers.h"

#include "cond_config.h"
#include "support/checked_alloc.h"
#include "support/close_at_exit.h"
#include "support/program_name.h"
#include "support/sanitized_build.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// --- The whole program with its standard streams closed or refusing writes.

// Nothing is ever written to standard output, so neither a closed descriptor
// (its close fails with EBADF, nothing pending) nor a full device changes the
// outcome. A diagnostic on a closed standard error sets its error indicator:
// the run ends silently with 2.
TEST(CloseAtExitProgram, OutcomeWithUnusableStreams) {
    {
        SCOPED_TRACE("standard output closed");
        expect_cases(
            {
                {{"cond", "x"}, 0, ""},
                {{"cond", ""}, 1, ""},
                {{"cond"}, 1, ""},
                {{"cond", "x", "y"}, 2, "cond: missing argument after `y'\n"},
            },
            {.close_stdout = true});
    }
    {
        SCOPED_TRACE("standard output /dev/full");
        expect_cases(
            {
                {{"cond", "-n", "x"}, 0, ""},
                {{"cond", "a", "=", "b"}, 1, ""},
                {{"cond", "1", "-eq", "x"}, 2, "cond: invalid integer `x'\n"},
            },
            {.stdout_path = "/dev/full"});
    }
    SKIP_UNDER_A_WRAPPER("a wrapper writes its own reports on standard error and need not run "
                         "without it (valgrind ends with status 127)");
    {
        SCOPED_TRACE("standard error closed");
        expect_cases(
            {
                {{"cond", "x", "y", "z"}, 2, ""},
                {{"cond", "x", "-a", "y", "z"}, 2, ""},
                {{"cond", "x"}, 0, ""},
                {{"cond", "!", "x"}, 1, ""},
            },
            {.close_stderr = true});
    }
    {
        SCOPED_TRACE("standard output and error closed");
        expect_cases(
            {
                {{"cond", "("}, 0, ""},
                {{"cond", "(", "x"}, 2, ""},
            },
            {.close_stdout = true, .close_stderr = true});
    }
}

// --- close_and_check_stream on streams whose close or error indicator fails.

// A write-only stream whose system side is under the test's control.
struct cookie_state {
    int close_errno = 0;            // 0: the close succeeds; else it fails with this errno
    int failing_writes = 0;         // this many writes fail with EIO before they succeed
    FILE *restore_stdout = nullptr; // given back to stdout when the stream closes
    std::string written;
};

ssize_t cookie_write(void *cookie, const char *bytes, size_t size) {
    auto *state = static_cast<cookie_state *>(cookie);
    if (state->failing_writes > 0) {
        state->failing_writes--;
        errno = EIO;
        return -1;
    }
    state->written.append(bytes, size);
    return static_cast<ssize_t>(size);
}

int cookie_close(void *cookie) {
    auto *state = static_cast<cookie_state *>(cookie);
    // A closed cookie stream is freed, and nothing may reach it through
    // stdout after the exit handler closed it; the real stdout is a static
    // object that stays usable, so stdout goes back to the real one.
    if (state->restore_stdout != nullptr)
        stdout = state->restore_stdout;
    if (state->close_errno != 0) {
        errno = state->close_errno;
        return -1;
    }
    return 0;
}

FILE *open_cookie_stream(cookie_state *state) {
    cookie_io_functions_t functions = {nullptr, cookie_write, nullptr, cookie_close};
    FILE *stream = fopencookie(state, "w", functions);
    if (stream != nullptr)
        setvbuf(stream, nullptr, _IOFBF, BUFSIZ);
    return stream;
}

// Sets the error indicator the way a failed diagnostic does: a write whose
// flush fails. The failed bytes are dropped, so nothing is pending afterwards.
void fail_a_write(FILE *stream, cookie_state *state) {
    state->failing_writes = 1;
    fputs("lost", stream);
    fflush(stream);
}

constexpr int unchanged_errno = EDOM; // set before the call; no stream operation gives it

struct close_case {
    const char *name;
    bool error_indicator;
    bool pending_output;
    int close_errno;
    int result;
    int errno_after;
};

// Without __fpending the flush before the close tells whether output was
// pending and lost. A stream whose pending output was written and whose close
// then fails with EBADF, which only a stream like these can be, counts as one
// that held nothing, and nothing was lost.
constexpr int ebadf_after_written_output = HAVE___FPENDING ? EOF : 0;

const close_case close_cases[] = {
    {"clean_nothing_pending", false, false, 0, 0, unchanged_errno},
    {"clean_with_pending", false, true, 0, 0, unchanged_errno},
    {"ebadf_nothing_pending", false, false, EBADF, 0, EBADF},
    {"eio_nothing_pending", false, false, EIO, EOF, EIO},
    {"ebadf_with_pending", false, true, EBADF, ebadf_after_written_output, EBADF},
    {"eio_with_pending", false, true, EIO, EOF, EIO},
    {"error_indicator_close_ok", true, false, 0, EOF, 0},
    {"error_indicator_pending_close_ok", true, true, 0, EOF, 0},
    {"error_indicator_ebadf", true, false, EBADF, EOF, EBADF},
    {"error_indicator_pending_ebadf", true, true, EBADF, EOF, EBADF},
    {"error_indicator_eio", true, false, EIO, EOF, EIO},
    {"error_indicator_pending_eio", true, true, EIO, EOF, EIO},
};

TEST(CloseAndCheckStream, OutcomeTable) {
    for (const close_case &c : close_cases) {
        cookie_state state;
        FILE *stream = open_cookie_stream(&state);
        ASSERT_NE(stream, nullptr);
        if (c.error_indicator)
            fail_a_write(stream, &state);
        if (c.pending_output)
            fputs("pending", stream);
        state.close_errno = c.close_errno;
        ASSERT_EQ(ferror(stream) != 0, c.error_indicator) << c.name;
        ASSERT_EQ(__fpending(stream) != 0, c.pending_output) << c.name;

        errno = unchanged_errno;
        int result = close_and_check_stream(stream);
        int errno_after = errno;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(errno_after, c.errno_after) << c.name << ": errno " << strerror(errno_after)
                                              << ", expected " << strerror(c.errno_after);
        // Pending output still reaches the system side before the close.
        EXPECT_EQ(state.written, c.pending_output ? "pending" : "") << c.name;
    }
}

// Streams on real descriptors.
TEST(CloseAndCheckStream, DescriptorClosedBehindTheStream) {
    for (bool pending : {false, true}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        FILE *stream = fdopen(fds[1], "w");
        ASSERT_NE(stream, nullptr);
        if (pending)
            fputs("pending", stream);
        close(fds[1]);
        errno = unchanged_errno;
        EXPECT_EQ(close_and_check_stream(stream), pending ? EOF : 0) << pending;
        EXPECT_EQ(errno, EBADF) << pending;
        close(fds[0]);
    }
}

TEST(CloseAndCheckStream, DeviceThatRefusesWrites) {
    FILE *stream = fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    errno = unchanged_errno;
    EXPECT_EQ(close_and_check_stream(stream), 0);
    EXPECT_EQ(errno, unchanged_errno);

    stream = fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    fputs("pending", stream);
    errno = unchanged_errno;
    EXPECT_EQ(close_and_check_stream(stream), EOF);
    EXPECT_EQ(errno, ENOSPC);
}

// --- close_outputs_at_exit in a child whose standard streams are cookie streams.

enum class stream_fault { none, close_eio, close_ebadf, close_ebadf_pending, error_indicator };

struct handler_outcome {
    bool returned = false; // the handler returned instead of ending the process
    int status = -1;
    std::string err; // what reached descriptor 2
};

constexpr int returned_status = 42;

// Replaces stream (stdout or stderr) by a cookie stream with the given fault.
FILE *faulty_stream(stream_fault fault, cookie_state *state) {
    FILE *stream = open_cookie_stream(state);
    if (stream == nullptr)
        _exit(125);
    switch (fault) {
    case stream_fault::none:
        break;
    case stream_fault::close_eio:
        state->close_errno = EIO;
        break;
    case stream_fault::close_ebadf:
        state->close_errno = EBADF;
        break;
    case stream_fault::close_ebadf_pending:
        fputs("pending", stream);
        state->close_errno = EBADF;
        break;
    case stream_fault::error_indicator:
        fail_a_write(stream, state);
        break;
    }
    return stream;
}

handler_outcome run_handler(stream_fault stdout_fault, stream_fault stderr_fault) {
    run_result child = run_in_child([stdout_fault, stderr_fault] {
        static cookie_state out_state;
        static cookie_state err_state;
        out_state.restore_stdout = stdout;
        // The diagnostic line names the program as the driver tells it.
        name_error_reports(program_invocation_name);
        FILE *out = faulty_stream(stdout_fault, &out_state);
        if (stderr_fault != stream_fault::none)
            stderr = faulty_stream(stderr_fault, &err_state);
        stdout = out;
        failure_status = 2;
        close_outputs_at_exit();
        _exit(returned_status);
    });
    handler_outcome outcome;
    outcome.err = child.err;
    if (child.signal != 0)
        return outcome;
    outcome.status = child.status;
    outcome.returned = outcome.status == returned_status;
    return outcome;
}

struct handler_case {
    const char *name;
    stream_fault stdout_fault;
    stream_fault stderr_fault;
    bool returns;
    std::string message; // after "<program name>: "; empty for no line at all
};

const handler_case handler_cases[] = {
    {"both_clean", stream_fault::none, stream_fault::none, true, ""},
    {"stdout_never_open", stream_fault::close_ebadf, stream_fault::none, true, ""},
    {"stdout_input_output_error", stream_fault::close_eio, stream_fault::none, false,
     std::string("write error: ") + strerror(EIO)},
    {"stdout_lost_pending_output", stream_fault::close_ebadf_pending, stream_fault::none,
     !HAVE___FPENDING, HAVE___FPENDING ? std::string("write error: ") + strerror(EBADF) : ""},
    {"stdout_error_indicator", stream_fault::error_indicator, stream_fault::none, false,
     "write error"},
    {"stderr_input_output_error", stream_fault::none, stream_fault::close_eio, false, ""},
    {"stderr_error_indicator", stream_fault::none, stream_fault::error_indicator, false, ""},
    {"stderr_never_open", stream_fault::none, stream_fault::close_ebadf, true, ""},
};

TEST(CloseOutputsAtExit, MessagesAndStatus) {
    for (const handler_case &c : handler_cases) {
        handler_outcome outcome = run_handler(c.stdout_fault, c.stderr_fault);
        std::string expected_err =
            c.message.empty() ? "" : std::string(program_invocation_name) + ": " + c.message + "\n";
        EXPECT_EQ(outcome.returned, c.returns) << c.name;
        if (!c.returns) {
            EXPECT_EQ(outcome.status, 2) << c.name;
        }
        EXPECT_EQ(outcome.err, expected_err) << c.name;
    }
}

// --- The "write error" line near a full stack.

// A run that ends where its argument vector and environment all but fill a
// small stack, and whose close of standard output then fails with EIO: the
// line comes out whole, after the run's own diagnostic where it has one,
// wherever the floor program starts. Formatted output (the C library's
// error()) needs some 10 KiB of stack there, which the floor does not. The
// expected lines are those of the same run under no stack limit: the C
// library's text for EIO, in German where its messages and LANGUAGE say so.
// Where the floor's own deepest point is its locale's loading (a static
// build), the last bytes above its edge may not hold the same loading
// under the exit handler: the run then ends with "memory exhausted" in place
// of its own diagnostic, as a diagnostic without a group may there, and the
// write error still comes out whole after it.
// The layout is fixed, so that the room left below the vector is the same in
// every run, and the environment pads the vector 256 bytes at a time over the
// 24 KiB above the floor's edge, the path of the floor, which is longer than
// cond's, made up for in cond's padding.
TEST(CloseAtExitNearAFullStack, WriteErrorIsOneWholeLine) {
    SKIP_UNDER_A_WRAPPER(wrapper_takes_the_stack);
    SKIP_UNLESS_SAME_BUILD();
    if (sanitized_build)
        GTEST_SKIP() << sanitizer_at_the_stacks_edge;
    if (!close_failure_known_here())
        GTEST_SKIP() << "no seccomp filter is known here for the processor of this build";
    const size_t floor_path = std::strlen(FLOOR_PATH);
    const size_t program_path = std::strlen(cond_path());
    ASSERT_GE(floor_path, program_path);
    const size_t made_up = floor_path - program_path;
    const std::vector<std::string> runs[] = {{"cond", "x"}, {"cond", "s", "t"}};
    const std::vector<std::string> locale_settings[] = {
        {"LC_ALL=C"}, {"LC_ALL=C.UTF-8"}, {"LC_ALL=C.UTF-8", "LANGUAGE=de"}};
    for (rlim_t limit : {rlim_t{32} << 10, rlim_t{64} << 10, rlim_t{128} << 10}) {
        child_limits limits;
        limits.stack = limit;
        limits.fixed_layout = true;
        rlimit hard;
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &hard), 0);
        if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max < limit)
            continue;
        SKIP_UNLESS_LIMITS_HOLD(limits);
        for (const std::vector<std::string> &locale : locale_settings) {
            auto environment = [&locale](size_t padding) {
                std::vector<std::string> variables = {"PAD=" + std::string(padding, 'x')};
                variables.insert(variables.end(), locale.begin(), locale.end());
                return variables;
            };
            for (const std::vector<std::string> &argv : runs) {
                SCOPED_TRACE(std::to_string(limit >> 10) + " KiB of stack," + shown_args(locale) +
                             shown_args(argv));
                auto failing_close = [](const child_limits *child) {
                    return [child] {
                        return (child == nullptr || apply_limits(*child)) &&
                               make_close_of_stdout_fail(EIO);
                    };
                };
                run_result reference;
                try {
                    reference = run_cond(argv, environment(0), {.prepare = failing_close(nullptr)});
                } catch (const child_preparation_failed &why) {
                    GTEST_SKIP() << "the system refuses a seccomp filter (" << why.what() << ")";
                }
                ASSERT_EQ(reference.status, 2);
                ASSERT_NE(reference.err.find("write error: "), std::string::npos);
                auto floor_starts_with = [&](size_t padding) {
                    return floor_starts(argv, limits, environment(padding));
                };
                if (!floor_starts_with(0))
                    GTEST_SKIP() << "no program of this build starts under a stack limit of "
                                 << (limit >> 10) << " KiB";
                size_t starts = 0;
                size_t fails = limit;
                while (fails - starts > 1) {
                    size_t middle = starts + (fails - starts) / 2;
                    (floor_starts_with(middle) ? starts : fails) = middle;
                }
                const size_t step = 256;
                const size_t scanned = size_t{24} << 10;
                for (size_t below = 0; below < scanned && below <= starts; below += step) {
                    size_t padding = starts - below;
                    if (!floor_starts_with(padding))
                        continue;
                    SCOPED_TRACE(std::to_string(below) + " bytes below the floor's edge");
                    run_result run = run_cond(argv, environment(padding + made_up),
                                              {.prepare = failing_close(&limits)});
                    ASSERT_FALSE(run.refused);
                    EXPECT_EQ(run.signal, 0);
                    EXPECT_EQ(run.status, 2);
                    const std::string &expected = reference.err;
                    const std::string exhausted_then_write_error =
                        "cond: memory exhausted\n" +
                        expected.substr(expected.rfind("cond: write error"));
                    EXPECT_EQ(visible(run.err), visible(run.err == exhausted_then_write_error
                                                            ? exhausted_then_write_error
                                                            : expected));
                }
            }
        }
    }
}

} // namespace
