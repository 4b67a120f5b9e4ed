/* Runs a program once and prints the peak resident set size of that program
   alone, in KiB, and its exit status.

   Usage: peak_memory PROGRAM [ARGUMENT...]
   Output: one line, "peak_kib status"; the status is the exit status, or 128
   plus the number of the signal that ended the program.

   The resource usage that wait4 reports is no use here: a child's maximum
   resident set also counts the memory of the process it was forked from,
   taken over before the exec. So the child is traced, and stopped as it
   exits, while its memory is still there: its high-water mark (VmHWM) then
   covers only the program, its arguments included. The address space is not
   randomised, so that the count repeats from run to run. Standard input, output and
   error are /dev/null, as in spawn_pair. */

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static void redirect_to_null(int descriptor, int flags) {
    int null = open("/dev/null", flags);
    if (null < 0 || dup2(null, descriptor) < 0)
        _exit(127);
    close(null);
}

static long high_water_mark_kib(pid_t child) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)child);
    FILE *status = fopen(path, "r");
    if (status == NULL)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, "VmHWM:", 6) == 0)
            kib = strtol(line + 6, NULL, 10);
    fclose(status);
    return kib;
}

static void fail(const char *what) {
    perror(what);
    exit(2);
}

int main(int arg_count, char **args) {
    if (arg_count < 2) {
        fprintf(stderr, "usage: peak_memory PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0)
        fail("peak_memory: fork");
    if (child == 0) {
        redirect_to_null(0, O_RDONLY);
        redirect_to_null(1, O_WRONLY);
        redirect_to_null(2, O_WRONLY);
        /* Where the libraries land decides which of their pages fault-around
           maps in along with the ones used; a fixed layout repeats the count. */
        personality(ADDR_NO_RANDOMIZE);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(args[1], args + 1);
        _exit(127);
    }

    /* The first stop comes right after the exec. */
    int wait_status;
    if (waitpid(child, &wait_status, 0) != child || !WIFSTOPPED(wait_status))
        fail("peak_memory: waitpid");
    if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void *)PTRACE_O_TRACEEXIT) != 0)
        fail("peak_memory: ptrace");

    long peak_kib = -1;
    int pending_signal = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, child, NULL, (void *)(long)pending_signal) != 0)
            fail("peak_memory: ptrace");
        if (waitpid(child, &wait_status, 0) != child)
            fail("peak_memory: waitpid");
        if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status))
            break;
        pending_signal = 0;
        if (wait_status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak_kib = high_water_mark_kib(child);
        else if (WSTOPSIG(wait_status) != SIGTRAP)
            pending_signal = WSTOPSIG(wait_status);
    }

    int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    printf("%ld %d\n", peak_kib, code);
    return 0;
}
