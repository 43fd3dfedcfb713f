#!/usr/bin/env python3
"""Faults of haverloo-server under the load generator's traffic, each checked against the generator's log
of acknowledged saves (`load verify`), on 127.0.0.1 only.

  bench/faults.py --server BIN --load BIN [--kills N] [--only NAME ...] [--players N] [--seed S]

  crash       the server killed (-9) at random moments under load, N times per storage, started again
              on the same database; after each kill nothing acknowledged is lost and the database is
              consistent (accounts, records, history of at most 10, board; SQLite's integrity check)
  database    PostgreSQL stopped under load: 503s that say why, /healthz says so, the server stays up
              and recovers by itself once the database is back; the same server through the SQLite
              file's disk filled and freed (a tmpfs, when this process may mount one) and the file
              made read-only and writable again (chattr +i, where the file system has it)
  backup      a backup taken under load (the server's `backup` command for SQLite, pg_dump for
              PostgreSQL) restored to a new server that holds every save acknowledged before it
  abuse       the abusers of bench/abuse (--abuse BIN) beside --abuse-players players saving once a second,
              on a server with its default limits: every abusive request refused as expected and
              changing nothing, no acknowledged save lost, the players' save p99 under 50 ms (beside
              the same players alone, for the machine's noise)

Prints one line per result and, with --json, the results as JSON on the last line; exits 1 when any
failed, 77 when none could run (no PostgreSQL and no mount for the only ones asked). bench/run --faults
runs the long form and ./test (through ctest) a short one.
"""
import argparse
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PG_CLUSTER = ROOT / "tools" / "pg_cluster.sh"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def log(text):
    print("faults: " + text, file=sys.stderr, flush=True)


