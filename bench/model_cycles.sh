#!/bin/sh
# The x86 kernels' loops as llvm-mca models them, beside the times measured
# here, so that a machine of one kind can check what is claimed for the
# other: a core that executes each 256-bit operation as two 128-bit halves
# (znver1: AMD Zen, Zen+) and full-width ones (znver3, skylake,
# icelake-server).
#
# How: each instruction set's kernels.cpp is compiled to assembly with
# MDCTGRAM_MODEL_LOOPS defined, which frames the body of every kernel loop
# with "# LLVM-MCA-BEGIN/END name" comments (instruction_set.h). llvm-mca
# models each body as if repeated forever (its steady state: cycles per
# iteration), and the cycles per frame are that times the loop's iterations
# per frame (taken from the templates, in the table below). The stages are
# the sums of their loops; the measured column is stages_bench's median on
# this machine (white noise for the quantisers), if it is built.
#
# Limits: llvm-mca models the pipeline only: no cache misses (one frame's
# data and tables, about 120 KB, stay in L2 but not all in L1: the window,
# with its 32 KB table of doubles, measured twice its model on a Zen EPYC),
# no branch mispredictions, no loop overhead outside the bodies, no cost of
# the rare lanes that leave a loop body for the definition's logarithm, and
# front-end limits only roughly. A body with a branch is modelled as laid
# out: from its begin mark to its end mark, or, where the compiler rotated
# the loop, from the begin mark to the jump back and from there to the end
# mark (the quantisers: the path of a row of noise, every lane past the
# zero test). The marks are volatile asm statements, which the compiler
# keeps in place: the marked build may schedule a body a little
# differently from the shipped one. LLVM 14's znver1 (and znver2) model
# issues one vector floating-point addition per cycle where AMD documents
# two, so addition-bound loops (the FFT's) come out up to twice too slow
# there; its znver2 model also splits 256-bit work, so it is no full-width
# reference. LLVM 19's znver1 has both addition pipes, and is taken where
# it is installed (llvm-mca-19); but it issues a lane-crossing vpermps in
# one cycle, so the AVX2 kernels, which lean on it, come out faster on a
# split core than they run there (avx128 has none). Compare paths and cores
# by the model, not the model with a
# clock: cycles turn into time only at the clock a core holds under load
# (GHZ, default 3.0, for the microsecond column).
#
# Usage: bench/model_cycles.sh
#   CPUS="znver1 znver3 ..."  the cores modelled (llvm-mca -mcpu names)
#   SETS="avx128 avx2"        the instruction sets (default all three x86)
#   NO_MEASURE=1              without running stages_bench
#   GHZ=3.0, CXX, LLVM_MCA    the clock for the us column, the tools
#                             (LLVM_MCA=llvm-mca-14 for LLVM 14's models)
# Needs llvm-mca (Debian's llvm package) and g++.
set -eu
cd "$(dirname "$0")/.."
cxx=${CXX:-g++}
cpus=${CPUS:-znver1 znver3 skylake icelake-server}
ghz=${GHZ:-3.0}
mca=${LLVM_MCA:-$(command -v llvm-mca-19 || echo llvm-mca)}
work=build/model-cycles
mkdir -p "$work"

sets=${SETS:-avx128 avx2 avx512}
for set in $sets; do
  # Each kernels.cpp chooses its own target (a pragma after the shared headers).
  "$cxx" -std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -DMDCTGRAM_MODEL_LOOPS -I. \
    -S "frame/$set/kernels.cpp" -o "$work/$set.s"
done

measured="$work/measured.json"
rm -f "$measured"
if [ -x build/bench/stages_bench ] && [ -z "${NO_MEASURE:-}" ]; then
  build/bench/stages_bench --benchmark_filter='BM_(Mdct|MdctWhole|Window|Quantiser|DeepQuantiser)/' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$measured" 2>/dev/null || rm -f "$measured"
fi

python3 - "$work" "$mca" "$ghz" "$measured" "$sets" $cpus <<'PY'
import json, os, re, subprocess, sys

