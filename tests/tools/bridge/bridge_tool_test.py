#!/usr/bin/python3
"""zemrix-bridge as a user runs it: the test media server on loopback, the
bridge with simulated cameras streaming the test clip, checks through its
HTTP endpoint and of what the server received.

  bridge_tool_test.py CASE --bridge B --server S --clip C --ffmpeg F --work DIR
                      [--promtool P] [--chromium C] [--sample FILE]

Cases: reload, http, page, twenty, sample (--sample names the sample configuration). Outputs stay in DIR/CASE.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

# Every wait is for a condition, with a bound far above what it takes on a
# loaded two-processor machine.
BOUND_S = 60


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def wait_for(what, probe, bound=BOUND_S):
    """Polls probe() until it returns something true; that value."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


class Run:
    """One case's processes and files."""

    def __init__(self, args, case):
        self.args = args
        self.dir = os.path.join(args.work, case)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.server = None
        self.bridge = None
        self.bridge_log = os.path.join(self.dir, "bridge.txt")

    def start_server(self):
        port_file = os.path.join(self.dir, "server.port")
        self.stop_file = os.path.join(self.dir, "server.stop")
        self.server = subprocess.Popen(
            [self.args.server, "--listen", "127.0.0.1:0", "--port-file", port_file, "--out", self.dir,
             "--stop-file", self.stop_file, "--duration", "600"],
            stdout=open(os.path.join(self.dir, "server.txt"), "w"), stderr=subprocess.STDOUT)
        self.server_port = int(wait_for("the media server's port", lambda: read(port_file)))

    def config_path(self):
        return os.path.join(self.dir, "bridge.toml")

    def write_config(self, cameras, http="port = 0\n"):
        text = '[server]\naddress = "127.0.0.1:%d"\nroom = "42@bridge"\n\n[http]\n%s\n' % (self.server_port, http)
        for c in cameras:
            text += "[[camera]]\n" + "".join("%s = %s\n" % (k, toml_value(v)) for k, v in c.items()) + "\n"
        with open(self.config_path() + ".tmp", "w") as f:
            f.write(text)
        os.replace(self.config_path() + ".tmp", self.config_path())

    def start_bridge(self, env=None):
        port_file = os.path.join(self.dir, "http.port")
        self.bridge = subprocess.Popen([self.args.bridge, "--port-file", port_file, self.config_path()],
                                       stdout=open(self.bridge_log, "w"), stderr=subprocess.STDOUT,
                                       env=dict(os.environ, **(env or {})))
        self.http_port = int(wait_for("the bridge's HTTP port", lambda: self.alive() and read(port_file)))

    def alive(self):
        check(self.bridge.poll() is None, "the bridge ended: " + (read(self.bridge_log) or ""))
        return True

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.http_port, path), timeout=10) as reply:
            return reply.read().decode()

    def post(self, path, data="", token=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.http_port, path), data=data.encode(),
                                         method="POST")
        if token is not None:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def cameras(self):
        self.alive()
        return {c["name"]: c for c in json.loads(self.get("/api/cameras"))["cameras"]}

    def wait_streaming(self, names):
        """Every named camera streams, with its links' connections up and frames counted."""
        def ready():
            cams = self.cameras()
            return all(n in cams and cams[n]["phase"] == "streaming" and sum(cams[n]["frames_total"].values()) > 0
                       and all(l["connections"] > 0 for l in cams[n]["links"]) and cams[n]["links"]
                       for n in names) and cams
        return wait_for("cameras " + ",".join(names) + " streaming", ready)

    def stop(self):
        """Ends the bridge, then the server once its connections closed; the server's figures."""
        if self.bridge and self.bridge.poll() is None:
            self.bridge.send_signal(signal.SIGTERM)
            check(self.bridge.wait(BOUND_S) == 0, "the bridge ended with an error")
        if self.server:
            open(self.stop_file, "w").close()
            self.server.wait(BOUND_S)
        with open(os.path.join(self.dir, "stats.json")) as f:
            return json.load(f)

    def kill(self):
        for p in (self.bridge, self.server):
            if p and p.poll() is None:
                p.kill()
                p.wait()


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def toml_value(v):
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join("%s = %s" % (k, toml_value(x)) for k, x in v.items()) + " }"
    return str(v)


def dvr(args, name, port, channel, ident, **extra):
    camera = {"name": name, "device": "hkdvr", "address": "127.0.0.1", "port": port, "user": "admin",
              "password_env": "BRIDGE_CAMERA_PASSWORD", "channel": channel, "id": ident, "sim_media": args.clip}
    camera.update(extra)
    return camera


