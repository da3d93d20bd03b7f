"""How long a loopback peer lives: shared by loopback_http.py and loopback_proxy.py."""
import os
import threading
import time


def stop_later(finish, seconds):
    """`finish()` after `seconds`."""
    timer = threading.Timer(seconds, finish)
    timer.daemon = True
    timer.start()


def end_with_parent(finish):
    """`finish()` once the process that started this one is gone: the test that started a peer
    ends it; were it killed, it could not."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        finish()
    threading.Thread(target=watch, daemon=True).start()