def wall_micros():
    return int(time.time() * 1e6)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(port, method, path, body=None, ticket=None, timeout=5):
    """(status, text) of one request; status 0 when nothing answered."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    if ticket:
        request.add_header("Authorization", "Bearer " + ticket)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")
    except (OSError, urllib.error.URLError):
        return 0, ""


class Server:
    """haverloo-server on `port` (0: a free one) of 127.0.0.1, in `folder`, with its key file there."""

    def __init__(self, binary, database, folder, port=0):
        self.binary, self.database, self.folder = binary, database, Path(folder)
        self.start(port)

    def start(self, port):
        err = open(self.folder / "server.err", "ab")
        self.proc = subprocess.Popen(
            [str(self.binary), "--listen", "127.0.0.1:%d" % port, "--database", self.database,
             "--session-key-file", str(self.folder / "session.key"), "--trusted-proxies", "127.0.0.1",
             "--rate", "100000", "--burst", "100000", "--threads", "2"],
            cwd=self.folder, stdout=subprocess.PIPE, stderr=err, text=True)
        err.close()
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.proc.wait()
            raise Failure("the server did not start: " + self.log()[-400:])
        self.port = int(line.rsplit(":", 1)[1])

    def log(self):
        return (self.folder / "server.err").read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.kill9()
                raise Failure("the server did not stop within 30 s of SIGTERM")
            if self.proc.returncode != 0:
                raise Failure("the server stopped with status %d" % self.proc.returncode)


class Load:
    """The load generator on `port`, logging acknowledged saves to `acks`, until stop()."""

    def __init__(self, binary, port, acks, players, pace, prefix):
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [str(binary), "--port", str(port), "--players", str(players), "--pace", str(pace), "--warmup", "0",
             "--seconds", "36000", "--threads", "2", "--id-prefix", prefix, "--log", str(acks)],
            stdout=self.out, stderr=subprocess.DEVNULL)
        self.acks = Path(acks)

    def acked(self):
        try:
            with open(self.acks, "rb") as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def wait_for_acks(self, more_than, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.acked() > more_than:
                return
            if self.proc.poll() is not None:
                raise Failure("the load generator ended early")
            time.sleep(0.02)
        raise Failure("no save was acknowledged within %d s" % seconds)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=60)
        self.out.seek(0)
        text = self.out.read().decode()
        return json.loads(text) if text.strip() else {}


def verify(load_binary, acks, database):
    res = subprocess.run([str(load_binary), "verify", "--log", str(acks), "--database", database],
                         capture_output=True, text=True)
    try:
        report = json.loads(res.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        raise Failure("load verify gave no report: " + res.stderr[-400:])
    if res.returncode != 0:
        raise Failure("load verify: %s; %s" % (res.stdout.strip(), res.stderr.strip().splitlines()[:5]))
    return report


def sqlite_sound(path):
    db = sqlite3.connect(str(path))
    try:
        answer = db.execute("PRAGMA integrity_check").fetchall()
    finally:
        db.close()
    if answer != [("ok",)]:
        raise Failure("the SQLite file is damaged: %s" % answer[:5])


class Postgres:
    """A throwaway cluster of tools/pg_cluster.sh, one database per use."""

    def __init__(self, scratch):
        if shutil.which("psql") is None:
            raise Skip("PostgreSQL is not installed")
        self.dir = scratch / "pg"
        self.dir.mkdir()
        os.chmod(scratch, 0o755)
        res = subprocess.run([str(PG_CLUSTER), "start", str(self.dir)], capture_output=True, text=True)
        if res.returncode != 0:
            raise Skip("no PostgreSQL cluster: " + res.stderr.strip())
        self.url = res.stdout.strip()

    def database(self, name):
        subprocess.run(["psql", self.url, "-qc", "CREATE DATABASE %s" % name], check=True, capture_output=True)
        return self.url.rsplit("/", 1)[0] + "/" + name

    def settle(self, url):
        """Waits until the database runs no statement of ours (a dead server's last commit finishing)."""
        for _ in range(100):
            res = subprocess.run(["psql", url, "-tAc", "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                  "current_database() AND pid <> pg_backend_pid() AND state <> 'idle'"],
                                 capture_output=True, text=True)
            if res.returncode == 0 and res.stdout.strip() == "0":
                return
            time.sleep(0.05)

    def stop(self):
        subprocess.run([str(PG_CLUSTER), "stop", str(self.dir)], capture_output=True)

    def resume(self):
        subprocess.run([str(PG_CLUSTER), "resume", str(self.dir)], check=True, capture_output=True)


# ---- the faults ------------------------------------------------------------------------------------

def crash(args, storage, folder, database, pg):
    """kill -9 at random moments under load, `args.kills` times; a check of the database after each."""
    server = Server(args.server, database, folder)
    port = server.port
    acks = folder / "acks"
    load = Load(args.load, port, acks, args.players, 0.1, "crash")
    rng = random.Random(args.seed)
    worst_recovery = 0.0
    try:
        for kill in range(args.kills):
            # Mostly while saves flow; now and then just as the players come back after a restart.
            if kill % 5 == 4:
                time.sleep(rng.uniform(0, 0.05))
            else:
                load.wait_for_acks(load.acked())
                time.sleep(rng.uniform(0.05, 1.0))
            server.kill9()
            if pg:
                pg.settle(database)
            report = verify(args.load, acks, database)
            if storage == "sqlite":
                sqlite_sound(folder / "db.sqlite3")
            started = time.monotonic()
            server.start(port)
            load.wait_for_acks(load.acked())
            worst_recovery = max(worst_recovery, time.monotonic() - started)
        total = load.stop()
        server.stop()
        report = verify(args.load, acks, database)
        if storage == "sqlite":
            sqlite_sound(folder / "db.sqlite3")
    finally:
        if load.proc.poll() is None:
            load.proc.kill()
        if server.alive():
            server.kill9()
    errors = total.get("errors", {})
    return ("%d kills, %d saves acknowledged by %d players, none lost; database consistent after each; "
            "saves again at most %.1f s after a restart (%d refused or cut off by the kills)" % (
                args.kills, report["acknowledged"], report["players"], worst_recovery, sum(errors.values())))


def wait_until(what, seconds, check):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise Failure(what)


def login(port, custom_id):
    status, text = http(port, "POST", "/v1/login", {"custom_id": custom_id, "create": True})
    if status != 200:
        raise Failure("login answered %d %s" % (status, text[:200]))
    return json.loads(text)["ticket"]


def save(port, ticket, record):
    return http(port, "POST", "/v1/player-data", {"data": {"data": record}}, ticket)


def under_fault(args, folder, database, begin, end, sqlite_file=None, settle=1.0):
    """A fault from begin() to end() in the middle of the load, on one server throughout. Answers what was
    seen: the first refused save's answer, /healthz and a read during the fault, and how soon /healthz
    and saves were good again after end()."""
    server = Server(args.server, database, folder)
    acks = folder / "acks"
    load = Load(args.load, server.port, acks, args.players, 0.2, "fault")
    ticket = login(server.port, "fault-probe")
    seen = {}
    try:
        load.wait_for_acks(0)
        time.sleep(settle)
        begin()
        began = time.monotonic()
        # Every save makes a new record, so each needs the database to take a write.
        status, text = wait_until("saves went on answering 200 through the fault", 20, lambda: (
            lambda r: r if r[0] != 200 else None)(save(server.port, ticket, "1;%d" % wall_micros())))
        if status != 503:
            raise Failure("a save during the fault answered %d %s" % (status, text[:200]))
        seen["refused_after"] = time.monotonic() - began
        seen["save"] = json.loads(text)["error"]["message"]
        seen["health"], seen["health_text"] = http(server.port, "GET", "/healthz")
        seen["read"] = http(server.port, "GET", "/v1/player-data", ticket=ticket)[0]
        time.sleep(args.outage)
        if not server.alive():
            raise Failure("the server ended during the fault: " + server.log()[-300:])
        seen["lasted"] = time.monotonic() - began
        end()
        back = time.monotonic()
        wait_until("/healthz did not answer 200 within 10 s of the fault's end", 10,
                   lambda: http(server.port, "GET", "/healthz")[0] == 200)
        seen["health_after"] = time.monotonic() - back
        wait_until("no save succeeded within 10 s of the fault's end", 10,
                   lambda: save(server.port, ticket, "2;%d" % wall_micros())[0] == 200)
        seen["save_after"] = time.monotonic() - back
        time.sleep(1)
        load.wait_for_acks(load.acked(), 10)
        errors = load.stop().get("errors", {})
        server.stop()
        odd = {kind: n for kind, n in errors.items() if kind.isdigit() and kind != "503"}
        if odd:
            raise Failure("the load saw answers other than 200 and 503: %s" % odd)
        seen["refused"] = errors.get("503", 0)
        seen["report"] = verify(args.load, acks, database)
        if sqlite_file:
            sqlite_sound(sqlite_file)
    finally:
        if load.proc.poll() is None:
            load.proc.kill()
        if server.alive():
            server.kill9()
    return seen


def recovered(seen):
    return ("/healthz 200 again %.1f s and saves %.1f s after it ended, no restart; %d saves acknowledged, none "
            "lost, %d refused with 503" % (seen["health_after"], seen["save_after"],
                                           seen["report"]["acknowledged"], seen["refused"]))


def postgres_outage(args, folder, pg):
    """PostgreSQL stopped under load, then started again."""
    seen = under_fault(args, folder, pg.database("outage"), pg.stop, pg.resume)
    if seen["health"] != 503 or "database" not in seen["health_text"] or "database" not in seen["save"]:
        raise Failure("with the database stopped, a save said %r and /healthz %d %r" % (
            seen["save"], seen["health"], seen["health_text"]))
    return "stopped %.1f s: saves 503 \"%s\", /healthz 503 \"%s\"; %s" % (
        seen["lasted"], seen["save"], seen["health_text"].strip(), recovered(seen))


def mount_tmpfs(path, size):
    path.mkdir()
    if os.geteuid() != 0 or shutil.which("mount") is None:
        raise Skip("mounting a small file system needs root")
    res = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", str(path)],
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise Skip("this machine does not let us mount a tmpfs: " + res.stderr.strip())


def fill(path):
    """Writes to `path` until the disk is full."""
    block = b"\0" * 65536
    with open(path, "wb", buffering=0) as f:
        try:
            while f.write(block):
                pass
        except OSError:
            pass


def sqlite_disk_full(args, folder):
    """The SQLite file's disk (a small tmpfs) filled under load, then freed. The disk is filled as soon as
    saves flow, while the log of writes still grows (once it has grown to its size between checkpoints,
    16 MB, it is written over in place and needs no more space), and it has room for that log: a disk
    the log itself fills has no space to come back when the filler goes."""
    disk = folder / "disk"
    mount_tmpfs(disk, "64m")
    try:
        seen = under_fault(args, folder, "sqlite:%s/db.sqlite3" % disk, lambda: fill(disk / "filler"),
                           lambda: (disk / "filler").unlink(), disk / "db.sqlite3", settle=0)
    finally:
        subprocess.run(["umount", "-l", str(disk)], capture_output=True)
    if "full" not in seen["save"]:
        raise Failure("a save on a full disk said %r" % seen["save"])
    return "full %.1f s: saves 503 \"%s\", reads %d, /healthz %d; file sound; %s" % (
        seen["lasted"], seen["save"], seen["read"], seen["health"], recovered(seen))


def chattr(flag, files):
    res = subprocess.run(["chattr", flag] + [str(f) for f in files], capture_output=True, text=True)
    return res.returncode == 0


def sqlite_read_only(args, folder):
    """The SQLite file and its log made immutable under load (which holds even for root and for files
    already open), then writable again."""
    files = [folder / "db.sqlite3", folder / "db.sqlite3-wal"]
    probe = folder / "probe"
    probe.write_text("")
    if shutil.which("chattr") is None or not chattr("+i", [probe]):
        raise Skip("this file system cannot make a file read-only for root (chattr +i)")
    chattr("-i", [probe])

    def begin():
        if not chattr("+i", files):
            raise Failure("chattr +i failed")
    try:
        seen = under_fault(args, folder, "sqlite:%s/db.sqlite3" % folder, begin, lambda: chattr("-i", files),
                           folder / "db.sqlite3")
    finally:
        chattr("-i", files)
    return "read-only %.1f s: saves 503 \"%s\", reads %d, /healthz %d; file sound; %s" % (
        seen["lasted"], seen["save"], seen["read"], seen["health"], recovered(seen))


def backup(args, storage, folder, pg):
    """A backup under load, restored to a new server."""
    live = folder / "live"
    live.mkdir()
    database = "sqlite:%s/db.sqlite3" % live if storage == "sqlite" else pg.database("live")
    server = Server(args.server, database, live)
    acks = folder / "acks"
    load = Load(args.load, server.port, acks, args.players, 0.1, "backup")
    restored = folder / "restored"
    restored.mkdir()
    try:
        load.wait_for_acks(args.players)
        time.sleep(1)
        began = wall_micros()
        if storage == "sqlite":
            copy = restored / "db.sqlite3"
            res = subprocess.run([str(args.server), "--database", database, "backup", str(copy)],
                                 capture_output=True, text=True)
            target = "sqlite:%s" % copy
        else:
            dump = folder / "live.dump"
            res = subprocess.run(["pg_dump", "--format=custom", "--file", str(dump), database],
                                 capture_output=True, text=True)
            target = pg.database("restored")
            if res.returncode == 0:
                res = subprocess.run(["pg_restore", "--dbname", target, str(dump)], capture_output=True, text=True)
        if res.returncode != 0:
            raise Failure("the backup failed: " + res.stderr.strip()[-300:])
        load.wait_for_acks(load.acked())
        load.stop()
        server.stop()
    finally:
        if load.proc.poll() is None:
            load.proc.kill()
        if server.alive():
            server.kill9()
    # What was acknowledged before the backup began must all be in it.
    before = folder / "acks.before"
    lines = [line for line in acks.read_text().splitlines() if int(line.split()[4]) < began]
    before.write_text("".join(line + "\n" for line in lines))
    report = verify(args.load, before, target)
    if storage == "sqlite":
        sqlite_sound(restored / "db.sqlite3")
    shutil.copy(live / "session.key", restored / "session.key")
    again = Server(args.server, target, restored)
    try:
        ticket = login(again.port, "backup-probe")
        status, text = save(again.port, ticket, "3;z")
        if status != 200:
            raise Failure("the restored server refused a save: %d %s" % (status, text[:200]))
        if http(again.port, "GET", "/healthz")[0] != 200:
            raise Failure("the restored server is not healthy")
        again.stop()
    finally:
        if again.alive():
            again.kill9()
    return ("backup under load restored to a new server: all %d saves acknowledged before it of %d players "
            "there, new saves taken" % (report["acknowledged"], report["players"]))


# ---- the runs ----------------------------------------------------------------------------------------

def abuse(args, folder):
    """bench/abuse beside bench/load's players on a server with its default limits: first the players
    alone, then with every abuser at once. Each abusive request must be refused as expected and change
    nothing, no acknowledged save may be lost, and the players' save p99 stays under 50 ms."""
    if not args.abuse:
        raise Skip("no bench/abuse given (--abuse)")
    database = "sqlite:%s/db.sqlite3" % folder
    err = open(folder / "server.err", "ab")
    server = subprocess.Popen(
        [str(args.server), "--listen", "127.0.0.1:0", "--database", database, "--session-key-file",
         str(folder / "session.key"), "--trusted-proxies", "127.0.0.1", "--threads", "2"],
        cwd=folder, stdout=subprocess.PIPE, stderr=err, text=True)
    err.close()
    acks = folder / "acks"

    def play(prefix, seconds, beside=None):
        """The players' report of a window of `seconds`, with `beside` run once their saves flow."""
        load = subprocess.Popen(
            [str(args.load), "--port", str(port), "--players", str(args.abuse_players), "--pace", "1",
             "--warmup", "1", "--seconds", str(seconds), "--threads", "2", "--id-prefix", prefix,
             "--log", str(acks)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            ran = None
            if beside:
                size = acks.stat().st_size if acks.exists() else 0
                wait_until("no save was acknowledged", 60, lambda: acks.exists() and acks.stat().st_size > size)
                time.sleep(1)
                ran = beside()
            out = load.communicate(timeout=seconds + 120)[0]
        finally:
            if load.poll() is None:
                load.kill()
        try:
            return json.loads(out.strip().splitlines()[-1]), ran
        except (IndexError, ValueError):
            raise Failure("the load generator gave no report")

    try:
        line = server.stdout.readline()
        if not line.startswith("listening on "):
            raise Failure("the server did not start: " + (folder / "server.err").read_text()[-400:])
        port = int(line.rsplit(":", 1)[1])
        alone, _ = play("alone", 10)
        beside, abused = play("beside", args.abuse_seconds + 3, lambda: subprocess.run(
            [str(args.abuse), "--port", str(port), "--key-file", str(folder / "session.key"),
             "--seconds", str(args.abuse_seconds)], capture_output=True, text=True))
    finally:
        if server.poll() is None:
            server.terminate()
            server.wait(timeout=30)
    try:
        report = json.loads(abused.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        raise Failure("bench/abuse gave no report: " + abused.stderr[-400:])
    if abused.returncode != 0:
        wrong = {name: c["wrong"] for name, c in report["cases"].items() if c["wrong"]}
        raise Failure("abuse: %s; wrong answers %s" % ("; ".join(report["failures"]) or "-", wrong))
    verify(args.load, acks, database)
    for played in (alone, beside):
        if played["errors"]:
            raise Failure("the players were refused or cut off: %s" % played["errors"])
    p99, base = beside["latency_ms"]["save"]["p99"], alone["latency_ms"]["save"]["p99"]
    slow = report["slowloris"]
    text = ("%d players' save p99 %.1f ms beside %d abusive requests in %.0f s (%.1f ms without them), each "
            "refused as expected, nothing changed, no acknowledged save lost; the slow client held at most %d "
            "connections, %d more refused at once, %d cut off within the request timeout" % (
                args.abuse_players, p99, report["requests"], report["seconds"], base, slow["most_held"],
                slow["refused_at_once"], slow["cut_off"]))
    if p99 >= 50:
        raise Failure(text + "; p99 over 50 ms")
    return text


def runs(args):
    """(name, label, function(folder, pg)) of every fault asked for; pg is None for SQLite."""
    out = []
    if "crash" in args.only:
        out.append(("crash", "kill -9 under load, SQLite", "sqlite",
                    lambda d, pg: crash(args, "sqlite", d, "sqlite:%s/db.sqlite3" % d, None)))
        out.append(("crash", "kill -9 under load, PostgreSQL", "postgresql",
                    lambda d, pg: crash(args, "postgresql", d, pg.database("crash"), pg)))
    if "database" in args.only:
        out.append(("database", "PostgreSQL stopped under load", "postgresql",
                    lambda d, pg: postgres_outage(args, d, pg)))
        out.append(("database", "SQLite disk full under load", "sqlite", lambda d, pg: sqlite_disk_full(args, d)))
        out.append(("database", "SQLite file read-only under load", "sqlite", lambda d, pg: sqlite_read_only(args, d)))
    if "backup" in args.only:
        out.append(("backup", "backup under load, SQLite", "sqlite", lambda d, pg: backup(args, "sqlite", d, None)))
        out.append(("backup", "backup under load, PostgreSQL (pg_dump)", "postgresql",
                    lambda d, pg: backup(args, "postgresql", d, pg)))
    if "abuse" in args.only:
        out.append(("abuse", "abuse beside %d players, SQLite" % args.abuse_players, "sqlite",
                    lambda d, pg: abuse(args, d)))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--load", required=True)
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--players", type=int, default=100)
    parser.add_argument("--outage", type=float, default=3, help="seconds a database fault lasts")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--abuse", help="bench/abuse, for the abuse run (skipped without it)")
    parser.add_argument("--abuse-players", type=int, default=1000)
    parser.add_argument("--abuse-seconds", type=float, default=30)
    parser.add_argument("--only", action="append", choices=["crash", "database", "backup", "abuse"])
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    args.only = args.only or ["crash", "database", "backup", "abuse"]
    args.server, args.load = Path(args.server).resolve(), Path(args.load).resolve()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    log("seed %d" % args.seed)
    results = []
    with tempfile.TemporaryDirectory(prefix="hv-faults-") as tmp:
        scratch = Path(tmp)
        pg = None
        pg_skip = None
        try:
            for index, (name, label, storage, fn) in enumerate(runs(args)):
                folder = scratch / ("%02d-%s" % (index, name))
                folder.mkdir()
                started = time.monotonic()
                try:
                    if storage == "postgresql" and pg is None and pg_skip is None:
                        try:
                            pg = Postgres(scratch)
                        except Skip as why:
                            pg_skip = str(why)
                    if storage == "postgresql" and pg is None:
                        raise Skip(pg_skip)
                    outcome, text = "passed", fn(folder, pg)
                except Skip as why:
                    outcome, text = "skipped", str(why)
                except (Failure, subprocess.SubprocessError, OSError, ValueError, KeyError) as error:
                    outcome, text = "FAILED", str(error)
                log("%s: %s: %s (%.0f s)" % (label, outcome, text, time.monotonic() - started))
                results.append({"name": name, "label": label, "outcome": outcome, "result": text})
        finally:
            if pg:
                pg.stop()
    if args.json:
        print(json.dumps(results))
    if any(r["outcome"] == "FAILED" for r in results):
        return 1
    if all(r["outcome"] == "skipped" for r in results):
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
