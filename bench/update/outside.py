#!/usr/bin/env python3
"""Update passes of the real `brimble` program, timed from outside, beside command-line peers.

A game whose update lists the files of a case is packed with the real packer (brimble-pack),
served by nginx on loopback (the server block of docs/deploying.md) with the development
server answering HTTP DNS, and the Release `brimble` program runs headless against it until
its launcher quits. The peers fetch the same URLs from the same nginx:

  small-2000        2,000 x 4 KiB, sequential             beside curl -K
  small-10000       10,000 x 4 KiB, sequential            beside curl -K
  small-10000-n8    10,000 x 4 KiB, UpdateConcurrency 8   beside curl --parallel --parallel-max 8
                    (the small files are spread over 50 folders, as bench_update has them)
  large-50          50 x 10 MiB, sequential               beside md5sum -c (the same bytes) and curl -K
  large-50-n8       50 x 10 MiB, UpdateConcurrency 8      beside curl --parallel --parallel-max 8
  large-50-capped, small-10000-capped, small-10000-n8-capped
                    the same at the host's frame cap (60 fps), as players run it
  resume-200        one 200 MiB file: a run killed (SIGKILL) once half of its bytes are in the
                    staging file, then the resumed run, beside a full download of it by the host
  resume-200-slow   the same from nginx limited to 100 MiB/s per connection (a link slower
                    than the digest)

What is timed for the host: the time between two lines the game's launcher prints, as they
arrive on the program's standard output (stamped by this script's monotonic clock): one when
the update query is answered (the update list is made, the first file is about to be
requested) and one when the launch finishes (the last file is committed and the pass is over).
Program start, the gate query, the index download and comparison and the program's exit stay
outside. The peers are timed as whole processes (start to exit).

Runs alternate (host, peer, host, peer, ...); the page cache's dirty pages are written out
(sync) before each run, outside its time. The table gives the medians and the ratio host /
peer (below 1: the host is faster) and the host's peak resident memory (the most of its
runs), with `uptime` before and after.

Run it from the top of the tree, with a Release build (-DCMAKE_BUILD_TYPE=Release), on the
benchmark cores under the bench lock:

  flock /tmp/brimble-bench.lock taskset -c 0-5 python3 bench/update/outside.py

It runs itself inside scripts/offline (a network namespace with loopback only; nginx, the
development server, the host and the peers all run in it). Needs nginx, curl and md5sum.
Prepared sets are kept in BUILD/outside-bench/sets and packed again only when brimble-pack
changes; `--prepare` makes them without running anything (no bench lock needed for that).
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KIB = 1024
MIB = 1024 * 1024

MAIN_LUA = "function Main() end\n"
# The launcher: accepts the update query at once, reports a failed file and quits, and quits
# once the launch has finished. Its two `bench:` lines mark the pass.
LAUNCHER_LUA = r"""
Launcher = {}
local gm
function Launcher.OnExtract(done, count) end
function Launcher.OnProgress(n, count, received, total) end
function Launcher.OnError(message)
  print("bench: update error " .. tostring(message))
  Application.Quit(1)
end
function Launcher.OnQuery(size)
  print("bench: pass starts")
  gm:OnUpdateQueryResult(true)
end
function Launcher.OnInitOK(host)
  gm = AppFacade.Instance:GetManager("GameManager")
  gm:CheckExtractGameResource(Launcher.OnExtract, Launcher.OnProgress, Launcher.OnError, Launcher.OnQuery)
  gm:FinishHint()
end
function Launcher.Update(dt, unscaled) end
function Launcher.OnLaunchFinished()
  print("bench: pass ended")
  Application.Quit(0)
