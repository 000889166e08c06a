"""Three vok-host instances behind haproxy, from outside: one throwaway Ceph gateway and one
throwaway PostgreSQL shared by three `vok-host serve` on loopback (each with a --data of its
own), and Debian's haproxy in front of them with a configuration made from the shipped
packaging/haproxy/vok-host.cfg (its addresses, ports and files replaced by the test's).

    python3 vok_host_cluster_test.py VOK_HOST VOK

What went wrong without it, or could:
- a launch through the balancer whose calls land on different instances was refused or went
  live incomplete (something of a launch kept in one instance's memory: the instance that took
  the bundle remembered what it lacked and refused its finalize, "still lacks N parts", for the
  parts that had come in through the others); a site was served by the instance that took its
  release only;
- an instance killed (SIGKILL) while it took a launch's parts lost the launch: the client's call
  must be sent again (over HTTP/2 haproxy refused the stream, which the client did not retry),
  reach another instance through the balancer, and the release go live whole; the instance,
  started again on its folder (on new ports, outside the balancer), serves it;
- a rollback through one instance's settings was served late, or never, by the others;
- two launches of one domain through two instances at once: one was lost, or a release number
  given twice, or an error that the protocol does not give;
- gc and check beside uploads under way removed or damaged what the uploads needed;
- the shipped haproxy file did not parse, did not pass the clients' addresses on, or logged the
  secret of a key request's poll.

The larger launch is 48 MB (twelve files of 4 MB): several chunks, so that an instance is killed
in the middle of the launch with most of it still to come, within what the gateway's memstore
OSD holds beside the other sites and within a few seconds of upload.
"""

import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engines"))
from ceph_gateway import CephGateway  # noqa: E402
from postgres_server import PostgresServer, query  # noqa: E402
from vok_host_support import (Host, RunningLaunch, free_port, project, run,  # noqa: E402
                              write)

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                       "haproxy", "vok-host.cfg")




