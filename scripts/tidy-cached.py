#!/usr/bin/env python3
"""clang-tidy over the sources of a compile database, in parallel, skipping
every source it has already found clean in the same content.

    tidy-cached.py -p BUILD [-j JOBS] [--cache DIR] [--root DIR] FILE_REGEX

A source in which clang-tidy found nothing is remembered by a hash of all that
its answer depends on: its translation units preprocessed with their comments
(so NOLINT comments count), their compiler arguments, every .clang-tidy from
its folder up to the root, and clang-tidy's version and binary. A later run
preprocesses the source (a fraction of a second, where clang-tidy takes many
seconds, most of them matching its checks against Qt's headers), finds the
hash and skips it. The root and build folders are written as placeholders before hashing, so
another clone of the same sources shares the results. A source with a finding
is never remembered: it is checked again on every run until it is clean.

Prints clang-tidy's output for every source with a finding or an error, then
a summary on standard error; exits 1 when there was any.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# Raised whenever what is hashed, or how clang-tidy is run, changes.
SCHEME = b"halvane-tidy 1"
TIDY_ARGS = ["--quiet"]
# A source that takes longer than this has hung; it fails instead of holding CI.
TIDY_TIMEOUT_S = 900
PREPROCESS_TIMEOUT_S = 120
# Results not used for this long are removed from the cache.
KEEP_UNUSED_S = 30 * 24 * 3600
FINDING = re.compile(r": (warning|error): ")


def compile_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_arguments(arguments):
    """The compile command turned into one that writes the preprocessed unit,
    comments kept, to standard output."""
    out = []
    skip_next = False
    for arg in arguments:
        if skip_next:
            skip_next = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
        elif arg in ("-c", "-MD", "-MMD"):
            pass
        else:
            out.append(arg)
    return out + ["-E", "-C", "-o", "-"]


class Normalizer:
    def __init__(self, root, build):
        # The longer path first: the build folder usually lies in the root.
        pairs = [(os.fsencode(build), b"@BUILD@"), (os.fsencode(root), b"@ROOT@")]
        self.pairs = sorted(pairs, key=lambda p: -len(p[0]))

    def __call__(self, data):
        for path, placeholder in self.pairs:
            data = data.replace(path, placeholder)
        return data


def config_files(source, root):
    """Every .clang-tidy clang-tidy may read for this source, nearest first."""
    found = []
    folder = os.path.dirname(os.path.abspath(source))
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            found.append(candidate)
        if folder == root or os.path.dirname(folder) == folder:
            return found
        folder = os.path.dirname(folder)


def source_key(source, entries, context):
    """The hash of one source over all its compile commands (a source built
    into several targets is checked in each of them by one clang-tidy run)."""
    normalize = context["normalize"]
    digest = hashlib.sha256()
    digest.update(SCHEME + b"\0" + context["tidy_version"] + b"\0")
    for config in config_files(source, context["root"]):
        with open(config, "rb") as f:
            digest.update(normalize(os.fsencode(config)) + b"\0" + f.read() + b"\0")
    for entry in entries:
        arguments = preprocess_arguments(compile_arguments(entry))
        directory = entry["directory"]
        digest.update(normalize(os.fsencode(directory)) + b"\0")
        digest.update(normalize(os.fsencode(entry["file"])) + b"\0")
        for arg in arguments:
            digest.update(normalize(os.fsencode(arg)) + b"\0")
        result = subprocess.run(arguments, cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=PREPROCESS_TIMEOUT_S)
        if result.returncode != 0:
            # clang-tidy will say what is wrong; such a source is never remembered.
            return None
        digest.update(normalize(result.stdout))
    return digest.hexdigest()


def marker_path(cache, key):
    return os.path.join(cache, key[:2], key[2:])


def remember(cache, key):
    # A cache that cannot be written costs time on the next run, nothing else.
    path = marker_path(cache, key)
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path))
        os.close(fd)
        os.replace(temporary, path)
    except OSError:
        pass


def check_source(source, entries, context):
    """Returns (from_cache, output or None when clean)."""
    cache = context["cache"]
    key = None
    if cache:
        try:
            key = source_key(source, entries, context)
        except subprocess.TimeoutExpired:
            key = None
        if key and os.path.exists(marker_path(cache, key)):
            os.utime(marker_path(cache, key))
            return True, None
    command = [context["tidy"], "-p", context["build"], *TIDY_ARGS, source]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TIDY_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return False, f"{source}: error: clang-tidy did not finish within {TIDY_TIMEOUT_S} s\n"
    output = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0 or FINDING.search(re.sub(r"\x1b\[[0-9;]*m", "", output)):
        return False, output or f"{source}: error: clang-tidy exited with {result.returncode}\n"
    if key:
        remember(cache, key)
    return False, None


def prune(cache):
    limit = time.time() - KEEP_UNUSED_S
    for folder, _, names in os.walk(cache):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if os.stat(path).st_mtime < limit:
                    os.unlink(path)
            except FileNotFoundError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-p", dest="build", required=True, help="build folder with compile_commands.json")
    parser.add_argument("-j", dest="jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--cache", default="", help="folder of remembered results; none when empty")
    parser.add_argument("--root", default=os.getcwd(), help="checkout root, hashed as a placeholder")
    parser.add_argument("--clang-tidy", dest="tidy", default="clang-tidy")
    parser.add_argument("files", help="regular expression of the sources to check")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    build = os.path.realpath(args.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        database = json.load(f)
    pattern = re.compile(args.files)
    sources = {}
    for entry in database:
        source = os.path.join(entry["directory"], entry["file"])
        if pattern.search(source):
            sources.setdefault(source, []).append(entry)
    # The version text does not change with a distribution's rebuild of the
    # same release, which may well change what the checks find: the binary's
    # size and time tell those apart.
    version = subprocess.run([args.tidy, "--version"], check=True, stdout=subprocess.PIPE).stdout
    binary = os.path.realpath(shutil.which(args.tidy) or args.tidy)
    status = os.stat(binary)
    version += f"\n{binary} {status.st_size} {status.st_mtime_ns}".encode()
    context = {
        "tidy": args.tidy,
        "build": build,
        "root": root,
        "cache": args.cache,
        "tidy_version": version,
        "normalize": Normalizer(root, build),
    }

    started = time.monotonic()
    from_cache = 0
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        checks = {source: pool.submit(check_source, source, entries, context) for source, entries in sources.items()}
        for source, check in checks.items():
            cached, output = check.result()
            from_cache += cached
            if output is not None:
                failed.append(source)
                sys.stdout.write(output)
                sys.stdout.flush()
    if args.cache and os.path.isdir(args.cache):
        prune(args.cache)
    print(f"tidy: {len(sources)} files, {from_cache} found clean before, {len(sources) - from_cache} checked, "
          f"{len(failed)} with findings, {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