end
"""
START_LINE = "bench: pass starts"
END_LINE = "bench: pass ended"


class BenchError(Exception):
    pass


# ------------------------------------------------------------------ sets: the served games


class FileSet:
    """A game whose update lists `count` files of `size` bytes under bench/, spread over
    `folders` folders (as bench_update spreads its small files)."""

    def __init__(self, name, count, size, folders=1):
        self.name, self.count, self.size, self.folders = name, count, size, folders

    def paths(self):
        if self.count == 1:
            return ["bench/big.bin"]
        if self.folders == 1:
            return ["bench/f%05d.bin" % i for i in range(self.count)]
        return ["bench/d%02d/f%05d.bin" % (i % self.folders, i) for i in range(self.count)]


SETS = {
    "s2000": FileSet("s2000", 2000, 4 * KIB, 50),
    "s10000": FileSet("s10000", 10000, 4 * KIB, 50),
    "l50": FileSet("l50", 50, 10 * MIB),
    "r200": FileSet("r200", 1, 200 * MIB),
}


def write(path, data, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def prepare_set(fileset, sets_dir, build):
    """Packs the set's game unless a pack by the same brimble-pack is there. Returns its folder."""
    where = os.path.join(sets_dir, fileset.name)
    packer = os.path.join(build, "brimble-pack")
    st = os.stat(packer)
    stamp = "%s %d %d %d %d %d\n" % (fileset.name, fileset.count, fileset.size, fileset.folders, st.st_size,
                                     int(st.st_mtime))
    marker = os.path.join(where, "packed")
    if os.path.exists(marker) and open(marker).read() == stamp:
        return where
    shutil.rmtree(where, ignore_errors=True)
    game = os.path.join(where, "game")
    write(os.path.join(game, "pack.json"),
          json.dumps({"launch": ["lua/Main.lua", "lua/Launcher/"], "postfix": "res", "gate": "gate.json",
                      "update": "update"}))
    shutil.copy(os.path.join(ROOT, "sample/game/gate.json"), os.path.join(game, "gate.json"))
    write(os.path.join(game, "files/lua/Main.lua"), MAIN_LUA)
    write(os.path.join(game, "files/lua/Launcher/Launcher.lua"), LAUNCHER_LUA)
    digests = []
    for path in fileset.paths():
        # In pieces: the host's peak memory is read from its resource usage, which starts from
        # this process's size when it was forked off (a 200 MiB file held here showed as the
        # host's peak in every later case).
        target = os.path.join(game, "update", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        digest = hashlib.md5()
        with open(target, "wb") as f:
            for at in range(0, fileset.size, MIB):
                piece = os.urandom(min(MIB, fileset.size - at))
                f.write(piece)
                digest.update(piece)
        digests.append(digest.hexdigest())
    out = subprocess.run([packer, game, "--config", os.path.join(ROOT, "sample/brimble.json"), "--content",
                          os.path.join(where, "content"), "--server", os.path.join(where, "server")],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if out.returncode != 0:
        raise BenchError("brimble-pack failed for %s:\n%s" % (fileset.name, out.stdout))
    write(os.path.join(where, "pack.log"), out.stdout)
    # The served copies stay; the source's copies are not needed again.
    shutil.rmtree(os.path.join(game, "update"))
    with open(os.path.join(where, "md5.txt"), "w") as f:
        for path, digest in zip(fileset.paths(), digests):
            f.write("%s  res/%s\n" % (digest, path))
    write(marker, stamp)
    return where


def revision(set_dir):
    """The resource revision the host puts in its URLs (?v=N): the last piece of the android
    entry's GameVersion. A first publish keeps the gate answer's (each set is packed afresh)."""
    source = json.load(open(os.path.join(set_dir, "game/gate.json")))
    for entry in source["ServerInfo"]["ServerList"]:
        if entry.get("Platform") == "android":
            return entry["GameVersion"].split(":")[-1]
    raise BenchError("gate.json has no android entry")


# ------------------------------------------------------------------ servers


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def deploying_server_block(port, root, extra):
    """The nginx server block of docs/deploying.md, on 127.0.0.1:port, serving `root`."""
    doc = open(os.path.join(ROOT, "docs/deploying.md")).read()
    start = doc.find("```nginx\n")
    if start < 0:
        raise BenchError("docs/deploying.md has no nginx block")
    block = doc[start + 9 : doc.find("```", start + 9)]
    for old, new in (("    listen 80;\n", "    listen 127.0.0.1:%d;\n%s" % (port, extra)),
                     ("    root /srv/brimble/server;\n", "    root %s;\n" % root)):
        if old not in block:
            raise BenchError("docs/deploying.md's nginx block has no line %r" % old.strip())
        block = block.replace(old, new)
    return block


class Nginx:
    def __init__(self, folder, port, workers):
        self.folder, self.port, self.workers, self.process = folder, port, workers, None

    def start(self, root, extra=""):
        self.stop()
        os.makedirs(self.folder, exist_ok=True)
        conf = os.path.join(self.folder, "nginx.conf")
        f = self.folder
        with open(conf, "w") as out:
            out.write("daemon off;\nworker_processes %d;\npid %s/nginx.pid;\nerror_log %s/error.log warn;\n"
                      "events { worker_connections 256; }\nhttp {\n  access_log off;\n  sendfile on;\n"
                      "  tcp_nodelay on;\n  keepalive_requests 1000000;\n  keepalive_timeout 300s;\n"
                      "  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                      "  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                      % (self.workers, f, f, f, f, f, f, f))
            out.write(deploying_server_block(self.port, root, extra))
            out.write("}\n")
        self.process = subprocess.Popen(["nginx", "-p", f, "-e", f + "/error.log", "-c", conf],
                                        stdout=open(f + "/nginx.out", "w"), stderr=subprocess.STDOUT)
        for _ in range(500):
            if accepts(self.port):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        raise BenchError("nginx did not start; see %s/error.log and nginx.out" % f)

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None


class DnsServer:
    """The development server answering HTTP DNS with nginx's address."""

    def __init__(self, build, folder, answer):
        os.makedirs(os.path.join(folder, "dns-root"), exist_ok=True)
        port_file = os.path.join(folder, "dns-port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.process = subprocess.Popen(
            [os.path.join(build, "brimble-devserver"), "--root", os.path.join(folder, "dns-root"), "--config",
             os.path.join(ROOT, "sample/brimble.json"), "--port-file", port_file, "--dns-answer", answer],
            stdout=open(os.path.join(folder, "dns.log"), "w"), stderr=subprocess.STDOUT)
        for _ in range(500):
            if os.path.exists(port_file) and open(port_file).read().strip():
                self.port = int(open(port_file).read())
                return
            time.sleep(0.01)
        raise BenchError("the development server did not start; see %s/dns.log" % folder)

    def stop(self):
        self.process.terminate()
        self.process.wait()


# ------------------------------------------------------------------ runs


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


def timed_process(argv, cwd=None, log=None):
    """Runs a peer to its end; its wall time in seconds."""
    os.sync()
    out = open(log, "w") if log else subprocess.DEVNULL
    start = time.perf_counter()
    rc = subprocess.call(argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if rc != 0:
        raise BenchError("%s failed with status %d%s" % (argv[0], rc, "; see " + log if log else ""))
    return took


class HostRun:
    """One run of the host; `seconds` is the pass (between the two lines), None when killed."""

    def __init__(self, bench, settings, data_root, content, capped, kill_at=None, log_file=None):
        self.seconds = None
        self.held = 0
        self.peak_mib = 0
        self.log_file = log_file
        argv = [os.path.join(bench.build, "brimble"), "--config", settings, "--data-root", data_root, "--content",
                content, "--skip-logo", "--max-seconds", str(bench.args.max_seconds)]
        if log_file:
            # The engine log (a few lines per file): only for runs of one large file.
            argv += ["--log", log_file]
            if os.path.exists(log_file):
                os.remove(log_file)
        if not capped:
            argv.append("--uncapped")
        argv = bench.args.host_prefix.split() + argv
        log = os.path.join(bench.run_dir, "host.err")
        os.sync()
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=open(log, "w"), text=True, bufsize=1)
        watcher = None
        if kill_at is not None:
            watcher = threading.Thread(target=self._kill_at, args=(process, os.path.join(data_root, "brimble"), kill_at))
            watcher.start()
        start = end = None
        lines = []
        for line in process.stdout:
            now = time.perf_counter()
            line = line.rstrip("\n")
            lines.append(line)
            if line == START_LINE:
                start = now
            elif line == END_LINE:
                end = now
        # The peak resident memory of the host (the most of it and of what it waited for).
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = rc = os.waitstatus_to_exitcode(status)
        self.peak_mib = usage.ru_maxrss / 1024
        if watcher:
            watcher.join()
            if self.held == 0:
                raise BenchError("the host ended before half of the file was staged (status %d)" % rc)
            return
        self.output = "\n".join(lines)
        if rc != 0 or start is None or end is None:
            raise BenchError("the host run failed (status %d); its output:\n%s\nstderr: %s" %
                             (rc, self.output, open(log).read()[-4000:]))
        self.seconds = end - start

    def _kill_at(self, process, data_folder, size):
        while process.poll() is None:
            try:
                names = [n for n in os.listdir(data_folder) if n.startswith("~download.r") and n.endswith(".~part")
                         and ".note." not in n]
            except FileNotFoundError:
                names = []
            for name in names:
                try:
                    held = os.stat(os.path.join(data_folder, name)).st_size
                except FileNotFoundError:
                    continue
                if held >= size:
                    process.send_signal(signal.SIGKILL)
                    self.held = held
                    return
            time.sleep(0.0005)


class Case:
    def __init__(self, name, title, fileset, concurrency, peers, slow=False, resume=False, capped=False):
        self.name, self.title, self.fileset, self.concurrency = name, title, fileset, concurrency
        self.peers, self.slow, self.resume, self.capped = peers, slow, resume, capped


CASES = [
    Case("small-2000", "2,000 x 4 KiB, sequential", "s2000", 1, ["curl -K"]),
    Case("small-10000", "10,000 x 4 KiB, sequential", "s10000", 1, ["curl -K"]),
    Case("small-10000-n8", "10,000 x 4 KiB, N = 8", "s10000", 8, ["curl --parallel"]),
    Case("large-50", "50 x 10 MiB, sequential", "l50", 1, ["md5sum -c", "curl -K"]),
    Case("large-50-n8", "50 x 10 MiB, N = 8", "l50", 8, ["curl --parallel"]),
    Case("large-50-capped", "50 x 10 MiB, sequential, at the frame cap", "l50", 1, ["md5sum -c"], capped=True),
    Case("small-10000-capped", "10,000 x 4 KiB, sequential, at the frame cap", "s10000", 1, ["curl -K"], capped=True),
    Case("small-10000-n8-capped", "10,000 x 4 KiB, N = 8, at the frame cap", "s10000", 8, ["curl --parallel"],
         capped=True),
    Case("resume-200", "200 MiB killed at half, resumed", "r200", 1, ["full download"], resume=True),
    Case("resume-200-slow", "200 MiB killed at half, resumed, 100 MiB/s", "r200", 1, ["full download"], slow=True,
         resume=True),
]


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = os.path.join(self.build, "outside-bench")
        self.sets_dir = os.path.join(self.work, "sets")
        self.run_dir = os.path.join(self.work, "run")
        self.results = []

    def settings(self, concurrency):
        path = os.path.join(self.run_dir, "brimble-n%d.json" % concurrency)
        text = open(os.path.join(ROOT, "sample/brimble.json")).read()
        settings = json.loads(text)
        settings["NetworkFetcher"]["DPlusAddress"] = "127.0.0.1:%d" % self.dns.port
        settings["GameManager"] = {"UpdateConcurrency": concurrency}
        write(path, json.dumps(settings, indent=2))
        return path

    def reset_data(self, data_root, staging_too=True):
        folder = os.path.join(data_root, "brimble")
        remove_tree(os.path.join(folder, "bench"))
        if staging_too and os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.startswith("~download."):
                    os.remove(os.path.join(folder, name))

    def check_data(self, data_root, fileset):
        folder = os.path.join(data_root, "brimble")
        for path in fileset.paths():
            full = os.path.join(folder, path)
            if not os.path.isfile(full) or os.path.getsize(full) != fileset.size:
                raise BenchError("after the host run %s is missing or has another size" % full)

    def peer_config(self, fileset, rev, out):
        path = os.path.join(self.run_dir, "%s.curl" % fileset.name)
        with open(path, "w") as f:
            for p in fileset.paths():
                f.write('url = "http://127.0.0.1:%d/res/%s?v=%s"\noutput = "%s/%s"\n' % (self.port, p, rev, out, p))
        return path

    def run_peer(self, peer, set_dir, config, out):
        remove_tree(out)
        log = os.path.join(self.run_dir, "peer.log")
        # curl makes the folders as the host does, in its time.
        curl = ["curl", "-sS", "--fail", "--noproxy", "*", "--create-dirs"]
        if peer == "curl -K":
            return timed_process(curl + ["-K", config], log=log)
        if peer == "curl --parallel":
            return timed_process(curl + ["--parallel", "--parallel-max", "8", "-K", config], log=log)
        if peer == "md5sum -c":
            return timed_process(["md5sum", "--quiet", "-c", os.path.join(set_dir, "md5.txt")],
                                 cwd=os.path.join(set_dir, "server"), log=log)
        raise BenchError("no peer " + peer)

    def run_case(self, case):
        fileset = SETS[case.fileset]
        set_dir = os.path.join(self.sets_dir, fileset.name)
        self.nginx.start(os.path.join(set_dir, "server"), "    limit_rate 100m;\n" if case.slow else "")
        settings = self.settings(case.concurrency)
        data_root = os.path.join(self.run_dir, "data-" + fileset.name)
        content = os.path.join(set_dir, "content")
        out = os.path.join(self.run_dir, "peer-out")
        config = self.peer_config(fileset, revision(set_dir), out)
        capped = case.capped or self.args.capped
        # A first run extracts the packaged files and checks that the set works; not counted.
        self.reset_data(data_root)
        HostRun(self, settings, data_root, content, capped)
        self.check_data(data_root, fileset)
        host, peers = [], {p: [] for p in case.peers}
        held, peaks = [], []
        for rep in range(self.args.reps):
            if case.resume:
                self.reset_data(data_root)
                killed = HostRun(self, settings, data_root, content, capped, kill_at=fileset.size // 2)
                held.append(killed.held)
                self.reset_data(data_root, staging_too=False)
                run = HostRun(self, settings, data_root, content, capped, log_file=os.path.join(self.run_dir, "host.log"))
                if "resuming bench/big.bin from byte" not in open(run.log_file).read():
                    raise BenchError("the run after the kill did not resume; see " + run.log_file)
                self.check_data(data_root, fileset)
                host.append(run.seconds)
                peaks.append(run.peak_mib)
                self.reset_data(data_root)
                full = HostRun(self, settings, data_root, content, capped)
                self.check_data(data_root, fileset)
                peers["full download"].append(full.seconds)
                continue
            self.reset_data(data_root)
            run = HostRun(self, settings, data_root, content, capped)
            self.check_data(data_root, fileset)
            host.append(run.seconds)
            peaks.append(run.peak_mib)
            for peer in case.peers:
                peers[peer].append(self.run_peer(peer, set_dir, config, out))
        self.reset_data(data_root)
        remove_tree(out)
        self.results.append((case, host, peers, max(peaks)))
        self.print_case(case, host, peers, held, peaks)

    def print_case(self, case, host, peers, held, peaks):
        def ms(values):
            return " ".join("%.0f" % (v * 1000) for v in values)

        print("%s: host %s ms" % (case.name, ms(host)), end="")
        for peer, values in peers.items():
            print("; %s %s ms" % (peer, ms(values)), end="")
        if held:
            print("; held at the kill %s MiB" % " ".join("%.1f" % (h / MIB) for h in held), end="")
        print("; host peak %s MiB" % " ".join("%.1f" % p for p in peaks), flush=True)

    def table(self):
        print()
        print("| case | host (median) | host peak | peer | peer (median) | ratio host / peer |")
        print("| --- | --- | --- | --- | --- | --- |")
        for case, host, peers, peak in self.results:
            h = statistics.median(host)
            for peer, values in peers.items():
                p = statistics.median(values)
                print("| %s | %.0f ms | %.0f MiB | %s | %.0f ms | %.2f |" %
                      (case.title, h * 1000, peak, peer, p * 1000, h / p))

    def run(self):
        os.makedirs(self.sets_dir, exist_ok=True)
        cases = [c for c in CASES if not self.args.cases or c.name in self.args.cases]
        for name in sorted({c.fileset for c in cases}):
            prepare_set(SETS[name], self.sets_dir, self.build)
        if self.args.prepare:
            return
        remove_tree(self.run_dir)
        os.makedirs(self.run_dir)
        self.port = free_port()
        self.nginx = Nginx(os.path.join(self.run_dir, "nginx"), self.port, self.args.nginx_workers)
        self.dns = DnsServer(self.build, self.run_dir, "127.0.0.1:%d" % self.port)
        uptime_before = subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()
        print("uptime before: " + uptime_before, flush=True)
        try:
            for case in cases:
                self.run_case(case)
        finally:
            self.nginx.stop()
            self.dns.stop()
        uptime_after = subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()
        self.table()
        print()
        print("host: %s, frames %s; %d runs of each, alternating; medians" %
              (self.build, "at the frame cap" if self.args.capped else "back to back (but in the -capped cases)",
               self.args.reps))
        print("uptime before: " + uptime_before)
        print("uptime after:  " + uptime_after)
        remove_tree(self.run_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"), help="the Release build folder")
    parser.add_argument("--reps", type=int, default=5, help="runs of the host and of each peer (default 5)")
    parser.add_argument("--cases", nargs="*", help="case names (default: all): " + " ".join(c.name for c in CASES))
    parser.add_argument("--capped", action="store_true",
                        help="run the host at its frame cap in every case (default: --uncapped but in the -capped cases)")
    parser.add_argument("--max-seconds", type=int, default=300, help="the host's --max-seconds guard")
    parser.add_argument("--nginx-workers", type=int, default=1, help="nginx worker processes (default 1)")
    parser.add_argument("--prepare", action="store_true", help="only pack the sets")
    parser.add_argument("--host-prefix", default="",
                        help="a command put before the host's, split at spaces (\"perf record -g -o FILE --\"); "
                        "not for the resume cases, whose kill would reach it instead of the host")
    args = parser.parse_args()
    for name in args.cases or []:
        if name not in [c.name for c in CASES]:
            parser.error("no case %s" % name)
    for program in ("brimble", "brimble-pack", "brimble-devserver"):
        if not os.path.exists(os.path.join(args.build, program)):
            parser.error("%s is not built in %s" % (program, args.build))
    for tool in ("nginx", "curl", "md5sum"):
        if not shutil.which(tool):
            parser.error("%s is not installed" % tool)
    # Everything runs in a network namespace with loopback only (scripts/offline).
    if not args.prepare and os.environ.get("BRIMBLE_OUTSIDE_BENCH_OFFLINE") != "1":
        os.environ["BRIMBLE_OUTSIDE_BENCH_OFFLINE"] = "1"
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(name, None)
        os.chdir(ROOT)
        os.execvp("bash", ["bash", "scripts/offline", sys.executable] + sys.argv)
    try:
        Bench(args).run()
    except BenchError as e:
        print("outside.py: " + str(e), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
