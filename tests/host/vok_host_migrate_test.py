"""`vok-host migrate` from outside: a real vok-host bringing a real PostgreSQL database (a
throwaway server of tests/engines/postgres_server.py) up to the metadata's schema.

    python3 vok_host_migrate_test.py VOK_HOST

- applies: a new database gets every schema version, each noted once, and the tables.
- again: a second run changes nothing and says so.
- at_once: two runs started together on a new database both succeed and one of them applies
  the versions (without the lock between them, the second failed on tables the first made).
- refusals: a server that cannot be reached, a database that does not exist, a URI that is not
  PostgreSQL's, no URI: each fails with a message that says what is wrong and never shows a
  password given in the URI (in the file of --config: on the command line, where other users
  read it through ps, a URI with a password is refused).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engines"))
from postgres_server import PostgresServer, query  # noqa: E402

VOK_HOST = sys.argv[1]
PASSWORD = "Pa55word-never-shown"


def migrate(uri):
    return subprocess.run([VOK_HOST, "migrate", "--metadata", uri], capture_output=True,
                          text=True, timeout=60)


def migrate_configured(folder, uri):
    """migrate with the URI in a configuration file, where a password may be."""
    config = os.path.join(folder, "vok-host-migrate.conf")
    with open(config, "w") as f:
        f.write(f"metadata = {uri}\n")
    return subprocess.run([VOK_HOST, "migrate", "--config", config], capture_output=True,
                          text=True, timeout=60)



def applies(server):
    uri = server.new_database()
    done = migrate(uri)
    assert done.returncode == 0, done.stderr
    assert "Applied schema versions 1" in done.stdout, done.stdout
    versions = query(uri, "SELECT version FROM schema_version ORDER BY version")
    assert versions and [int(v[0]) for v in versions] == list(range(1, len(versions) + 1)), versions
    tables = {t[0] for t in
              query(uri, "SELECT tablename FROM pg_tables WHERE schemaname = 'public'")}
    assert {"api_keys", "domains", "releases", "bundles", "teams", "key_requests"} <= tables, tables
    return uri


def again(server, uri):
    before = query(uri, "SELECT version, applied FROM schema_version ORDER BY version")
    done = migrate(uri)
    assert done.returncode == 0, done.stderr
    assert "already" in done.stdout and "Applied" not in done.stdout, done.stdout
    assert query(uri, "SELECT version, applied FROM schema_version ORDER BY version") == before


def at_once(server):
    uri = server.new_database()
    runs = [subprocess.Popen([VOK_HOST, "migrate", "--metadata", uri], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(2)]
    outcomes = [(run.wait(timeout=60), *run.communicate()) for run in runs]
    assert all(code == 0 for code, _, _ in outcomes), outcomes
    assert sum("Applied" in out for _, out, _ in outcomes) == 1, outcomes
    assert query(uri, "SELECT count(*) FROM schema_version") == \
        query(uri, "SELECT max(version) FROM schema_version")


def refusals(server):
    folder = server.folder
    cases = [
        # (URI, exit status, what the message must say)
        (f"postgresql://vok:{PASSWORD}@127.0.0.1:1/meta", 1, "Cannot connect to the metadata"),
        (f"postgresql:///meta?host=/nonexistent/vok-pg&user=vok&password={PASSWORD}", 1,
         "/nonexistent/vok-pg"),
        (f"postgresql:///no_such_db?host={folder}&user=vok&password={PASSWORD}", 1, "no_such_db"),
        (f"sqlite:///var/lib/vok-host/{PASSWORD}.sqlite", 2, "postgresql://"),
    ]
    for uri, status, says in cases:
        done = migrate_configured(folder, uri)
        shown = done.stdout + done.stderr
        assert done.returncode == status, (uri, done.returncode, shown)
        assert says in shown, (uri, shown)
        assert PASSWORD not in shown, shown
        if PASSWORD in uri and uri.startswith("postgresql://"):
            done = migrate(uri)
            assert done.returncode == 2 and "--config" in done.stderr, done.stderr
            assert PASSWORD not in done.stdout + done.stderr, done.stderr
    done = subprocess.run([VOK_HOST, "migrate"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "--metadata" in done.stderr, done.stderr


def main():
    started = time.monotonic()
    with PostgresServer() as server:
        uri = applies(server)
        again(server, uri)
        at_once(server)
        refusals(server)
    print(f"migrate test: {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
