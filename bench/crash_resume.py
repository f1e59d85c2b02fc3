#!/usr/bin/env python3
"""Crash-exact resume: one big range job, killed with SIGKILL over and over, must end complete.

The program is started in a scratch directory against fake-central (reached through HTTP_PROXY),
the same range job is started, and the process is killed at a random moment: while it starts up
(before or just after its banner), while /api/start is loading the products file, while the
workers run at full speed, or while the run closes its files. It is restarted and the job started
again until one run finishes with "采集完成" untouched. Then the two files must tell the whole
story exactly once:

  - the products file decodes line by line, every line one whole record (no torn or merged line);
  - collected.txt holds only whole barcode lines;
  - every barcode of the range is recorded (in collected.txt, or in the products file);
  - every barcode with a record is in collected.txt too (which later jobs into other files rely
    on), so with --log-miss the two files hold the same set of barcodes;
  - no barcode appears twice in either file.

With --earlier-history N, collected.txt starts with N codes of another range, enough (from about
300,000) for the history snapshot to be written at each job's end, so kills also land while it is
written; then a last start of the program must remember every line of collected.txt.

Exit status 0 when all of that holds, 1 otherwise. The figures go to standard output.
"""

import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SDOGID = "crash-resume"


def ean13(body):
    digits = "%012d" % body
    s = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(digits))
    return digits + str((10 - s % 10) % 10)