def vvtk(args, name, ident, **extra):
    camera = {"name": name, "device": "IPCam", "address": "127.0.0.1", "port": 80, "user": "root",
              "password_env": "BRIDGE_CAMERA_PASSWORD", "id": ident, "sim_media": args.clip}
    camera.update(extra)
    return camera


PASSWORD = {"BRIDGE_CAMERA_PASSWORD": "bridge-password"}


def video_link(stats, ident):
    for link in stats["links"]:
        if link["media"] == "video" and link["srcmmid"] == ident:
            return link
    raise Failure("the server has no video link from " + ident)


def check_decodes(args, path):
    errors = subprocess.run([args.ffmpeg, "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True).stderr.strip()
    check(errors == "", "ffmpeg: %s: %s" % (path, errors))


def case_reload(args, run):
    """A reload adds, removes and changes cameras; the untouched one streams on
    on the same connection with no sequence number missing."""
    first = [dvr(args, "a", 8000, 1, "00000001-00000002"), dvr(args, "b", 8000, 2, "00000001-00000003"),
             vvtk(args, "c", "00000001-00000004")]
    run.write_config(first)
    run.start_bridge(PASSWORD)
    run.wait_streaming(["a", "b", "c"])
    # A file with a mistake changes nothing.
    run.write_config([dict(first[0], port=70000)] + first[1:])
    run.bridge.send_signal(signal.SIGHUP)
    wait_for("the refusal", lambda: "has mistakes; the cameras carry on" in read(run.bridge_log))
    check("camera[0].port: must be an integer" in read(run.bridge_log), "the mistake was not named")
    check(sorted(run.cameras()) == ["a", "b", "c"], "a refused file changed the cameras")
    # d takes over c's device under a new name; b gets a second connection.
    run.write_config([first[0], dict(first[1], video_connections=2), vvtk(args, "d", "00000001-00000005")])
    before = run.cameras()["a"]["links"][0]["packets_sent_total"]
    run.bridge.send_signal(signal.SIGHUP)
    wait_for("the reload's summary",
             lambda: "reload: added d; removed c; changed b; unchanged a" in (read(run.bridge_log) or ""))
    cams = run.wait_streaming(["a", "b", "d"])
    check(sorted(cams) == ["a", "b", "d"], "cameras after the reload: %s" % sorted(cams))
    wait_for("b's two connections", lambda: run.cameras()["b"]["links"][0]["connections"] == 2)
    wait_for("a streaming on", lambda: run.cameras()["a"]["links"][0]["packets_sent_total"] > before + 50)
    stats = run.stop()
    a = video_link(stats, "00000001-00000002")
    check(len(a["connections"]) == 1, "a's link was connected %d times" % len(a["connections"]))
    check(a["figures"]["sequence_gaps"] == 0 and a["figures"]["out_of_order"] == 0,
          "a's link: %d sequence gaps, %d out of order" % (a["figures"]["sequence_gaps"],
                                                           a["figures"]["out_of_order"]))
    check(a["merged"] > before + 50, "a's link: %d frames before the reload, %d in all" % (before, a["merged"]))
    check(len(video_link(stats, "00000001-00000003")["connections"]) == 3, "b was not restarted with two connections")
    check(video_link(stats, "00000001-00000005")["merged"] > 0, "nothing came from d")
    check_decodes(args, os.path.join(run.dir, "00000001-00000002-1.h264"))


JSON_SHAPE = {"name": str, "phase": str, "last_error": int, "last_error_text": str, "streaming": int, "open": int,
              "subscribed": int, "frames_total": dict, "frame_bytes_total": dict, "errors_total": int,
              "restarts_total": int, "last_error_code": int, "state": int, "retry_seconds": (int, float),
              "recoveries_total": int, "links": list}
LINK_SHAPE = {"name": str, "media": str, "connections": int, "capacity_bytes_per_second": int, "buffered_bytes": int,
              "packets_sent_total": int, "bytes_sent_total": int, "thinned_frames_total": dict,
              "stubs_sent_total": int, "state": int, "relinks_total": int}


def check_shape(obj, shape, where):
    check(set(obj) == set(shape), "%s: keys %s, expected %s" % (where, sorted(obj), sorted(shape)))
    for key, kind in shape.items():
        check(isinstance(obj[key], kind), "%s.%s is %r" % (where, key, obj[key]))


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)\{((?:[a-zA-Z_][a-zA-Z0-9_]*="[^"\\]*",?)*)\} (-?[0-9.e+]+)$')


def parse_metrics(text):
    """{(name, labels): value}, each family declared by HELP and TYPE before its samples."""
    samples, declared = {}, set()
    for line in text.splitlines():
        if line.startswith("# HELP ") or line.startswith("# TYPE "):
            declared.add(line.split()[2])
            continue
        m = SAMPLE.match(line)
        check(m is not None, "not a sample line: %r" % line)
        check(m.group(1) in declared, "%s before its HELP and TYPE" % m.group(1))
        labels = tuple(sorted(re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="([^"]*)"', m.group(2))))
        samples[(m.group(1), labels)] = float(m.group(3))
    return samples


def case_http(args, run):
    """The JSON's shape, the metrics text, the token, and loopback by default;
    a camera that cannot be opened is reported and tried again, the others stream."""
    absent = {"name": "absent", "device": "hkdvr", "address": "127.0.0.1", "port": 8100, "id": "00000001-00000009"}
    cameras = [dvr(args, "lobby", 8000, 1, "00000001-00000002", ptz={"home": 21}, audio_slots=[0]),
               vvtk(args, "door", "00000001-00000003", video_connections=2), absent]
    run.write_config(cameras, 'port = 0\ntoken_env = "BRIDGE_TOKEN"\n')
    run.start_bridge(dict(PASSWORD, BRIDGE_TOKEN="t0ken"))
    cams = run.wait_streaming(["lobby", "door"])
    for name, cam in cams.items():
        check_shape(cam, JSON_SHAPE, name)
        for link in cam["links"]:
            check_shape(link, LINK_SHAPE, name + "/" + link["name"])
    check([l["media"] for l in cams["lobby"]["links"]] == ["video", "audio"], "lobby's links")
    check(cams["door"]["links"][0]["connections"] == 2, "door's two connections")
    absent = wait_for("absent's first error", lambda: (lambda c: c["last_error"] != 0 and c)(run.cameras()["absent"]))
    check_shape(absent, JSON_SHAPE, "absent")
    check(absent["phase"] in ("retrying", "opening") and absent["links"] == [] and absent["last_error_text"] != "",
          "absent: %s" % absent)

    metrics = run.get("/metrics")
    samples = parse_metrics(metrics)
    key = ("zemrix_link_capacity_bytes_per_second", (("camera", "lobby"), ("link", "video-00000001-00000002-1")))
    check(key in samples, "no capacity of lobby's video link in the metrics")
    check(samples[("zemrix_link_connections", (("camera", "door"), ("link", "video-00000001-00000003-1")))] == 2,
          "door's connections in the metrics")
    check(samples[("zemrix_camera_last_error_code", (("camera", "absent"),))] < 0, "absent's error in the metrics")
    if args.promtool:
        lint = subprocess.run([args.promtool, "check", "metrics"], input=metrics, capture_output=True, text=True)
        check(lint.returncode == 0, "promtool: " + lint.stdout + lint.stderr)

    # A page opened now plots the last minutes: a sample a second of every link.
    past = wait_for("two seconds of history",
                    lambda: (lambda h: len(h.get("lobby/audio-0", [])) >= 2 and h)(json.loads(run.get("/api/history"))))
    check(sorted(past) == ["door/video-00000001-00000003-1", "lobby/audio-0", "lobby/video-00000001-00000002-1"],
          "history of %s" % sorted(past))
    check(all(len(s) == 2 and all(isinstance(v, int) for v in s) for h in past.values() for s in h),
          "history samples are [capacity, buffered]")

    # Listening on loopback only (the configuration names no address).
    check("http: listening on 127.0.0.1:%d" % run.http_port in read(run.bridge_log), "not on loopback")
    outside = other_address()
    if outside:
        with socket.socket() as s:
            s.settimeout(5)
            check(s.connect_ex((outside, run.http_port)) != 0, "the endpoint answers on " + outside)

    for token, status in ((None, 401), ("wrong", 401), ("t0ke", 401), ("t0ken", 200)):
        got, text = run.post("/api/cameras/lobby/ptz", "preset=home", token)
        check(got == status, "ptz with token %r: %d %s" % (token, got, text))
    check(run.post("/api/cameras/nobody/restart", "", "t0ken")[0] == 404, "restart of an unknown camera")
    check(run.post("/api/cameras/door/restart", "", "t0ken")[0] == 200, "restart refused")
    # Without a token in the configuration, control is off.
    run.write_config(cameras)
    run.bridge.send_signal(signal.SIGHUP)
    wait_for("the reload", lambda: "reload:" in read(run.bridge_log))
    check(run.post("/api/cameras/lobby/ptz", "command=21", "t0ken")[0] == 403, "control without a token")
    run.stop()


def other_address():
    """An address of this machine that is not loopback, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # no packet is sent
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


def dump_dom(args, run):
    return subprocess.run([args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--user-data-dir=" + os.path.join(run.dir, "chromium"), "--virtual-time-budget=3000",
                           "--dump-dom", "http://127.0.0.1:%d/" % run.http_port],
                          capture_output=True, text=True, timeout=BOUND_S).stdout


def case_page(args, run):
    """The status page in a real browser shows both cameras and their links, live."""
    run.write_config([dvr(args, "lobby", 8000, 1, "00000001-00000002", audio_slots=[0]),
                      vvtk(args, "door", "00000001-00000003")])
    run.start_bridge(PASSWORD)
    run.wait_streaming(["lobby", "door"])
    doms = []
    for _ in range(2):
        dom = dump_dom(args, run)
        for name in ("lobby", "door"):
            check('data-camera="%s"' % name in dom, "camera %s not on the page" % name)
        for link in ("video-00000001-00000002-1", "audio-0", "video-00000001-00000003-1"):
            check('data-link="%s"' % link in dom, "link %s not on the page" % link)
        doms.append(re.findall(r'class="frames">frames (\d+)', dom))
        # The next load must see later figures.
        frames = sum(sum(c["frames_total"].values()) for c in run.cameras().values())
        wait_for("more frames", lambda: sum(sum(c["frames_total"].values()) for c in run.cameras().values())
                 > frames + 25)
    check(len(doms[0]) == 2 and all(int(b) > int(a) for a, b in zip(*doms)),
          "the figures did not change between two loads: %s" % doms)
    run.stop()


def case_twenty(args, run):
    """Twenty simulated cameras on one clip in one bridge: every link up, no error."""
    names = ["cam%02d" % i for i in range(20)]
    run.write_config([dvr(args, n, 8000 + i, 1, "00000002-%08x" % i) for i, n in enumerate(names)])
    run.start_bridge(PASSWORD)
    run.wait_streaming(names)
    frames = {n: sum(c["frames_total"].values()) for n, c in run.cameras().items()}
    wait_for("every camera 250 frames on", lambda: all(
        sum(c["frames_total"].values()) > frames[n] + 250 for n, c in run.cameras().items()))
    for name, cam in run.cameras().items():
        check(cam["errors_total"] == 0 and cam["last_error"] == 0, "%s: error %d" % (name, cam["last_error"]))
        check(cam["links"][0]["connections"] == 1, name + ": its link is down")
    stats = run.stop()
    for i in range(20):
        link = video_link(stats, "00000002-%08x" % i)
        check(link["figures"]["sequence_gaps"] == 0 and len(link["connections"]) == 1, "camera %d's link" % i)
    check_decodes(args, os.path.join(run.dir, "00000002-00000013-1.h264"))


def case_sample(args, run):
    """The sample configuration, on this run's ports, bridges its two simulated cameras."""
    with open(args.sample) as f:
        text = f.read()
    text = text.replace('address = "127.0.0.1:9000"', 'address = "127.0.0.1:%d"' % run.server_port)
    text = re.sub(r"(?m)^port = 8480", "port = 0", text)
    with open(run.config_path(), "w") as f:
        f.write(text)
    os.symlink(args.clip, os.path.join(run.dir, "clip.h264"))
    env = {"LOBBY_PASSWORD": "lobby-password", "DOOR_PASSWORD": "door-password"}
    checked = subprocess.run([args.bridge, "check", run.config_path()], capture_output=True, text=True,
                             env=dict(os.environ, **env))
    check(checked.returncode == 0, "check: " + checked.stdout + checked.stderr)
    run.start_bridge(env)
    cams = run.wait_streaming(["lobby", "door"])
    before = cams["lobby"]["links"][0]["packets_sent_total"]
    wait_for("lobby streaming on", lambda: run.cameras()["lobby"]["links"][0]["packets_sent_total"] > before + 50)
    run.stop()
    check_decodes(args, os.path.join(run.dir, "00000001-00000002-1.h264"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["reload", "http", "page", "twenty", "sample"])
    for name in ("--bridge", "--server", "--clip", "--ffmpeg", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--promtool")
    parser.add_argument("--chromium")
    parser.add_argument("--sample")
    args = parser.parse_args()
    if args.case == "page" and not args.chromium:
        print("skipped: no chromium")
        return 0
    run = Run(args, args.case)
    try:
        run.start_server()
        globals()["case_" + args.case](args, run)
    except Failure as e:
        print("FAILED: %s\nbridge output:\n%s" % (e, read(run.bridge_log)))
        return 1
    finally:
        run.kill()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
