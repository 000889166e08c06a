#!/usr/bin/env python3
"""A throwaway PostgreSQL server for tests: a new cluster in a temporary folder, reachable only
through a Unix socket in that folder, with the user `vok` trusted and nothing synced to disk.

From Python:

    with PostgresServer() as server:
        server.uri                  # postgresql:///postgres?host=FOLDER&user=vok
        server.new_database()       # the URI of a new, empty database

From anything else (the C++ tests):

    postgres_server.py start [--uri-file FILE]
        prints the URI of the server's `postgres` database (and writes it to FILE)
    postgres_server.py stop URI | --uri-file FILE
        stops that server at once and removes its folder (and FILE)

The server refuses to run as root: as root, its commands run as the user `nobody`, which owns
the folder."""
import argparse
import glob
import itertools
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

USER = "vok"


def binaries():
    """The folder of initdb and pg_ctl: the newest installed server's."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"),
                   key=lambda path: int(path.split("/")[-3]))
    if found:
        return os.path.dirname(found[-1])
    pg_ctl = shutil.which("pg_ctl")
    if pg_ctl:
        return os.path.dirname(pg_ctl)
    raise RuntimeError("no PostgreSQL server installed (initdb and pg_ctl; Debian: postgresql-15)")


def scratch_folder():
    """Memory (/dev/shm) where there is room: the server writes each database made for a test
    in full, and a disk shared with other work took seconds to take them away again."""
    try:
        room = shutil.disk_usage("/dev/shm").free
    except OSError:
        return None
    return "/dev/shm" if room > 1 << 30 and os.access("/dev/shm", os.W_OK) else None


def as_server_user(command):
    if os.geteuid() != 0:
        return command
    return ["runuser", "-u", "nobody", "--"] + command


def folder_of(uri):
    """The server's folder: the socket's folder that the URI names."""
    return urllib.parse.parse_qs(urllib.parse.urlsplit(uri).query)["host"][0]


class PostgresServer:
    def __init__(self):
        self.folder = None
        self.uri = None
        self._databases = itertools.count(1)

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="vok-pg-", dir=scratch_folder())
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
        data = os.path.join(self.folder, "data")
        bin_dir = binaries()
        try:
            subprocess.run(as_server_user([
                os.path.join(bin_dir, "initdb"), "-D", data, "-U", USER, "-A", "trust",
                "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"]),
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            options = (f"-c listen_addresses='' -k {self.folder} -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off")
            subprocess.run(as_server_user([
                os.path.join(bin_dir, "pg_ctl"), "-D", data, "-w", "-l",
                os.path.join(self.folder, "log"), "-o", options, "start"]),
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except subprocess.CalledProcessError as error:
            log = os.path.join(self.folder, "log")
            detail = open(log).read() if os.path.exists(log) else ""
            shutil.rmtree(self.folder, ignore_errors=True)
            raise RuntimeError(f"PostgreSQL did not start: {error.stderr.decode()}{detail}")
        self.uri = self.database_uri("postgres")
        return self

    def database_uri(self, name):
        return f"postgresql:///{name}?host={self.folder}&user={USER}"

    def new_database(self):
        """The URI of a new empty database of this server."""
        name = f"test_{os.getpid()}_{next(self._databases)}"
        subprocess.run([os.path.join(binaries(), "psql"), "-q", "-X", "-d", self.uri,
                        "-c", f"CREATE DATABASE {name}"], check=True, stdout=subprocess.DEVNULL)
        return self.database_uri(name)

    def stop(self):
        if self.folder:
            stop(self.folder)
            self.folder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def query(uri, sql):
    """The rows of sql on the database at uri, each a list of its columns as text."""
    psql = os.path.join(binaries(), "psql")
    out = subprocess.run([psql, "-X", "-A", "-t", "-d", uri, "-c", sql], capture_output=True,
                         text=True, check=True).stdout
    return [line.split("|") for line in out.splitlines() if line]


def stop(folder):
    subprocess.run(as_server_user([
        os.path.join(binaries(), "pg_ctl"), "-D", os.path.join(folder, "data"), "-m",
        "immediate", "stop"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(folder, ignore_errors=True)


def main(arguments):
    parser = argparse.ArgumentParser(description="A throwaway PostgreSQL server for tests.")
    commands = parser.add_subparsers(dest="command", required=True)
    start = commands.add_parser("start", help="start one; print its URI")
    start.add_argument("--uri-file", help="also write the URI to this file")
    stop_server = commands.add_parser("stop", help="stop one at once and remove its folder")
    stop_server.add_argument("uri", nargs="?", help="the URI that start printed")
    stop_server.add_argument("--uri-file", help="the file that start wrote (removed too)")
    options = parser.parse_args(arguments)

    if options.command == "start":
        if options.uri_file and os.path.exists(options.uri_file):
            # The server of a run that was cut short, which nobody else would stop.
            stop_named(options.uri_file)
        uri = PostgresServer().start().uri
        if options.uri_file:
            partial = options.uri_file + ".partial"
            with open(partial, "w") as file:
                file.write(uri + "\n")
            os.replace(partial, options.uri_file)
        print(uri, flush=True)
        return 0

    if options.uri_file:
        return stop_named(options.uri_file)
    if not options.uri:
        parser.error("stop needs the URI or --uri-file")
    return stop_uri(options.uri)


def stop_named(uri_file):
    """Stops the server whose URI uri_file holds, if any, and removes the file."""
    if not os.path.exists(uri_file):
        return 0
    with open(uri_file) as file:
        uri = file.read().strip()
    os.remove(uri_file)
    return stop_uri(uri)


def stop_uri(uri):
    folder = folder_of(uri)
    # Only what this script made: a folder of ours with a cluster in it.
    if not os.path.basename(folder).startswith("vok-pg-") or \
            not os.path.isdir(os.path.join(folder, "data")):
        print(f"not a server of postgres_server.py: {folder}", file=sys.stderr)
        return 2
    stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
