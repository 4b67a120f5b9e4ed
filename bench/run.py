#!/usr/bin/env python3
"""Measures the whole-process cost of cond against the floor programs.

Builds cond, the two floors (bench/floor_nolocale.c, which does what every run
must do, and bench/floor.c, which also takes the locale from the environment as
a run that needs the locale does), cond with the locale taken at start
(cond_eager) and two drivers (bench/spawn_pair.c for wall time,
bench/peak_memory.c for peak memory) in a build directory of their own, then
prints Markdown tables. All programs always get the same arguments.

- start-up: instructions of the whole process (dynamic loader and C library
  start-up included) counted by callgrind, and the median wall time over many
  alternating spawns of cond and its baseline: the no-locale floor for a row
  that needs no locale, the floor for a row that writes a diagnostic;
- against the eager build: the same for cond and cond_eager, in C.UTF-8;
- scaling: the instructions that cond spends beyond its baseline per argument
  byte, and its peak memory beyond the baseline's, for arguments up to the
  largest that the kernel accepts;
- hardening: for each hardening feature, the instructions of a run of a cond
  built without it against one built with it, all else as in the default build
  (more build directories beside the first, named after the feature);
- musl start-up: the static musl build (another build directory beside the
  first, ending in -musl; it needs musl-tools and GCC) against the empty static
  musl program (bench/empty.c) and the musl floors;
- script loops: a POSIX sh loop (dash where present, else sh) of calls of three
  typical expressions, a string test, a file test and an integer comparison,
  for the dynamic glibc, static glibc and static musl builds, each against the
  same loop calling its own build's empty program: wall time and instructions
  per call.

Usage: python3 bench/run.py [--static] [--build-dir DIR] [--rounds N] [--quick]

The exit status is 1 when a target does not hold.
"""

import argparse
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCALES = ("C", "C.UTF-8")

# A row that needs no locale against the no-locale floor; a row that writes a
# diagnostic, and so takes the locale, against the floor that takes it too.
PLAIN_TARGET = 1.05
DIAGNOSTIC_TARGET = 1.25
LINEAR_TARGET = 1.5
# Peak memory beyond the baseline's may grow by this many bytes per byte of the
# argument vector (strings, their NULs and the pointers, as the kernel counts
# it). The quoted form of an operand needs up to 4 bytes per byte; a level of
# nesting is a level of recursion, over 100 bytes of stack for the 20 bytes
# that its "(" and ")" take in the vector.
MEMORY_TARGET = 8.0
# The static musl build: "cond x" within this many times the instructions of the
# empty static musl program; its script loop within this many times the wall
# time of the same loop calling that empty program, and at most this fraction
# of the dynamic glibc build's loop.
MUSL_EMPTY_TARGET = 1.5
LOOP_EMPTY_TARGET = 1.10
LOOP_DYNAMIC_GLIBC_TARGET = 0.40

# One argument may hold 128 KiB including its terminating NUL; strings and
# pointers of the whole vector together may take a quarter of the stack limit.
MAX_ARG_BYTES = 128 * 1024 - 1
VECTOR_LIMIT = 2 * 1024 * 1024
VECTOR_MARGIN = 16 * 1024  # program paths, the driver's own arguments, the environment


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--static", action="store_true",
                        help="measure a fully static cond against static floors")
    parser.add_argument("--build-dir", help="build directory (default build-bench or "
                        "build-bench-static in the source tree)")
    parser.add_argument("--rounds", type=int, default=2000,
                        help="spawns of each program per start-up row (default 2000)")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs already built in the build directory")
    parser.add_argument("--only", choices=("startup", "musl", "loop", "scaling", "hardening"),
                        help="print only the start-up tables (against the floors and the "
                        "eager build), the musl start-up table, the script-loop table, the "
                        "scaling ones or the hardening ones")
    parser.add_argument("--loop-calls", type=int, default=2000,
                        help="iterations of each script loop, three calls each (default 2000)")
    parser.add_argument("--loop-rounds", type=int, default=7,
                        help="alternating runs of each pair of loops, the median taken "
                        "(default 7)")
    parser.add_argument("--quick", action="store_true",
                        help="tiny configuration: few rounds and small scaling sizes")
    options = parser.parse_args()
    if options.build_dir is None:
        name = "build-bench-static" if options.static else "build-bench"
        options.build_dir = os.path.join(ROOT, name)
    if options.quick:
        options.rounds = min(options.rounds, 20)
        options.loop_calls = min(options.loop_calls, 50)
        options.loop_rounds = min(options.loop_rounds, 1)
    return options


