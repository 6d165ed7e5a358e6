#!/usr/bin/python3
"""Serves an H.264 Annex B clip over RTSP on loopback with GStreamer's RTSP server.

  rtsp_clip_server.py --clip FILE.mp4 [--port N] [--path /clip] [--user U --password P] [--vp8] [--udp-only]
                     [--bare] [--stop-file FILE] [--duration S]

Every client gets its own pipeline from the clip's first frame, paced at the
clip's frame rate, and the stream ends with the clip. With --vp8 it serves
a VP8 test picture instead (a stream of another codec); with --udp-only it
refuses RTP inside the RTSP connection; with --bare the clip is a bare
Annex B file, whose frames carry no time (sent as fast as they are read,
all with one RTP time). It ends once FILE exists or after S seconds, when
given (a run driven from elsewhere, where nothing signals it). Port 0 picks
a free port. Once listening it prints "port N" on a line of its own (flushed); on a
failure to start it prints "error TEXT" and exits with status 1.
"""
import argparse
import ctypes
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def end_with_parent():
    """A test that dies must not leave its server behind: the server holds the
    test's standard error open, and CTest would wait for it."""
    parent = os.getppid()
    ctypes.CDLL(None).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG
    if os.getppid() != parent:
        sys.exit(0)


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--clip", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--path", default="/clip")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--vp8", action="store_true")
    parser.add_argument("--udp-only", action="store_true")
    parser.add_argument("--bare", action="store_true")
    parser.add_argument("--stop-file")
    parser.add_argument("--duration", type=float)
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    clip = args.clip.replace("\\", "\\\\").replace('"', '\\"')
    if args.vp8:
        factory.set_launch("( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1"
                           " ! vp8enc deadline=1 ! rtpvp8pay name=pay0 pt=96 )")
    else:
        demux = "" if args.bare else "qtdemux ! "
        factory.set_launch('( filesrc location="%s" ! %sh264parse ! rtph264pay name=pay0 pt=96 )' % (clip, demux))
    factory.set_shared(False)
    if args.udp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)

    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password or ""), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("error cannot listen on port %d" % args.port, flush=True)
        return 1
    print("port %d" % server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    if args.stop_file is not None:
        def stop_when_there():
            if os.path.exists(args.stop_file):
                loop.quit()
            return True
        GLib.timeout_add(100, stop_when_there)
    if args.duration is not None:
        GLib.timeout_add(int(args.duration * 1000), loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