class Proc:
    """A child whose standard output is captured to a file, so it can be read while it runs."""

    def __init__(self, argv, cwd, env):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.p = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=self.out, stderr=self.err)

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def wait_for(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = re.search(pattern, self.stdout())
            if m:
                return m
            if self.p.poll() is not None:
                return None
            time.sleep(0.002)
        return None

    def kill(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGKILL)
        self.p.wait()


def request(host_port, method, path, body=None, timeout=30.0):
    host, port = host_port.rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


def stats(host_port):
    status, body = request(host_port, "GET", "/api/stats", timeout=5.0)
    return json.loads(body)["stats"] if status == 200 else None


class Driver:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = tempfile.mkdtemp(prefix="crash-resume-")
        self.first = args.first_body
        self.last = args.first_body + args.barcodes - 1
        self.job = json.dumps({
            "mode": "range", "start_body": "%012d" % self.first, "end_body": "%012d" % self.last,
            "list": "", "sdog_id": "", "concurrency": args.workers, "delay_ms": 0,
            "log_miss": args.log_miss, "out_file": "products.jsonl"})
        self.kills = {}
        self.rounds = 0
        self.rate = None  # barcodes recorded per second of run, learnt from the rounds
        self.run_seconds = 0.0
        self.run_progress = 0
        # Codes an earlier history holds, from a range the job never asks.
        self.earlier = [ean13(680000000000 + i) for i in range(args.earlier_history)]
        if self.earlier:
            with open(os.path.join(self.work, "collected.txt"), "w") as f:
                f.write("".join(c + "\n" for c in self.earlier))

    def env(self, proxy):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
        env.update({"HTTP_PROXY": proxy, "http_proxy": proxy, "NORVU_SDOGID": SDOGID})
        return env

    def recorded(self):
        path = os.path.join(self.work, "collected.txt")
        try:
            with open(path, "rb") as f:
                return f.read().count(b"\n") - len(self.earlier)
        except FileNotFoundError:
            return 0

    def start_program(self, env):
        return Proc([self.args.bin, "-no-open", "-addr", "127.0.0.1:0"], self.work, env)

    def one_round(self, env, kill_left):
        """Runs the program once. Returns True when the job finished untouched."""
        self.rounds += 1
        proc = self.start_program(env)
        # A clean-up kill lets the workers finish everything first, so it comes last; the rounds
        # after the kills only find every barcode recorded.
        if kill_left > 1:
            phase = self.rng.choices(["startup", "starting", "run"], [12, 12, 76])[0]
        else:
            phase = "cleanup" if kill_left == 1 else "finish"
        if phase == "startup":
            time.sleep(self.rng.uniform(0, 0.03))
            proc.kill()
            return self.killed("startup")
        m = proc.wait_for(r"控制台: http://([0-9.:]+)/")
        if not m:
            proc.kill()
            raise SystemExit("program did not start:\n" + proc.stderr())
        host_port = m.group(1)
        before = self.recorded()
        if phase == "starting":
            # Kill while /api/start loads the products file and opens the job's files.
            host, port = host_port.rsplit(":", 1)
            conn = http.client.HTTPConnection(host, int(port), timeout=5)
            conn.request("POST", "/api/start", body=self.job, headers={"Content-Type": "application/json"})
            time.sleep(self.rng.uniform(0, 0.004))
            proc.kill()
            conn.close()
            return self.killed("starting")
        status, body = request(host_port, "POST", "/api/start", self.job)
        if status != 200:
            proc.kill()
            raise SystemExit("start refused: %d %s" % (status, body))
        t0 = time.monotonic()
        if phase == "run":
            remaining = self.args.barcodes - before
            guess = remaining / (self.rate or 2000.0)
            # Spread the kills still owed over the work still to do.
            time.sleep(self.rng.uniform(0, 2 * max(guess, 0.02) / (kill_left + 1)))
            proc.kill()
            self.learn(before, time.monotonic() - t0)
            return self.killed("run")
        if phase == "cleanup":
            # The workers are done when done == total; the run then joins them, sets the message,
            # flushes and closes both files.
            while True:
                s = stats(host_port)
                if s and (s["done"] >= s["total"] or not s["running"]):
                    break
                time.sleep(0.001)
            time.sleep(self.rng.uniform(0, 0.002))
            proc.kill()
            self.learn(before, time.monotonic() - t0)
            return self.killed("cleanup")
        # The last round: let the job finish.
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            s = stats(host_port)
            if s and not s["running"]:
                break
            time.sleep(0.05)
        proc.kill()
        self.final = s
        return True

    def learn(self, before, seconds):
        self.run_seconds += seconds
        self.run_progress += max(self.recorded() - before, 0)
        if self.run_seconds > 0.2 and self.run_progress > 0:
            self.rate = self.run_progress / self.run_seconds

    def killed(self, phase):
        self.kills[phase] = self.kills.get(phase, 0) + 1
        if self.args.verbose:
            print("  kill %d in %s: %d of %d recorded" %
                  (sum(self.kills.values()), phase, self.recorded(), self.args.barcodes))
        return False

    def run(self):
        fake = Proc([self.args.fake, "-hit-rate", str(self.args.hit_rate)] + self.args.fake_arg,
                    None, dict(os.environ))
        m = fake.wait_for(r"listening on (http://[0-9.:]+)")
        if not m:
            raise SystemExit("fake-central did not start:\n" + fake.stderr())
        env = self.env(m.group(1))
        t0 = time.monotonic()
        try:
            while True:
                kill_left = self.args.kills - sum(self.kills.values())
                if self.one_round(env, kill_left):
                    break
                if self.rounds > self.args.kills * 10 + 50:
                    raise SystemExit("job never finished")
        finally:
            fake.kill()
        seconds = time.monotonic() - t0
        ok = self.verify(seconds)
        if self.earlier:
            ok = self.remembered_after_restart(env) and ok
        if ok and not self.args.keep:
            shutil.rmtree(self.work)
        else:
            print("files kept in", self.work)
        return ok

    def verify(self, seconds):
        expected = {ean13(b) for b in range(self.first, self.last + 1)}
        torn = []
        products = []
        with open(os.path.join(self.work, "products.jsonl"), "rb") as f:
            data = f.read()
        if data and not data.endswith(b"\n"):
            torn.append("products file does not end with a line feed")
        for n, line in enumerate(data.split(b"\n")[:-1] if data.endswith(b"\n") else data.split(b"\n"), 1):
            try:
                rec = json.loads(line.decode("utf-8"))
                if not isinstance(rec, dict) or len(rec) != 13 or not isinstance(rec.get("barcode"), str):
                    raise ValueError("not a whole record")
                products.append(rec)
            except ValueError as e:
                torn.append("products line %d: %s: %r" % (n, e, line[:160]))
        jq = shutil.which("jq")
        if jq:
            r = subprocess.run([jq, "-c", "select(.barcode|type==\"string\")", "products.jsonl"],
                               cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if r.returncode != 0 or r.stdout.count(b"\n") != len(products):
                torn.append("jq: rc %d, %d records, %s" % (r.returncode, r.stdout.count(b"\n"),
                                                           r.stderr.decode()[:200]))
        with open(os.path.join(self.work, "collected.txt"), "rb") as f:
            cdata = f.read()
        if cdata and not cdata.endswith(b"\n"):
            torn.append("collected.txt does not end with a line feed")
        collected = []
        earlier = set(self.earlier)
        for n, line in enumerate(cdata.split(b"\n")[:-1], 1):
            s = line.decode("ascii", "replace")
            if s not in expected and s not in earlier:
                torn.append("collected.txt line %d: %r" % (n, s[:60]))
            collected.append(s)

        def dups(items):
            seen, twice = set(), set()
            for x in items:
                (twice if x in seen else seen).add(x)
            return twice

        product_codes = [p["barcode"] for p in products]
        hits = {p["barcode"] for p in products if p.get("status") == "hit"}
        dup_products = dups(product_codes)
        dup_collected = dups(collected)
        # A kill between a record and its collected.txt line leaves the barcode out of collected.txt
        # only until the next job into the products file starts, which completes it.
        lost = (expected - set(collected) - set(product_codes)) | (earlier - set(collected))
        self.collected_codes = len(set(collected))
        unrecorded = set(product_codes) - set(collected)
        stray = set(product_codes) - expected
        s = self.final
        print("crash-resume: %d barcodes, %d workers, seed %d, log_miss %s" %
              (self.args.barcodes, self.args.workers, self.args.seed, self.args.log_miss))
        print("  kills survived: %d (%s) in %d rounds, %.1f s" %
              (sum(self.kills.values()),
               ", ".join("%s %d" % kv for kv in sorted(self.kills.items())), self.rounds, seconds))
        print("  last run: done %d = skipped %d + hits %d + miss %d + invalid %d + errors %d, %s" %
              (s["done"], s["skipped"], s["hits"], s["miss"], s["invalid"], s["errors"], s["message"]))
        print("  products: %d records (%d hits); collected.txt: %d lines" %
              (len(products), len(hits), len(collected)))
        print("  records missing from collected.txt: %d; collected.txt %s products-file barcodes" %
              (len(unrecorded), "=" if set(collected) == set(product_codes) else
               "⊇" if not unrecorded else "≠"))
        print("  duplicates: products %d, collected %d; losses %d; torn lines %d; strays %d" %
              (len(dup_products), len(dup_collected), len(lost), len(torn), len(stray)))
        for t in torn[:10]:
            print("  torn:", t)
        for x in sorted(dup_products)[:10]:
            print("  duplicate in products:", x)
        for x in sorted(dup_collected)[:10]:
            print("  duplicate in collected.txt:", x)
        for x in sorted(lost)[:10]:
            print("  lost:", x)
        for x in sorted(unrecorded)[:10]:
            print("  record without a collected.txt line:", x)
        ok = not (torn or dup_products or dup_collected or lost or stray or unrecorded) and s["message"] == "采集完成"
        print("  result:", "OK" if ok else "FAILED")
        return ok


    def remembered_after_restart(self, env):
        """A start after the last run: its history must hold every line of collected.txt."""
        snapshot = os.path.exists(os.path.join(self.work, "norvu-collector.history"))
        proc = self.start_program(env)
        m = proc.wait_for(r"控制台: http://([0-9.:]+)/", timeout=60)
        if not m:
            proc.kill()
            raise SystemExit("program did not start:\n" + proc.stderr())
        count = stats(m.group(1))["history_count"]
        proc.kill()
        ok = count == self.collected_codes
        print("  history after a restart (snapshot %s): %d of collected.txt's %d codes: %s" %
              ("present" if snapshot else "absent", count, self.collected_codes,
               "OK" if ok else "FAILED"))
        return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="the norvu-collector program")
    ap.add_argument("--fake", required=True, help="the fake-central program")
    ap.add_argument("--barcodes", type=int, default=20000)
    ap.add_argument("--first-body", type=int, default=690100000000)
    ap.add_argument("--kills", type=int, default=60)
    ap.add_argument("--workers", type=int, default=20)
    ap.add_argument("--hit-rate", type=float, default=0.6)
    ap.add_argument("--earlier-history", type=int, default=0,
                    help="codes of another range collected.txt holds before the first round")
    ap.add_argument("--log-miss", action="store_true", help="write misses to the products file too")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    ap.add_argument("--verbose", action="store_true", help="one line per kill")
    ap.add_argument("--fake-arg", action="append", default=[], help="extra fake-central flag (repeatable)")
    args = ap.parse_args()
    sys.exit(0 if Driver(args).run() else 1)


if __name__ == "__main__":
    main()
