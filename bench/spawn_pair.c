/* Times two programs against each other: spawns each with the same argument
   vector, alternating between them round by round, and prints for each the
   median wall time of one whole run (spawn to reaped) and the exit status.

   Usage: spawn_pair ROUNDS PROGRAM_A PROGRAM_B [ARGUMENT...]
   Output: one line, "a_median_ns b_median_ns a_status b_status"; a status is the exit status, or
   128 plus the signal number, or -1 when it was not the same in every round. The children get this
   process's environment and /dev/null as standard input, output and error, so that a diagnostic
   costs its write but is not shown. */

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct program_runs {
    const char *path;
    long long *times;
    int status;
};

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int status_code(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

static void run_once(struct program_runs *runs, int round, char **child_args,
                     const posix_spawn_file_actions_t *actions) {
    child_args[0] = (char *)runs->path;
    long long start = now_ns();
    pid_t child;
    int failed = posix_spawn(&child, runs->path, actions, NULL, child_args, environ);
    if (failed != 0) {
        fprintf(stderr, "spawn_pair: cannot run %s: %s\n", runs->path, strerror(failed));
        exit(2);
    }
    int wait_status;
    if (waitpid(child, &wait_status, 0) != child) {
        perror("spawn_pair: waitpid");
        exit(2);
    }
    runs->times[round] = now_ns() - start;

    int code = status_code(wait_status);
    if (round == 0)
        runs->status = code;
    else if (runs->status != code)
        runs->status = -1;
}

static int compare_times(const void *a, const void *b) {
    long long x = *(const long long *)a;
    long long y = *(const long long *)b;
    return (x > y) - (x < y);
}

static long long median(long long *times, int count) {
    qsort(times, (size_t)count, sizeof *times, compare_times);
    if (count % 2 == 1)
        return times[count / 2];
    return (times[count / 2 - 1] + times[count / 2]) / 2;
}

int main(int arg_count, char **args) {
    if (arg_count < 4) {
        fprintf(stderr, "usage: spawn_pair ROUNDS PROGRAM_A PROGRAM_B [ARGUMENT...]\n");
        return 2;
    }
    int rounds = atoi(args[1]);
    if (rounds < 1) {
        fprintf(stderr, "spawn_pair: ROUNDS must be at least 1\n");
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    /* The child's vector reuses ours from PROGRAM_B on: its slot becomes
       argv[0] and the arguments follow unchanged. */
    char **child_args = args + 3;

    struct program_runs a = {args[2], calloc((size_t)rounds, sizeof(long long)), 0};
    struct program_runs b = {args[3], calloc((size_t)rounds, sizeof(long long)), 0};
    if (a.times == NULL || b.times == NULL) {
        perror("spawn_pair");
        return 2;
    }

    /* Which of the two goes first alternates, so that neither always runs
       right after the other's exit. */
    for (int round = 0; round < rounds; round++) {
        if (round % 2 == 0) {
            run_once(&a, round, child_args, &actions);
            run_once(&b, round, child_args, &actions);
        } else {
            run_once(&b, round, child_args, &actions);
            run_once(&a, round, child_args, &actions);
        }
    }

    printf("%lld %lld %d %d\n", median(a.times, rounds), median(b.times, rounds), a.status,
           b.status);
    return 0;
}
