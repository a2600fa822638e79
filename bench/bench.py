#!/usr/bin/env python3
"""Times rpltidy in every form against `cat` and `wc -w` on the same files, in one run.

Not a test: the figures depend on the machine. On a machine shared with other work every
command takes turns with its baselines and keeps the best of BENCH_ROUNDS turns; CPU time and
peak memory come from the kernel's accounting of each child (wait4), peak memory at three
input sizes also from `/usr/bin/time -v`.

Usage: bench/run.sh [path/to/rpltidy]   (default build/rpltidy, a Release build)
Environment:
  BENCH_QUICK=1     small inputs and few turns: under a minute
  BENCH_ROUNDS=n    turns per command (default 5, quick 3)
  BENCH_BYTES=50M   size of the main program (quick 8M)
  BENCH_FILES=n     small files for the many-files rows (default 10000, quick 1000)
  BENCH_DATA=dir    where the generated inputs are kept between runs (default build/bench-data)
  BENCH_ONLY=files  only the many-files rows (/EACH against wc -w and against one run per file)
  BENCH_BASELINE=b  another rpltidy binary (an older build) timed in the same turns on the many files
A row whose option this build does not know (exit code 8) prints "n/a (not in this build)".
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_rpl  # noqa: E402

UNUSABLE_OPTION = 8
GOOD_EXITS = (0, 1)  # 1: a line passed the width, the output is complete

QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3" if QUICK else "5"))
MAIN_SIZE = os.environ.get("BENCH_BYTES", "8M" if QUICK else "50M")
FILE_COUNT = int(os.environ.get("BENCH_FILES", "1000" if QUICK else "10000"))
MEMORY_SIZES = ("1M", "4M", "16M") if QUICK else ("1M", "16M", "256M")
DATA = os.environ.get("BENCH_DATA", os.path.join(ROOT, "build", "bench-data"))
SEED = "1"

# Targets
DEFAULT_VS_WC = 0.5
FORM_VS_DEFAULT = 1.3
CPU_VS_WALL = 1.2
PEAK_KIB = 4096
FLAT_KIB = 512       # growth of peak memory from the smallest to the largest input
EACH_VS_WC = 3.0
ONE_CORE_NOISE = 1.03  # on one core, reading ahead may be this much slower and still count as no slower


# -- inputs ----------------------------------------------------------------------------------
def generator_stamp(*what):
    with open(os.path.join(HERE, "make_rpl.py"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    return digest + " " + " ".join(what)


def fresh(stamp_path, stamp):
    try:
        with open(stamp_path) as f:
            return f.read() == stamp
    except OSError:
        return False


def program_files(size):
    """PREFIX.pc, .t3 and .utf8 of `size`, generated once and kept."""
    prefix = os.path.join(DATA, "program-%s" % size)
    stamp = generator_stamp(size, SEED)
    if not fresh(prefix + ".stamp", stamp):
        print("generating %s (three forms) ..." % size, file=sys.stderr, flush=True)
        make_rpl.main(["--bytes", size, "--seed", SEED, "--out", prefix])
        with open(prefix + ".stamp", "w") as f:
            f.write(stamp)
    return {form: prefix + "." + form for form in ("pc", "t3", "utf8")}


def small_files(count):
    folder = os.path.join(DATA, "files-%d" % count)
    stamp = generator_stamp(str(count), SEED)
    if not fresh(folder + ".stamp", stamp):
        print("generating %d small files ..." % count, file=sys.stderr, flush=True)
        shutil.rmtree(folder, ignore_errors=True)
        make_rpl.main(["--files", str(count), "--seed", SEED, "--dir", folder])
        with open(folder + ".stamp", "w") as f:
            f.write(stamp)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder))


# -- running -----------------------------------------------------------------------------------
class Result:
    def __init__(self, wall, cpu, peak_kib, code):
        self.wall, self.cpu, self.peak_kib, self.code = wall, cpu, peak_kib, code


def spawn(argv, env=None):
    """Runs argv with its output discarded; wall and CPU (user + sys) seconds, peak KiB, exit code."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, env if env is not None else os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(devnull)
    return Result(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status))


