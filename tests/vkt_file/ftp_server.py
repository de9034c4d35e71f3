"""A real FTP server on loopback for the synchroniser's tests (pyftpdlib).

Prints the port it listens on, then serves until killed. --hostile makes every listing of the
root hold names that climb out of the listed folder; --fail-list refuses to list one folder;
--throttle slows data transfers down.
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

HOSTILE_LIST = (
    "drwxr-xr-x 1 o g 0 Jan 01 2024 .\r\n"
    "drwxr-xr-x 1 o g 0 Jan 01 2024 ..\r\n"
    "drwxr-xr-x 1 o g 0 Jan 01 2024 ../up\r\n"
    "-rw-r--r-- 1 o g 5 Jan 01 2024 ../escape.txt\r\n"
    "-rw-r--r-- 1 o g 5 Jan 01 2024 ..\\escape2.txt\r\n"
    "-rw-r--r-- 1 o g 5 Jan 01 2024 ok.txt\r\n"
)
HOSTILE_MLSD = (
    "type=cdir;modify=20240101000000; .\r\n"
    "type=dir;modify=20240101000000; ..\r\n"
    "type=dir;modify=20240101000000; ../up\r\n"
    "type=file;size=5;modify=20240101000000; ../escape.txt\r\n"
    "type=file;size=5;modify=20240101000000; /etc/escape3.txt\r\n"
    "type=file;size=5;modify=20240101000000; ok.txt\r\n"
)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--fail-list", default="", help="folder whose listing always fails")
    args = ap.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def _hostile(self, path, text, cmd):
            if args.fail_list and self.fs.fs2ftp(path) == args.fail_list:
                self.respond("550 Listing refused.")
                return path
            if args.hostile and self.fs.fs2ftp(path) == "/":
                self.push_dtp_data(text.encode(), isproducer=False, cmd=cmd)
                return path
            return None

        def ftp_LIST(self, path):
            return self._hostile(path, HOSTILE_LIST, "LIST") or FTPHandler.ftp_LIST(self, path)

        def ftp_MLSD(self, path):
            return self._hostile(path, HOSTILE_MLSD, "MLSD") or FTPHandler.ftp_MLSD(self, path)

    Handler.authorizer = authorizer
    if args.throttle:
        class Dtp(ThrottledDTPHandler):
            read_limit = args.throttle
            write_limit = args.throttle
        Handler.dtp_handler = Dtp

    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    import logging
    logging.disable(logging.CRITICAL)
    sys.exit(main())