def build(options, build_dir=None, extra=(), targets=("cond", "cond_eager", "floor",
                                                      "floor_nolocale", "empty", "spawn_pair",
                                                      "peak_memory")):
    static = "ON" if options.static else "OFF"
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir or options.build_dir,
                    "-DBUILD_TESTING=OFF", "-DCOND_BENCH=ON", "-DCOND_STATIC=" + static]
                   + list(extra),
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir or options.build_dir, "--target"]
                   + list(targets) + ["-j", str(os.cpu_count() or 1)],
                   check=True, stdout=subprocess.DEVNULL)


def environment(locale):
    # A fixed, minimal environment: its size and contents change start-up work.
    return {"LC_ALL": locale}


def status_of(returncode):
    return returncode if returncode >= 0 else 128 - returncode


def callgrind_instructions(program, args, locale, workdir):
    """Total instructions of one whole run, and its exit status."""
    out_file = os.path.join(workdir, "callgrind.out")
    completed = subprocess.run(
        [shutil.which("valgrind"), "--tool=callgrind", "-q",
         "--callgrind-out-file=" + out_file, program] + args,
        env=environment(locale), cwd=workdir,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    with open(out_file, encoding="latin-1") as profile:
        for line in profile:
            match = re.match(r"(?:summary|totals):\s*(\d+)", line)
            if match:
                total = int(match.group(1))
                break
    os.unlink(out_file)
    if total is None:
        sys.exit("run.py: no instruction total from callgrind for " + program)
    return total, status_of(completed.returncode)


def spawn_pair(driver, rounds, cond, baseline, args, locale, workdir):
    """Median wall times (ns) and exit statuses of both."""
    completed = subprocess.run([driver, str(rounds), cond, baseline] + args,
                               env=environment(locale), cwd=workdir,
                               check=True, capture_output=True, text=True)
    fields = [int(word) for word in completed.stdout.split()]
    keys = ("cond_ns", "baseline_ns", "cond_status", "baseline_status")
    return dict(zip(keys, fields))


def peak_memory(tool, program, args, locale, workdir):
    """Peak resident set (KiB) of one run of the program alone, and its status."""
    completed = subprocess.run([tool, program] + args, env=environment(locale), cwd=workdir,
                               check=True, capture_output=True, text=True)
    peak_kib, status = (int(word) for word in completed.stdout.split())
    return peak_kib, status


def ratio(a, b):
    return a / b if b else float("inf")


def verdict(value, limit):
    return "yes" if value <= limit else "**NO**"


def make_fixtures(workdir):
    with open(os.path.join(workdir, "file"), "w", encoding="ascii") as regular:
        regular.write("x\n")
    os.mkdir(os.path.join(workdir, "dir"))


# Start-up rows: name, arguments, expected status, writes a diagnostic (and so
# takes the locale).
STARTUP_ROWS = [
    ("a single plain string", [b"hello"], 0, False),
    ('"-f" on a file "-a" "-d" on a directory', [b"-f", b"file", b"-a", b"-d", b"dir"], 0, False),
    ("an integer comparison", [b"12", b"-lt", b"123"], 0, False),
    ("syntax error, quoted operand: `x -eq \"it's\"`", [b"x", b"-eq", b"it's"], 2, True),
    ("syntax error, quoted multibyte letter and newline", [b"1", b"-eq", b"caf\xc3\xa9\n"], 2,
     True),
]


def baseline_of(diagnostic):
    """The floor that a row is measured against, and its name in the tables."""
    return ("floor", "floor") if diagnostic else ("floor_nolocale", "no-locale floor")


def time_cells(timing):
    """The table cells of a spawn_pair timing: cond, the other program, their ratio."""
    return (f"| {timing['cond_ns'] / 1000:.0f} µs | {timing['baseline_ns'] / 1000:.0f} µs "
            f"| {ratio(timing['cond_ns'], timing['baseline_ns']):.3f} |")


def startup_table(options, programs, workdir):
    failures = []
    print("| Row | LC_ALL | Status | cond Ir | no-locale floor Ir | floor Ir | Baseline "
          "| Ir ratio | Target | Holds | cond time | baseline time | Time ratio |")
    print("|---|---|---|---:|---:|---:|---|---:|---:|---|---:|---:|---:|")
    for name, args, expected, diagnostic in STARTUP_ROWS:
        for locale in LOCALES:
            cond_ir, status = callgrind_instructions(programs["cond"], args, locale, workdir)
            floor_ir, _ = callgrind_instructions(programs["floor"], args, locale, workdir)
            nolocale_ir, _ = callgrind_instructions(programs["floor_nolocale"], args, locale,
                                                    workdir)
            baseline, baseline_name = baseline_of(diagnostic)
            baseline_ir = {"floor": floor_ir, "floor_nolocale": nolocale_ir}[baseline]
            timing = spawn_pair(programs["spawn_pair"], options.rounds, programs["cond"],
                                programs[baseline], args, locale, workdir)
            target = DIAGNOSTIC_TARGET if diagnostic else PLAIN_TARGET
            ir_ratio = ratio(cond_ir, baseline_ir)
            holds = ir_ratio <= target and status == expected == timing["cond_status"]
            if not holds:
                failures.append(f"start-up: {name} ({locale})")
            print(f"| {name} | {locale} | {status} | {cond_ir} | {nolocale_ir} | {floor_ir} "
                  f"| {baseline_name} | {ir_ratio:.3f} | {target:.2f} "
                  f"| {'yes' if holds else '**NO**'} " + time_cells(timing))
    return failures


# The locale whose loading costs most, where taking it late gains most.
EAGER_LOCALE = "C.UTF-8"


def eager_table(options, programs, workdir):
    """cond against cond_eager: what taking the locale late saves. No target."""
    failures = []
    print("| Row | LC_ALL | Status | cond Ir | eager cond Ir | Ir ratio | cond time "
          "| eager cond time | Time ratio |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for name, args, expected, _ in STARTUP_ROWS:
        cond_ir, status = callgrind_instructions(programs["cond"], args, EAGER_LOCALE, workdir)
        eager_ir, eager_status = callgrind_instructions(programs["cond_eager"], args,
                                                        EAGER_LOCALE, workdir)
        timing = spawn_pair(programs["spawn_pair"], options.rounds, programs["cond"],
                            programs["cond_eager"], args, EAGER_LOCALE, workdir)
        if not status == eager_status == expected == timing["cond_status"] \
                == timing["baseline_status"]:
            failures.append(f"against the eager build: {name}: status {status}, "
                            f"eager {eager_status}")
        print(f"| {name} | {EAGER_LOCALE} | {status} | {cond_ir} | {eager_ir} "
              f"| {ratio(cond_ir, eager_ir):.3f} " + time_cells(timing))
    return failures


def vector_bytes(args):
    """What the kernel counts of a vector: its strings with their NULs, and pointers."""
    return sum(len(arg) + 1 for arg in args) + 8 * (len(args) + 1)


def argument_bytes(args):
    return sum(len(arg) + 1 for arg in args)


def repeated_to_vector_size(prefix, unit, suffix, size):
    """prefix + unit * k + suffix, with k as large as fits in a vector of size bytes."""
    fixed = vector_bytes(prefix + suffix)
    per_unit = vector_bytes(unit) - 8
    count = max(1, (size - fixed) // per_unit)
    return prefix + unit * count + suffix


def integer_operands(size):
    # Equal up to the last digit, so that the comparison reads every digit.
    return [b"7" * (size - 1) + b"1", b"-lt", b"7" * (size - 1) + b"2"]


def length_operand(size):
    return [b"-l", b"a" * size, b"-eq", str(size).encode()]


ESCAPED_BYTES = bytes(range(1, 32)) + b"\x7f"


def control_bytes_operand(size):
    text = (ESCAPED_BYTES * (size // len(ESCAPED_BYTES) + 1))[:size]
    return [b"1", b"-eq", text]


def and_chain(size):
    return repeated_to_vector_size([], [b"x", b"-a"], [b"x"], size)


# The innermost group holds five arguments, so that no group finds its ")"
# among the four arguments after its first one: every group is then read by
# the general grammar, one level of recursion each.
INNERMOST = [b"x", b"-a", b"x", b"-a", b"x"]


def nested_groups(size):
    depth = max(1, (size - vector_bytes(INNERMOST)) // (2 * (2 + 8)))
    return [b"("] * depth + INNERMOST + [b")"] * depth


# Scaling rows: name, argument builder, expected status, locales, sizes, what the size is,
# writes a diagnostic (and so takes the locale).
ARGUMENT_SIZES = (32 * 1024 - 1, 64 * 1024 - 1, MAX_ARG_BYTES)
VECTOR_SIZES = (512 * 1024, 1024 * 1024, VECTOR_LIMIT - VECTOR_MARGIN)
SCALING_ROWS = [
    ("integer comparison of two long operands", integer_operands, 0, ("C.UTF-8",),
     ARGUMENT_SIZES, "operand", False),
    ('"-l" of a long string', length_operand, 0, ("C.UTF-8",), ARGUMENT_SIZES, "operand",
     False),
    ("quoting an operand of control bytes (diagnostic)", control_bytes_operand, 2, LOCALES,
     ARGUMENT_SIZES, "operand", True),
    ("chain `x -a x -a ... x`", and_chain, 0, ("C.UTF-8",), VECTOR_SIZES, "vector", False),
    ("nested groups `( ( ... x ... ) )`", nested_groups, 0, ("C.UTF-8",), VECTOR_SIZES,
     "vector", False),
]
QUICK_ARGUMENT_SIZES = (1024, 2048, 4096)
QUICK_VECTOR_SIZES = (8 * 1024, 16 * 1024, 32 * 1024)


def size_label(size):
    if size >= 1024 * 1024 - VECTOR_MARGIN:
        return f"{size / (1024 * 1024):.2f} MiB"
    return f"{size / 1024:.0f} KiB"


def scaling_table(options, programs, workdir):
    failures = []
    print("| Row | LC_ALL | Size | Argument bytes | Vector bytes | Status | Baseline | cond Ir "
          "| cond − baseline Ir | Ir per byte | cond peak RSS | baseline peak RSS "
          "| cond − baseline RSS |")
    print("|---|---|---|---:|---:|---|---|---:|---:|---:|---:|---:|---:|")
    summaries = []
    for name, make_args, expected, locales, sizes, size_kind, diagnostic in SCALING_ROWS:
        baseline, baseline_name = baseline_of(diagnostic)
        if options.quick:
            sizes = QUICK_ARGUMENT_SIZES if size_kind == "operand" else QUICK_VECTOR_SIZES
        for locale in locales:
            per_byte = []
            extra_memory = []
            crashed = None
            for size in sizes:
                args = make_args(size)
                cond_ir, status = callgrind_instructions(programs["cond"], args, locale, workdir)
                floor_ir, _ = callgrind_instructions(programs[baseline], args, locale, workdir)
                cond_kib, run_status = peak_memory(programs["peak_memory"], programs["cond"],
                                                   args, locale, workdir)
                floor_kib, _ = peak_memory(programs["peak_memory"], programs[baseline], args,
                                           locale, workdir)
                input_bytes = argument_bytes(args)
                extra_ir = cond_ir - floor_ir
                extra_rss = (cond_kib - floor_kib) * 1024
                if status >= 128 or run_status >= 128:
                    crashed = max(status, run_status) - 128
                per_byte.append(extra_ir / input_bytes)
                extra_memory.append((vector_bytes(args), extra_rss))
                shown_size = f"{size_label(size)} {size_kind}"
                print(f"| {name} | {locale} | {shown_size} | {input_bytes} "
                      f"| {vector_bytes(args)} | {status} | {baseline_name} "
                      f"| {cond_ir} | {extra_ir} | {extra_ir / input_bytes:.2f} "
                      f"| {cond_kib} KiB | {floor_kib} KiB | {cond_kib - floor_kib} KiB |")
                if status != expected and crashed is None:
                    failures.append(f"scaling: {name} ({locale}, {shown_size}): status {status}")
            # What cond holds beyond its baseline (which holds the arguments too) grows
            # by this much per added byte of the vector; a fixed part, from a
            # larger program touching more pages, drops out.
            (small_input, small_extra), (large_input, large_extra) = extra_memory[0], extra_memory[-1]
            memory = max(0, large_extra - small_extra) / (large_input - small_input)
            summaries.append((name, locale, per_byte, memory, crashed))
    print()
    print("| Row | LC_ALL | Ir per byte, smallest size | Ir per byte, largest size "
          "| Largest / smallest | Linear | Memory growth per vector byte | Memory bounded |")
    print("|---|---|---:|---:|---:|---|---:|---|")
    for name, locale, per_byte, memory, crashed in summaries:
        if crashed is not None:
            print(f"| {name} | {locale} | pending: cond died of signal {crashed} "
                  f"(stack exhausted) | — | — | — | — | — |")
            failures.append(f"scaling: {name} ({locale}): pending, signal {crashed}")
            continue
        growth = ratio(per_byte[-1], per_byte[0]) if per_byte[0] > 0 else 1.0
        linear = growth <= LINEAR_TARGET
        if not linear:
            failures.append(f"scaling: {name} ({locale}): per-byte cost grows {growth:.2f}x")
        if options.quick:
            memory_verdict = "not judged with --quick"
        else:
            memory_verdict = verdict(memory, MEMORY_TARGET)
            if memory > MEMORY_TARGET:
                failures.append(f"scaling: {name} ({locale}): memory grows {memory:.2f} "
                                "bytes per vector byte")
        print(f"| {name} | {locale} | {per_byte[0]:.2f} | {per_byte[-1]:.2f} | {growth:.3f} "
              f"| {verdict(growth, LINEAR_TARGET)} | {memory:.2f} | {memory_verdict} |")
    return failures


# Hardening features: name, the option that switches it, whether it is on by
# default. Each is measured as a build without it against a build with it,
# all other options at their defaults.
# (name, option, on by default); PIE is off by default in the static build.
HARDENING_FEATURES = [
    ("PIE (-fPIE, -pie)", "COND_PIE", None),
    ("-fstack-protector-strong", "COND_STACK_PROTECTOR", True),
    ("_FORTIFY_SOURCE", "COND_FORTIFY", True),  # the level that the build adds is shown
    ("-z relro", "COND_RELRO", True),
    ("-z now", "COND_BIND_NOW", False),
]
HARDENING_ROWS = [STARTUP_ROWS[0], STARTUP_ROWS[2]]


def imported_functions(program):
    """The number of functions that the program takes from shared libraries."""
    completed = subprocess.run(["readelf", "--dyn-syms", "-W", program],
                               capture_output=True, text=True, check=True)
    return sum(1 for line in completed.stdout.splitlines()
               if " FUNC " in line and " UND " in line)


def hardening_table(options, programs, workdir):
    """Measured, not judged: bench/README.md gives the figures and why each is on or off."""
    print("| Feature | On by default | Row | LC_ALL | cond Ir without | cond Ir with "
          "| Ir ratio | Extra Ir |")
    print("|---|---|---|---|---:|---:|---:|---:|")
    notes = []
    fortify_level = compiler_of(options.build_dir).get("COND_FORTIFY_LEVEL", "?")
    for feature, option, default in HARDENING_FEATURES:
        if option == "COND_FORTIFY":
            feature += "=" + fortify_level
        if default is None:
            default = not options.static
        variant = (options.build_dir + "-" + option.lower().replace("_", "-")
                   + ("-off" if default else "-on"))
        if not options.no_build:
            build(options, variant, ["-D%s=%s" % (option, "OFF" if default else "ON")],
                  ("cond",))
        varied = os.path.join(variant, "cond")
        without, with_it = (varied, programs["cond"]) if default else (programs["cond"], varied)
        extras = []
        for name, args, _, _ in HARDENING_ROWS:
            for locale in LOCALES:
                ir_without, _ = callgrind_instructions(without, args, locale, workdir)
                ir_with, _ = callgrind_instructions(with_it, args, locale, workdir)
                extras.append(ir_with - ir_without)
                print(f"| {feature} | {'yes' if default else 'no'} | {name} | {locale} "
                      f"| {ir_without} | {ir_with} | {ratio(ir_with, ir_without):.3f} "
                      f"| {ir_with - ir_without} |")
        if option == "COND_BIND_NOW" and not options.static:
            imports = imported_functions(with_it)
            notes.append(f"{feature}: {imports} imported functions, {min(extras) / imports:.0f} "
                         f"to {max(extras) / imports:.0f} more instructions for each.")
    for note in notes:
        print()
        print(note)
    return []


def build_dirs(options):
    """The build directories of the dynamic glibc, static glibc and static musl builds."""
    base = options.build_dir
    return {
        "dynamic glibc": base + "-dynamic" if options.static else base,
        "static glibc": base if options.static else base + "-static",
        "static musl": base + "-musl",
    }


def build_other(options, kind):
    """Builds (unless --no-build) and returns the programs of one of build_dirs()."""
    directory = build_dirs(options)[kind]
    if not options.no_build and directory != options.build_dir:
        static = options.static
        options.static = kind != "dynamic glibc"
        try:
            extra = ["-DCOND_LIBC=musl"] if kind == "static musl" else []
            build(options, directory, extra)
        except subprocess.CalledProcessError:
            sys.exit(f"run.py: the {kind} build in {directory} failed"
                     + (" (it needs musl: apt-get install musl-tools, and GCC)"
                        if kind == "static musl" else ""))
        finally:
            options.static = static
    return programs_in(directory)


def programs_in(directory):
    programs = {"cond": os.path.join(directory, "cond")}
    for name in ("cond_eager", "floor", "floor_nolocale", "empty", "spawn_pair", "peak_memory"):
        programs[name] = os.path.join(directory, "bench", name)
    return programs


def same_length_names(programs, workdir, tag):
    """The programs under names of one length in workdir: the C library's start
    reads the program name (argv[0] and AT_EXECFN) byte by byte, which in a
    static musl program is a large part of the empty program's run."""
    directory = os.path.join(workdir, "programs")
    os.makedirs(directory, exist_ok=True)
    linked = dict(programs)
    for index, name in enumerate(("cond", "empty", "floor", "floor_nolocale")):
        link = os.path.join(directory, f"{tag}{index}")
        if not os.path.lexists(link):
            os.symlink(programs[name], link)
        linked[name] = link
    return linked


def musl_table(options, workdir):
    """The static musl build against the empty static musl program and its floors."""
    musl = same_length_names(build_other(options, "static musl"), workdir, "m")
    failures = []
    print("| Row | LC_ALL | Status | musl cond Ir | musl empty Ir | musl no-locale floor Ir "
          "| musl floor Ir | Ir ratio to empty | Target | Holds | Baseline floor's ratio to empty "
          "| Ir ratio to baseline floor | cond time | empty time | Time ratio |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
    for index, (name, args, expected, diagnostic) in enumerate(STARTUP_ROWS):
        for locale in LOCALES:
            cond_ir, status = callgrind_instructions(musl["cond"], args, locale, workdir)
            empty_ir, _ = callgrind_instructions(musl["empty"], args, locale, workdir)
            nolocale_ir, _ = callgrind_instructions(musl["floor_nolocale"], args, locale,
                                                    workdir)
            floor_ir, _ = callgrind_instructions(musl["floor"], args, locale, workdir)
            baseline_ir = floor_ir if diagnostic else nolocale_ir
            timing = spawn_pair(musl["spawn_pair"], options.rounds, musl["cond"], musl["empty"],
                                args, locale, workdir)
            # The target is set for a plain string, the cheapest run there is.
            judged = index == 0
            to_empty = ratio(cond_ir, empty_ir)
            holds = status == expected == timing["cond_status"] and \
                (not judged or to_empty <= MUSL_EMPTY_TARGET)
            if not holds:
                failures.append(f"musl start-up: {name} ({locale})")
            print(f"| {name} | {locale} | {status} | {cond_ir} | {empty_ir} | {nolocale_ir} "
                  f"| {floor_ir} | {to_empty:.3f} "
                  f"| {f'{MUSL_EMPTY_TARGET:.2f}' if judged else '—'} "
                  f"| {'yes' if holds else '**NO**'} "
                  f"| {ratio(baseline_ir, empty_ir):.3f} "
                  f"| {ratio(cond_ir, baseline_ir):.3f} ({baseline_of(diagnostic)[1]}) "
                  + time_cells(timing))
    return failures


# The three expressions of each loop iteration: a string test, a file test
# and an integer comparison, all true.
LOOP_EXPRESSIONS = [[b"x", b"=", b"x"], [b"-f", b"file"], [b"12", b"-lt", b"123"]]
LOOP_LOCALE = "C.UTF-8"

# A loop counted by case, not by a conditional command, which would be what
# is being measured.
LOOP_SCRIPT = """program=$1 calls=$2
i=0
while :; do
    case $i in "$calls") break ;; esac
    i=$((i + 1))
    "$program" x = x
    "$program" -f file
    "$program" 12 -lt 123
done
"""


def loop_shell():
    return shutil.which("dash") or shutil.which("sh")


def loop_wall_ns(shell, program, calls, workdir):
    started = time.perf_counter_ns()
    subprocess.run([shell, "loop.sh", program, str(calls)], env=environment(LOOP_LOCALE),
                   cwd=workdir, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter_ns() - started


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def loop_table(options, workdir):
    """Each build's loop against the same loop calling its own empty program."""
    with open(os.path.join(workdir, "loop.sh"), "w", encoding="ascii") as script:
        script.write(LOOP_SCRIPT)
    shell = loop_shell()
    builds = {}
    for index, kind in enumerate(build_dirs(options)):
        programs = build_other(options, kind) if build_dirs(options)[kind] != options.build_dir \
            else programs_in(options.build_dir)
        builds[kind] = same_length_names(programs, workdir, f"l{index}")
    calls = 3 * options.loop_calls
    rows = []
    for kind, programs in builds.items():
        for expression in LOOP_EXPRESSIONS:
            _, status = callgrind_instructions(programs["cond"], expression, LOOP_LOCALE, workdir)
            if status != 0:
                sys.exit(f"run.py: {kind} cond {expression} gave status {status}, not 0")
        cond_ir = sum(callgrind_instructions(programs["cond"], e, LOOP_LOCALE, workdir)[0]
                      for e in LOOP_EXPRESSIONS) / len(LOOP_EXPRESSIONS)
        empty_ir = sum(callgrind_instructions(programs["empty"], e, LOOP_LOCALE, workdir)[0]
                       for e in LOOP_EXPRESSIONS) / len(LOOP_EXPRESSIONS)
        cond_times, empty_times = [], []
        for _ in range(options.loop_rounds):
            cond_times.append(loop_wall_ns(shell, programs["cond"], options.loop_calls, workdir))
            empty_times.append(loop_wall_ns(shell, programs["empty"], options.loop_calls,
                                            workdir))
        rows.append((kind, median(cond_times), median(empty_times), cond_ir, empty_ir))
    dynamic_ns = rows[0][1]
    failures = []
    print(f"{os.path.basename(shell)} loops of {options.loop_calls} iterations, {calls} calls "
          f"each, LC_ALL={LOOP_LOCALE}; median of {options.loop_rounds} alternating runs.")
    print()
    print("| Build | cond loop | empty-program loop | cond per call | empty per call "
          "| Ratio to empty | Ratio to dynamic glibc | cond Ir per call | empty Ir per call "
          "| Ir ratio | Targets | Holds |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|")
    for kind, cond_ns, empty_ns, cond_ir, empty_ir in rows:
        to_empty = ratio(cond_ns, empty_ns)
        to_dynamic = ratio(cond_ns, dynamic_ns)
        if kind == "static musl":
            targets = (f"≤ {LOOP_EMPTY_TARGET:.2f} to empty, "
                       f"≤ {LOOP_DYNAMIC_GLIBC_TARGET:.2f} to dynamic glibc")
            holds = to_empty <= LOOP_EMPTY_TARGET and to_dynamic <= LOOP_DYNAMIC_GLIBC_TARGET
            if not holds:
                failures.append(f"script loop: static musl at {to_empty:.3f} of its empty loop "
                                f"and {to_dynamic:.3f} of the dynamic glibc loop")
            shown = "yes" if holds else "**NO**"
        else:
            targets, shown = "—", "—"
        print(f"| {kind} | {cond_ns / 1e9:.3f} s | {empty_ns / 1e9:.3f} s "
              f"| {cond_ns / calls / 1000:.0f} µs | {empty_ns / calls / 1000:.0f} µs "
              f"| {to_empty:.3f} | {to_dynamic:.3f} | {cond_ir:.0f} | {empty_ir:.0f} "
              f"| {ratio(cond_ir, empty_ir):.3f} | {targets} | {shown} |")
    return failures


def first_line(command):
    completed = subprocess.run(command, capture_output=True, text=True, check=False)
    return completed.stdout.split("\n", 1)[0].strip()


def compiler_of(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    found = {}
    with open(cache, encoding="utf-8") as entries:
        for line in entries:
            for key in ("CMAKE_CXX_COMPILER:", "CMAKE_C_COMPILER:", "CMAKE_BUILD_TYPE:",
                        "COND_FORTIFY_LEVEL:"):
                if line.startswith(key):
                    found[key.rstrip(":")] = line.split("=", 1)[1].strip()
    return found


def main():
    options = parse_options()
    if shutil.which("valgrind") is None:
        sys.exit("run.py: valgrind is needed (apt-get install valgrind)")
    if not options.no_build:
        build(options)
    programs = programs_in(options.build_dir)
    cache = compiler_of(options.build_dir)
    linkage = "fully static" if options.static else "dynamically linked"
    build_type = cache.get("CMAKE_BUILD_TYPE") or "RelWithDebInfo (the project's default)"
    print(f"Measured in {os.path.relpath(options.build_dir, ROOT)}: {build_type}, {linkage}; "
          f"{first_line([cache.get('CMAKE_CXX_COMPILER', 'c++'), '--version'])}; "
          f"{first_line(['valgrind', '--version'])}; "
          f"{platform.machine()} Linux {platform.release()}; "
          f"{options.rounds} alternating spawns of each program per start-up row.")
    print()
    with tempfile.TemporaryDirectory(prefix="cond-bench-") as workdir:
        make_fixtures(workdir)
        failures = []
        if options.only in (None, "startup"):
            failures += startup_table(options, programs, workdir)
            print()
            failures += eager_table(options, programs, workdir)
            print()
        if options.only in (None, "startup", "musl"):
            failures += musl_table(options, workdir)
            print()
        if options.only in (None, "loop"):
            failures += loop_table(options, workdir)
            print()
        if options.only in (None, "scaling"):
            failures += scaling_table(options, programs, workdir)
            print()
        if options.only in (None, "hardening"):
            failures += hardening_table(options, programs, workdir)
            print()
    if failures:
        print("Targets not met:")
        for failure in failures:
            print("- " + failure)
        return 1
    print("Every target holds.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