def fetch(port, path, site):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path, headers={"Host": site})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class Balancer:
    """haproxy from the shipped configuration: the API on api_port (TLS with the test's
    certificate), the sites on sites_port, the servers the instances' ports; its statistics on a
    Unix socket, its log on its standard output."""

    def __init__(self, root, certificate, pem, instances, api_port, sites_port):
        shipped = open(SHIPPED).read()
        self.stats = os.path.join(root, "haproxy.sock")
        replacements = [
            (r"log /dev/log local0", f"log stdout format raw local0\n    stats socket {self.stats}"),
            # Within the open files that a test may have.
            (r"maxconn 20000", "maxconn 1000"),
            (r"bind :443 ssl", f"bind 127.0.0.1:{api_port} ssl"),
            (r"\n *bind :::443 [^\n]*", ""),
            (r"bind :80\n", f"bind 127.0.0.1:{sites_port}\n"),
            (r"\n *bind :::80 [^\n]*", ""),
            (r"/etc/haproxy/certs/publish\.example\.com\.pem", pem),
            (r"/etc/haproxy/vok-host-instances-ca\.crt", certificate),
        ]
        for index, host in enumerate(instances, 1):
            replacements += [(rf"10\.0\.0\.1{index}:8443", f"127.0.0.1:{host.api_port}"),
                             (rf"10\.0\.0\.1{index}:8080", f"127.0.0.1:{host.sites_port}")]
        config = shipped
        for pattern, replacement in replacements:
            config, count = re.subn(pattern, replacement, config)
            assert count, f"the shipped haproxy configuration has no {pattern}"
        self.config = os.path.join(root, "haproxy.cfg")
        write(self.config, config.encode())
        run("haproxy", "-c", "-q", "-f", self.config)
        self.log = open(os.path.join(root, "haproxy.log"), "w+")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", self.config], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.api_port, self.sites_port = api_port, sites_port
        try:
            self.wait_up(len(instances))
        except BaseException:
            self.stop()
            raise

    def servers(self):
        """{(backend, server): (status, current sessions)} from haproxy's statistics."""
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.stats)
            s.sendall(b"show stat\n")
            text = b""
            while chunk := s.recv(65536):
                text += chunk
        lines = text.decode().splitlines()
        fields = lines[0].lstrip("# ").split(",")
        rows = [dict(zip(fields, line.split(","))) for line in lines[1:] if line]
        return {(r["pxname"], r["svname"]): (r["status"], int(r["scur"] or 0)) for r in rows
                if r["svname"] not in ("FRONTEND", "BACKEND")}

    def wait_up(self, count, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            try:
                if sum(status == "UP" for status, _ in self.servers().values()) == 2 * count:
                    return
            except OSError:
                pass  # the socket is not there yet
            assert self.process.poll() is None, self.output()
            assert time.monotonic() < deadline, (self.servers(), self.output())
            time.sleep(0.1)

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class Cluster:
    def __init__(self, root, gateway, server):
        self.root = root
        self.uri = server.new_database()
        self.certificate = os.path.join(root, "instance.crt")
        self.key_file = os.path.join(root, "instance.key")
        # One certificate for 127.0.0.1: the balancer's to its clients, and each instance's (the
        # balancer checks the instances' against it).
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", self.key_file, "-out", self.certificate, "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
        self.pem = os.path.join(root, "balancer.pem")
        write(self.pem, open(self.certificate, "rb").read() + open(self.key_file, "rb").read())
        credentials = os.path.join(root, "s3-credentials")
        write(credentials, (f"AWS_ACCESS_KEY_ID={gateway.access_key}\n"
                            f"AWS_SECRET_ACCESS_KEY={gateway.secret_key}\n").encode())
        self.config = os.path.join(root, "stores.conf")
        write(self.config, (f"parts = s3://{gateway.bucket}\ns3-endpoint = {gateway.endpoint}\n"
                            f"s3-credentials-file = {credentials}\nmetadata = {self.uri}\n"
                            "drain-seconds = 2\n").encode())
        api_port, sites_port = free_port(), free_port()
        self.public_url = f"https://127.0.0.1:{api_port}"
        self.instances, self.balancer = [], None
        try:
            for index in range(3):
                self.instances.append(self.start(index))
            self.balancer = Balancer(root, self.certificate, self.pem, self.instances, api_port,
                                     sites_port)
        except BaseException:
            self.stop()
            raise

    def data(self, index):
        return os.path.join(self.root, f"instance-{index}")

    def start(self, index):
        return Host(VOK_HOST, self.data(index), "--config", self.config, "--cert",
                    self.certificate, "--key", self.key_file, "--trusted-proxy", "127.0.0.1",
                    "--public-url", self.public_url, "--access-log", self.access_log(index))

    def access_log(self, index):
        return os.path.join(self.root, f"access-{index}.log")

    def command(self, index, *args, expect=0):
        done = subprocess.run([VOK_HOST, *args, "--config", self.config, "--data",
                               self.data(index)], capture_output=True, text=True, timeout=120)
        assert done.returncode == expect, (args, done.returncode, done.stdout, done.stderr)
        return done

    def env(self, key):
        return dict(os.environ, HOME=self.root, VOK_API_KEY=key, NO_COLOR="1",
                    VOK_EXTRA_CA_FILE=self.certificate)

    def site(self, name, domain, files, port=None):
        """A project of one site at the balancer (or at the instance's API on port)."""
        return project(os.path.join(self.root, name), domain,
                       port or self.balancer.api_port, files)

    def live(self, domain):
        return query(self.uri, f"SELECT live FROM domains WHERE name = '{domain}'")[0][0]

    def served_everywhere(self, domain, files, seconds=5):
        """Every file of domain byte for byte from each instance and through the balancer, once
        each serves its index.html (a release made through one reaches the others within a
        second; seconds leaves room on a loaded machine)."""
        ports = [host.sites_port for host in self.instances if host.process.poll() is None]
        deadline = time.monotonic() + seconds
        for port in [*ports, self.balancer.sites_port]:
            while fetch(port, "/index.html", domain) != (200, files["index.html"]):
                assert time.monotonic() < deadline, (domain, port, fetch(port, "/index.html", domain))
                time.sleep(0.02)
            for path, content in files.items():
                status, body = fetch(port, "/" + path, domain)
                assert (status, body) == (200, content), (domain, path, port, status, body[:60])

    def stop(self):
        for host in self.instances:
            host.kill()
        if self.balancer:
            self.balancer.stop()


def through_balancer(cluster, key):
    """Sites launched through the balancer, each read back from every instance."""
    sites = {
        "one.test": {"index.html": b"<h1>one</h1>", "about/index.html": b"<p>about</p>",
                     "photo.bin": os.urandom(700_000)},
        "two.test": {"index.html": b"<h1>two</h1>", "404.html": b"<p>not here</p>",
                     "big.bin": os.urandom(9 << 20)},
    }
    for domain, files in sites.items():
        run(VOK, "launch", cluster.site(domain, domain, files), env=cluster.env(key))
        cluster.served_everywhere(domain, files)
    return sites


def instance_killed(cluster, key):
    """An instance killed with SIGKILL while it takes the parts of a 48 MB launch: the launch
    goes live through the other two."""
    files = {"index.html": b"<h1>large</h1>",
             **{f"media/clip-{i}.bin": os.urandom(4 << 20) for i in range(12)}}
    launch = RunningLaunch(VOK, cluster.site("large", "large.test", files), cluster.env(key))
    assert launch.uploading.wait(60), "".join(launch.lines)
    # The instance that holds a chunk under way: one with a session open in the API's backend
    # at two looks a tenth of a second apart (a chunk takes about a second), killed at once.
    def busy():
        return {name for (backend, name), (_, sessions) in cluster.balancer.servers().items()
                if backend == "vok_host_api" and sessions > 0}
    deadline = time.monotonic() + 30
    while True:
        before = busy()
        time.sleep(0.1)
        held = sorted(before & busy())
        if held or launch.process.poll() is not None:
            break
        assert time.monotonic() < deadline, "no instance took the upload"
    assert held, "the launch ended before an instance could be killed: " + "".join(launch.lines)
    victim = cluster.instances[int(held[0].rsplit("-", 1)[1]) - 1]
    victim.process.send_signal(signal.SIGKILL)
    victim.process.wait()
    status, output = launch.finish()
    assert status == 0, output
    # The kill cut a call under way, which the client sent again.
    assert "retry" in output.lower(), output
    cluster.served_everywhere("large.test", files)
    # The instance comes back on its folder and serves what the others took meanwhile.
    index = cluster.instances.index(victim)
    cluster.instances[index] = cluster.start(index)
    cluster.served_everywhere("large.test", files)
    return held[0]


def rollback_served(cluster, sites, key):
    """A rollback through one instance's settings is served by the others within a second."""
    files = {"index.html": b"<h1>one, second</h1>"}
    run(VOK, "launch", cluster.site("one.test", "one.test", files), env=cluster.env(key))
    cluster.served_everywhere("one.test", files)
    cluster.command(0, "rollback", "one.test")
    deadline = time.monotonic() + 1
    for host in cluster.instances[1:]:
        while fetch(host.sites_port, "/index.html", "one.test")[1] != sites["one.test"]["index.html"]:
            assert time.monotonic() < deadline, "the rollback was not served within a second"
            time.sleep(0.02)
    cluster.served_everywhere("one.test", sites["one.test"])


def concurrent_launches(cluster, key):
    """Two launches of one domain at once, through two instances: both recorded, the later one
    live everywhere."""
    contents = [{"index.html": b"<h1>race, first</h1>", "a.bin": os.urandom(2 << 20)},
                {"index.html": b"<h1>race, second</h1>", "b.bin": os.urandom(2 << 20)}]
    launches = [RunningLaunch(VOK, cluster.site(f"race-{i}", "race.test", files,
                                    port=cluster.instances[i].api_port), cluster.env(key))
                for i, files in enumerate(contents)]
    for launch in launches:
        status, output = launch.finish()
        assert status == 0, output
    assert query(cluster.uri, "SELECT number FROM releases WHERE domain = 'race.test' "
                              "ORDER BY number") == [["1"], ["2"]]
    assert cluster.live("race.test") == "2"
    # Which launch made release 2 is not known here; the instance that made it serves it at
    # once and the others within a second, so once every instance serves one page, that is
    # release 2's (an instance asked earlier may still have served release 1).
    ports = [host.sites_port for host in cluster.instances if host.process.poll() is None]
    deadline = time.monotonic() + 5
    while len(pages := {fetch(port, "/index.html", "race.test")[1] for port in ports}) != 1:
        assert time.monotonic() < deadline, pages
        time.sleep(0.02)
    live = next(files for files in contents if files["index.html"] in pages)
    cluster.served_everywhere("race.test", live)


def gc_and_check_beside_uploads(cluster, key):
    """gc and check through one instance's settings while a launch uploads through the balancer:
    nothing it needs is removed, and it goes live whole."""
    files = {"index.html": b"<h1>busy</h1>",
             **{f"blob-{i}.bin": os.urandom(1 << 20) for i in range(24)}}
    launch = RunningLaunch(VOK, cluster.site("busy", "busy.test", files), cluster.env(key))
    assert launch.uploading.wait(60), "".join(launch.lines)
    collected = cluster.command(1, "gc")
    assert "Removed 0 parts" in collected.stdout, collected.stdout
    checked = cluster.command(2, "check")
    assert "all whole" in checked.stdout, checked.stdout
    status, output = launch.finish()
    assert status == 0, output
    cluster.served_everywhere("busy.test", files)
    checked = cluster.command(0, "check")
    assert "all whole" in checked.stdout, checked.stdout


def clients_addresses(cluster):
    """The balancer passes the client's address on (X-Forwarded-For, which the instances believe
    from it alone) and logs no query string, where a key request's poll carries its secret."""
    secret = "poll-secret-never-logged"
    connection = http.client.HTTPConnection("127.0.0.1", cluster.balancer.sites_port, timeout=10,
                                            source_address=("127.0.0.2", 0))
    connection.request("GET", f"/from-a-client?secret={secret}", headers={"Host": "one.test"})
    assert connection.getresponse().status == 404
    connection.close()
    deadline = time.monotonic() + 10
    while not any(line.startswith("127.0.0.2 ") and "/from-a-client" in line
                  for index in range(len(cluster.instances))
                  if os.path.exists(cluster.access_log(index))
                  for line in open(cluster.access_log(index))):
        assert time.monotonic() < deadline, "no instance logged the client's address"
        time.sleep(0.05)
    log = cluster.balancer.output()
    assert "GET /from-a-client" in log, log
    assert secret not in log, log


def main():
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vok-cluster-") as root, \
            CephGateway() as gateway, PostgresServer() as server:
        engines = time.monotonic()
        cluster = Cluster(root, gateway, server)
        try:
            key = cluster.command(0, "keys", "add", "--label", "cluster").stdout.strip() \
                .splitlines()[-1]
            sites = through_balancer(cluster, key)
            killed = instance_killed(cluster, key)
            rollback_served(cluster, sites, key)
            concurrent_launches(cluster, key)
            gc_and_check_beside_uploads(cluster, key)
            clients_addresses(cluster)
            for domain, files in sites.items():
                if domain != "one.test":
                    cluster.served_everywhere(domain, files)
        finally:
            cluster.stop()
        print(f"cluster test: {time.monotonic() - started:.1f} s "
              f"({engines - started:.1f} s to start the engines; {killed} killed mid-launch)")


if __name__ == "__main__":
    main()