work, mca, ghz, measured_path, sets = sys.argv[1:6]
cpus = sys.argv[6:]
ghz = float(ghz)
LANES = {"avx128": 4, "avx2": 8, "avx512": 16}
DOUBLES = {"avx128": 8, "avx2": 4, "avx512": 8}
Q = 1024  # complex points of the FFT


def trips(region, lanes, doubles, two_per_pass):
    """Iterations per frame of the loop whose body is `region`; two_per_pass:
    the kernel runs the FFT two stages per pass (its pre-rotation loop is
    pre_rotation_pair)."""
    if region == "window":
        return 4096 // doubles
    if region == "pre_rotation":
        return Q // 8 // lanes
    if region == "pre_rotation_pair":  # two stages per pass: elements k and Q/2 - 4 - k
        return Q // 4 // lanes
    if region == "wide_stage_pair" and two_per_pass:  # halves Q/4, Q/16, ... while half/2 >= lanes
        count, half = 0, Q // 4
        while half // 2 >= lanes:
            count += Q // (2 * half) * (half // 2 // lanes)
            half //= 4
        return count
    if region == "wide_stage_pair":  # halves Q/16, Q/64, ... while half/2 >= 8 lanes
        count, half = 0, Q // 16
        while half // 2 >= 8 * lanes:
            count += Q // (2 * half) * (half // 2 // lanes)
            half //= 4
        return count
    if region == "wide_stage":
        half = Q // 16
        while half // 2 >= 8 * lanes:
            half //= 4
        return Q // (2 * half) * (half // lanes) if half >= 8 * lanes else 0
    if region == "last_stages":
        return Q // (8 * lanes)
    if region == "last_stages_blocks":  # four blocks of 2 lanes elements
        return Q // (8 * lanes)
    if region == "reversal":
        return 2 * (Q // (2 * lanes) // lanes)
    if region in ("reversal_pairs", "reversal_own"):  # 4 lanes: the tiles in pairs, and alone
        at_from = [(Q // 8 * (x0 // 4) + y0, 8 * int(f"{y0:07b}"[::-1], 2) + x0)
                   for x0 in (0, 4) for y0 in range(0, Q // 8, 4)]
        if region == "reversal_own":
            return sum(at == source for at, source in at_from)
        return sum(at < source for at, source in at_from)
    if region == "post_rotation":
        return Q // lanes // 2
    if region in ("quantiser_cells", "quantiser_series"):
        return 1024 // lanes
    if region == "deep_quantiser":
        return 2048 // lanes
    raise SystemExit(f"model_cycles.sh: no iteration count for loop '{region}'")


# The kernels by the benchmarks that time them; each kernel's loops are the
# marked regions of its function (or of the template it calls).
KERNELS = [
    ("Mdct", "BM_Mdct", r"_ZN{n}{set}4MdctE"),
    ("MdctWhole", "BM_MdctWhole", r"_ZN{n}{set}9MdctWholeE"),
    ("Window", "BM_Window", r"_ZN{n}{set}(6WindowE|12WindowVector)"),
    ("Quantise", "BM_Quantiser", r"_ZN{n}{set}(8QuantiseE|\d+QuantiseRowBy)"),
    ("QuantiseDeep", "BM_DeepQuantiser", r"_ZN{n}{set}(12QuantiseDeepE|23QuantiseDeepRowBySeries)"),
]


def functions(text):
    """Each function's assembly by its symbol."""
    out = {}
    for match in re.finditer(r"^(_Z\w+):\n(.*?)\.cfi_endproc", text, re.S | re.M):
        out[match.group(1)] = match.group(2)
    return out


def clean(text):
    return "\n".join(l for l in text.splitlines()
                     if "LLVM-MCA" not in l and not l.strip().startswith((".cfi", ".p2align", ".loc", "#"))) + "\n"


def regions(body):
    """Each marked region's text. Straight: from its first begin mark to the
    end mark after it. Where the compiler rotated the loop (the body jumps
    back to a label above the begin mark for the rest of it): from the begin
    mark to that jump, and from that label to the end mark after it."""
    out = {}
    for match in re.finditer(r"# LLVM-MCA-BEGIN (\w+)\n", body):
        name = match.group(1)
        if name in out:
            continue
        end_mark = f"# LLVM-MCA-END {name}"
        end = body.find(end_mark, match.end())
        next_begin = body.find(f"# LLVM-MCA-BEGIN {name}", match.end())
        rotated = None
        for jump in re.finditer(r"^\s+j\w+\s+(\.L\w+)\n", body[match.end():end if end >= 0 else None], re.M):
            label = body.find(f"\n{jump.group(1)}:\n")
            if 0 <= label < match.start():
                rotated = (match.end() + jump.end(), label)
                break
            break
        if rotated is not None and (end < 0 or 0 <= next_begin < end or True) and \
                body.find(end_mark, rotated[1]) < match.start():
            cut, label = rotated
            tail_end = body.find(end_mark, label)
            out[name] = clean(body[match.end():cut] + body[label:tail_end])
        elif end >= 0:
            out[name] = clean(body[match.end():end])
    return out


def model(asm, cpu):
    """(instructions, cycles) per iteration of the region's steady state."""
    path = os.path.join(work, "region.s")
    with open(path, "w") as f:
        f.write(asm)
    run = subprocess.run([mca, f"-mcpu={cpu}", "-iterations=200", path],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:  # an instruction this core lacks (AVX-512 on znver1)
        return None
    result = run.stdout
    instructions = int(re.search(r"^Instructions:\s+(\d+)", result, re.M).group(1))
    cycles = int(re.search(r"^Total Cycles:\s+(\d+)", result, re.M).group(1))
    return instructions / 200, cycles / 200


measured = {}
if os.path.exists(measured_path):
    for b in json.load(open(measured_path))["benchmarks"]:
        if b.get("aggregate_name") == "median" and b.get("label"):
            measured[(b["run_name"].split("/")[0], b["label"])] = b["cpu_time"] / 1000.0

header = f"{'path':7s} {'kernel':13s} {'loop':17s} {'trips':>5s} {'instr':>6s}" + "".join(
    f" {cpu:>14s}" for cpu in cpus) + "   measured here"
version = re.search(r"LLVM version ([\d.]+)", subprocess.run([mca, "--version"], capture_output=True, text=True).stdout)
print(f"Modelled cycles per frame ({os.path.basename(mca)}, LLVM {version.group(1) if version else '?'}), and us at {ghz} GHz; measured: stages_bench median")
print(header)
for set_name in sets.split():
    text = open(os.path.join(work, f"{set_name}.s")).read()
    funcs = functions(text)
    for kernel, bench, pattern in KERNELS:
        symbol_re = re.compile(pattern.format(n=len(set_name), set=set_name))
        loops = {}
        for symbol, body in funcs.items():
            if symbol_re.match(symbol):
                loops.update(regions(body))
        totals = [0.0] * len(cpus)
        for region, asm in loops.items():
            n = trips(region, LANES[set_name], DOUBLES[set_name], "pre_rotation_pair" in loops)
            cells = []
            instructions = 0
            for i, cpu in enumerate(cpus):
                modelled = model(asm, cpu)
                if modelled is None:
                    totals[i] = None
                    cells.append(f" {'-':>14s}")
                    continue
                instructions, cycles = modelled
                if totals[i] is not None:
                    totals[i] += cycles * n
                cells.append(f" {cycles * n:14.0f}")
            print(f"{set_name:7s} {kernel:13s} {region:17s} {n:5d} {instructions:6.0f}" + "".join(cells))
        time = measured.get((bench, set_name))
        here = f"   {time:.2f} us" if time is not None else ""
        print(f"{set_name:7s} {kernel:13s} {'= stage':17s} {'':5s} {'':6s}" + "".join(
            f" {t:7.0f} {t / ghz / 1000:4.2f}us" if t is not None else f" {'-':>14s}"
            for t in totals) + here)
PY