def spawn_many(argvs):
    """Runs each argv in turn; the sums of wall and CPU time, the highest peak, the worst exit."""
    total = Result(0.0, 0.0, 0, 0)
    start = time.perf_counter()
    for argv in argvs:
        r = spawn(argv)
        total.cpu += r.cpu
        total.peak_kib = max(total.peak_kib, r.peak_kib)
        if r.code not in GOOD_EXITS:
            total.code = r.code
    total.wall = time.perf_counter() - start
    return total


def env_with(**values):
    env = dict(os.environ)
    env.pop("RPLTIDY_READ_INLINE", None)
    env.update(values)
    return env


class Best:
    """The turn with the lowest wall time of one command."""

    def __init__(self):
        self.result = None

    def add(self, r):
        if self.result is None or r.wall < self.result.wall:
            self.result = r

    @property
    def wall(self):
        return self.result.wall


def peak_from_time_v(argv, env=None):
    """Peak resident memory in KiB as /usr/bin/time -v reports it."""
    done = subprocess.run(["/usr/bin/time", "-v"] + argv, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


# -- report ------------------------------------------------------------------------------------
def mark(ok):
    return "met" if ok else "NOT MET"


def machine():
    model = "?"
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
    except OSError:
        pass
    load = open("/proc/loadavg").read().split()[:3]
    locale = os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or "C"
    return "%s, %d CPUs (nproc), %s; load average at start %s; locale %s" % (
        time.strftime("%Y-%m-%d"), len(os.sched_getaffinity(0)), model, " ".join(load), locale)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "rpltidy"))
    if not os.access(binary, os.X_OK):
        print("no rpltidy at %s: build it first (Release)" % binary, file=sys.stderr)
        return 2
    os.makedirs(DATA, exist_ok=True)
    if os.environ.get("BENCH_ONLY", "") == "files":
        work = tempfile.mkdtemp(prefix="rpltidy-bench-")
        try:
            print("rpltidy benchmark: %s" % machine())
            print("binary %s; best of %d turns" % (binary, ROUNDS))
            return many_files(binary, small_files(FILE_COUNT), work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    main_files = program_files(MAIN_SIZE)
    memory_files = {size: program_files(size) for size in MEMORY_SIZES}
    files = small_files(FILE_COUNT)
    work = tempfile.mkdtemp(prefix="rpltidy-bench-")
    out = os.path.join(work, "out.txt")
    failures = []
    failed = set()
    try:
        # The rows of the targets: label, form, options.
        rows = [
            ("default options", "pc", []),
            ("/REM:40", "pc", ["/REM:40"]),
            ("/48:L3 on T(3)", "t3", ["/48:L3"]),
            ("/48:A on T(3)", "t3", ["/48:A"]),
            ("/48:U on UTF-8", "utf8", ["/48:U"]),
            ("/AUTO on PC text", "pc", ["/AUTO"]),
            ("/AUTO on T(3)", "t3", ["/AUTO"]),
            ("/AUTO on UTF-8", "utf8", ["/AUTO"]),
        ]

        def tidy(form, options, source=None):
            return [binary, source or main_files[form], out] + options

        print("rpltidy benchmark: %s" % machine())
        print("binary %s; best of %d turns, every command taking turns with cat and wc -w on the same file"
              % (binary, ROUNDS))
        for form, path in main_files.items():
            print("  %-5s %s (%d bytes)" % (form, path, os.path.getsize(path)))

        available = []
        for label, form, options in rows:
            r = spawn(tidy(form, options))
            if r.code == UNUSABLE_OPTION:
                continue
            if r.code not in GOOD_EXITS:
                failures.append("%s: exit code %d" % (label, r.code))
                failed.add(label)
                continue
            available.append((label, form, options))

        # Everything on many cores, and everything on core 0 read ahead and read inline.
        cat = {form: Best() for form in main_files}
        wc = {form: Best() for form in main_files}
        best = {label: Best() for label, _, _ in available}
        one_ahead = {label: Best() for label, _, _ in available}
        one_inline = {label: Best() for label, _, _ in available}
        inline_env = env_with(RPLTIDY_READ_INLINE="1")
        plain_env = env_with()
        core0 = ["taskset", "-c", "0"]
        for _ in range(ROUNDS):
            for label, form, options in available:
                cat[form].add(spawn(["cat", main_files[form]]))
                wc[form].add(spawn(["wc", "-w", main_files[form]]))
                best[label].add(spawn(tidy(form, options), plain_env))
                one_ahead[label].add(spawn(core0 + tidy(form, options), plain_env))
                one_inline[label].add(spawn(core0 + tidy(form, options), inline_env))

        print()
        print("%-20s %9s %9s %9s %8s %8s %9s  %s" % ("row", "rpltidy", "cat", "wc -w", "x wc -w", "x dflt",
                                                  "CPU/wall", "targets"))
        default_wall = best["default options"].wall if "default options" in best else None
        for label, form, options in rows:
            if label not in best:
                why = "FAILED" if label in failed else "n/a (not in this build)"
                print("%-20s %s" % (label, why))
                continue
            b = best[label].result
            ratio_wc = b.wall / wc[form].wall
            cpu_ratio = b.cpu / b.wall
            if label == "default options":
                speed_ok = ratio_wc <= DEFAULT_VS_WC
                speed = "<= %.1f x wc -w %s" % (DEFAULT_VS_WC, mark(speed_ok))
                ratio_default = "%8s" % "1.00"
            else:
                r = b.wall / default_wall if default_wall else float("nan")
                speed_ok = r <= FORM_VS_DEFAULT
                speed = "<= %.1f x default %s" % (FORM_VS_DEFAULT, mark(speed_ok))
                ratio_default = "%8.2f" % r
            cpu_ok = cpu_ratio <= CPU_VS_WALL
            print("%-20s %8.3fs %8.3fs %8.3fs %8.2f %s %9.2f  %s; CPU <= %.1f x wall %s" % (
                label, b.wall, cat[form].wall, wc[form].wall, ratio_wc, ratio_default, cpu_ratio, speed,
                CPU_VS_WALL, mark(cpu_ok)))

        print()
        print("on one core (taskset -c 0): reading ahead against reading inline (RPLTIDY_READ_INLINE=1)")
        print("%-20s %9s %9s %8s  %s" % ("row", "ahead", "inline", "ratio", "target: ahead no slower"))
        for label, _, _ in available:
            a, i = one_ahead[label].wall, one_inline[label].wall
            print("%-20s %8.3fs %8.3fs %8.2f  %s" % (label, a, i, a / i, mark(a <= i * ONE_CORE_NOISE)))
        print("(no slower: at most %d%% above, the noise of this machine)" % round((ONE_CORE_NOISE - 1) * 100))

        print()
        print("peak resident memory (KiB, /usr/bin/time -v) by input size")
        print("%-20s %s  %s" % ("row", " ".join("%8s" % s for s in MEMORY_SIZES),
                                "target: <= %d KiB, flat (within %d KiB)" % (PEAK_KIB, FLAT_KIB)))
        for label, form, options in rows:
            if label not in best:
                print("%-20s %s" % (label, "FAILED" if label in failed else "n/a (not in this build)"))
                continue
            peaks = [peak_from_time_v(tidy(form, options, memory_files[s][form]), plain_env) for s in MEMORY_SIZES]
            ok = all(p is not None and p <= PEAK_KIB for p in peaks) and max(peaks) - min(peaks) <= FLAT_KIB
            print("%-20s %s  %s" % (label, " ".join("%8s" % p for p in peaks), mark(ok)))

        print()
        many_files(binary, files, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


def durable_writes(copies, results, scratch):
    """What replacing each file durably costs by itself, with nothing read or formatted: each
    result written to a new file beside its file, synced and renamed over it, the directory synced
    once: the floor of any in-place run that keeps every file old or new through a crash. Wall
    seconds."""
    start = time.perf_counter()
    for path, data in zip(copies, results):
        fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, data)
        os.fsync(fd)
        os.close(fd)
        os.rename(path + ".new", path)
    fd = os.open(scratch, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
    return time.perf_counter() - start


def many_files(binary, files, work):
    """/EACH over the small files in one run, against wc -w over them and one run per file."""
    total = sum(os.path.getsize(f) for f in files)
    print("many files: %d files of 1-8 KB of program text (%d bytes in all), each formatted in place in a fresh copy"
          % (len(files), total))
    scratch = os.path.join(work, "files")
    baseline = os.environ.get("BENCH_BASELINE", "")

    def fresh_copy():
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        copies = []
        for f in files:
            c = os.path.join(scratch, os.path.basename(f))
            shutil.copyfile(f, c)
            copies.append(c)
        return copies

    copies = fresh_copy()
    each_works = spawn([binary, "/EACH"] + copies[:2]).code != UNUSABLE_OPTION
    copies = fresh_copy()
    spawn([binary, "/EACH"] + copies)
    results = []
    for c in copies:
        with open(c, "rb") as f:
            results.append(f.read())
    cat, wc, each, separate, floor = Best(), Best(), Best(), Best(), Best()
    old_each, old_separate = Best(), Best()
    for _ in range(ROUNDS):
        cat.add(spawn(["cat"] + files))
        wc.add(spawn(["wc", "-w"] + files))
        copies = fresh_copy()
        separate.add(spawn_many([[binary, c] for c in copies]))
        if each_works:
            copies = fresh_copy()
            each.add(spawn([binary, "/EACH"] + copies))
        copies = fresh_copy()
        floor.add(Result(durable_writes(copies, results, scratch), 0.0, 0, 0))
        if baseline:
            copies = fresh_copy()
            old_separate.add(spawn_many([[baseline, c] for c in copies]))
            copies = fresh_copy()
            old_each.add(spawn([baseline, "/EACH"] + copies))
    per_file = lambda seconds: seconds * 1000 / len(files)
    print("%-28s %8.3fs  %.3f ms per file" % ("cat over them", cat.wall, per_file(cat.wall)))
    print("%-28s %8.3fs  %.3f ms per file" % ("wc -w over them", wc.wall, per_file(wc.wall)))
    print("%-28s %8.3fs  %.3f ms per file, %.2f x wc -w" % (
        "write+fsync+rename alone", floor.wall, per_file(floor.wall), floor.wall / wc.wall))
    print("%-28s %8.3fs  %.3f ms per file, %.2f x wc -w" % (
        "%d separate runs" % len(files), separate.wall, per_file(separate.wall), separate.wall / wc.wall))
    if each_works:
        r = each.result
        print("%-28s %8.3fs  %.3f ms per file, %.2f x wc -w: <= %.0f x %s; %.2f x separate runs: <= 1 %s; "
              "%.2f x write+fsync+rename alone; CPU/wall %.2f" % (
                  "/EACH", r.wall, per_file(r.wall), r.wall / wc.wall, EACH_VS_WC,
                  mark(r.wall <= EACH_VS_WC * wc.wall), r.wall / separate.wall, mark(r.wall <= separate.wall),
                  r.wall / floor.wall, r.cpu / r.wall))
        if baseline:
            print("baseline %s, in the same turns:" % baseline)
            print("%-28s %8.3fs  %.3f ms per file, %.2f x wc -w" % (
                "%d separate runs" % len(files), old_separate.wall, per_file(old_separate.wall),
                old_separate.wall / wc.wall))
            print("%-28s %8.3fs  %.3f ms per file, %.2f x wc -w; this binary takes %.2f x its time" % (
                "/EACH", old_each.wall, per_file(old_each.wall), old_each.wall / wc.wall, r.wall / old_each.wall))
        return 0
    print("%-28s n/a (not in this build)" % "/EACH")
    return 0


if __name__ == "__main__":
    sys.exit(main())
