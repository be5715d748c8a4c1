"""A private Wine prefix with its own wineserver, for the runs of tarnwick-cli.exe under Wine
(tests/windows/wine_e2e.py, bench/wine_upload_bench.py)."""
import os
import subprocess
from pathlib import Path

# Generous: a first Wine start builds the prefix, and the machine is shared.
LIMIT_S = 300


class WinePrefix:
    """The prefix in folder/prefix, its wineserver's output in folder/wineserver.log.

    wineserver is started first, its output to a file: it reports at length when a
    pseudo-terminal it opened closes. It stays only in a prefix folder that is there: else the
    first program starts a server of its own, which writes into that program's output and
    ends soon after the last program. Names outside ASCII reach Windows in the Unix locale's
    encoding, so the environment's is UTF-8."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.path = self.folder / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        LC_ALL="C.UTF-8")
        self.server = None
        self.log = None

    def __enter__(self):
        self.path.mkdir()
        self.log = open(self.folder / "wineserver.log", "w")
        self.start_server()
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, cwd=self.folder,
                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                       timeout=LIMIT_S, check=False)
        return self

    def __exit__(self, *_):
        self.stop_server()
        self.log.close()

    def start_server(self):
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=self.log, stderr=self.log)

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=LIMIT_S, check=False)
        self.server.wait(LIMIT_S)

    def restart_server(self):
        """Registry settings read only when the server starts take effect."""
        self.stop_server()
        self.start_server()

    def map_com(self, com, device):
        """Makes the device COM<com> for Windows programs in this prefix."""
        link = self.path / "dosdevices" / f"com{com}"
        if link.is_symlink():
            link.unlink()
        link.symlink_to(device)

    def server_cpu_seconds(self):
        """The CPU time wineserver has used so far (user and system)."""
        fields = (Path("/proc") / str(self.server.pid) / "stat").read_text().rsplit(")", 1)[1]
        ticks = sum(int(v) for v in fields.split()[11:13])
        return ticks / os.sysconf("SC_CLK_TCK")
